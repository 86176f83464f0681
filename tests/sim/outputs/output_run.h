// Test support for the outputs bootsim writes besides the trace (timeline, profile, dump): the
// files of one run of the bootsim program, and the figures its summary gives.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "sim_support.h"

namespace simtest {

// The run's time as the summary gives it ("boot time" or "time": N cycles, U us at M MHz).
struct RunTime {
    uint64_t cycles = 0;
    double us = 0;
    unsigned mhz = 0;
};

inline RunTime runTime(const std::string &summary) {
    RunTime t;
    std::istringstream in(summary);
    for (std::string line; std::getline(in, line);) {
        if (line.rfind("boot time", 0) != 0 && line.rfind("time ", 0) != 0)
            continue;
        unsigned long long cycles = 0;
        std::sscanf(line.c_str() + line.find_first_of("0123456789"),
                    "%llu cycles, %lf us at %u MHz", &cycles, &t.us, &t.mhz);
        t.cycles = cycles;
    }
    return t;
}

// One run of bootsim whose output options name files in a directory of its own: each "@NAME"
// among the arguments becomes the path of NAME in it.
class OutputRun {
  public:
    explicit OutputRun(std::vector<std::string> args, const Spawn &how = {}) {
        for (std::string &a : args)
            if (!a.empty() && a[0] == '@')
                a = path(a.substr(1));
        command_ = runBootsim(args, how);
    }
    std::string path(const std::string &name) const { return dir_.path() + "/" + name; }
    std::string file(const std::string &name) const { return test::readFile(path(name)); }
    const Command &command() const { return command_; }
    RunTime time() const { return runTime(command_.out); }

  private:
    test::TempDir dir_;
    Command command_;
};

// Where a test puts standard output: a regular file, /dev/null or a terminal (the last two are
// devices, which any number of outputs may write to).
enum class StandardOutput { File, Null, Terminal };

class StandardOutputPlace {
  public:
    explicit StandardOutputPlace(StandardOutput where) : where_(where) {
        if (where == StandardOutput::Terminal)
            terminal_ = std::make_unique<PseudoTerminal>();
    }
    std::string path() const {
        switch (where_) {
        case StandardOutput::File:
            return dir_.path() + "/out";
        case StandardOutput::Null:
            return "/dev/null";
        case StandardOutput::Terminal:
            break;
        }
        return terminal_->path();
    }
    // What reached it so far ("" from /dev/null).
    std::string reached() const {
        if (where_ == StandardOutput::File)
            return test::readFile(path());
        return terminal_ ? terminal_->written() : "";
    }

  private:
    StandardOutput where_;
    test::TempDir dir_;
    std::unique_ptr<PseudoTerminal> terminal_;
};

} // namespace simtest
