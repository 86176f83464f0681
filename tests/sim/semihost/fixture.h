// Test support for the semihosting host: a host over fake guest memory, with the test's own
// directory as its root, and the calls as a guest makes them.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "child_process.h"
#include "fake_memory.h"
#include "semihost/dispatch.h"

namespace shtest {

namespace sh = sim::semihosting;
namespace fs = std::filesystem;
using sim::ConsoleStream;

constexpr uint32_t LOW = 0x00000000;  // mapped 0x0000..0x0FFF
constexpr uint32_t MAIN = 0x00010000; // mapped 0x10000..0x3FFFF
constexpr uint32_t MAIN_END = MAIN + 0x30000;
constexpr uint32_t TOP = 0xFFFFF000; // mapped to the end of the address space
constexpr uint32_t PARAM = MAIN;
constexpr uint32_t NAME = MAIN + 0x100;
constexpr uint32_t NAME2 = MAIN + 0x200;
constexpr uint32_t BUF = MAIN + 0x1000;
constexpr uint32_t BIG = MAIN + 0x10000; // 0x20000 bytes up to the end of MAIN
constexpr uint32_t UNMAPPED = 0x00800000;
constexpr uint32_t NO_RESULT = 0xDEADBEEF;
constexpr uint32_t ERR = sh::ERROR;

using test::readFile;

inline void writeHostFile(const std::string &path, const std::string &text) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

// Its members are public, so that a table row can set up and make its own calls.
class SemihostHost : public ::testing::Test {
  public:
    SemihostHost() {
        mem.add(LOW, 0x1000);
        mem.add(MAIN, 0x30000);
        mem.add(TOP, 0x1000);
    }

    // A host with no root, or with the test's directory as its root.
    void make(bool withRoot, uint64_t quota = sh::DEFAULT_QUOTA) {
        sim::SemihostConfig c;
        if (withRoot) {
            root = dir.path() + "/root";
            fs::create_directory(root);
            c.root = root;
        }
        c.quota = quota;
        c.cmdline = "boot.elf --verbose";
        c.heapBase = 0x00080000;
        c.heapLimit = 0x000FF000;
        c.stackBase = 0x00080000;
        c.stackLimit = 0;
        c.console = [this](ConsoleStream s, const std::string &t) { console.push_back({s, t}); };
        c.warn = [this](const std::string &t) { warnings.push_back(t); };
        c.cycles = [this] { return cycles; };
        c.clockHz = [this] { return hz; };
        host = std::make_unique<sim::Semihost>(mem, c);
    }
    // A host with the test's directory as its root, and beside the root a folder `outside`
    // holding the file "secret" (its text: "secret").
    void makeWithOutside() {
        make(true);
        outside = dir.path() + "/outside";
        fs::create_directory(outside);
        writeHostFile(outside + "/secret", "secret");
    }

    uint32_t call(uint32_t op, uint32_t param) {
        std::optional<uint32_t> r = host->call(op, param);
        return r ? *r : NO_RESULT;
    }
    uint32_t open(const std::string &name, uint32_t mode) {
        mem.putString(NAME, name);
        mem.putWords(PARAM, {NAME, mode, static_cast<uint32_t>(name.size())});
        return call(sh::SYS_OPEN, PARAM);
    }
    uint32_t write(uint32_t h, const std::string &data) {
        mem.putBytes(BUF, data);
        mem.putWords(PARAM, {h, BUF, static_cast<uint32_t>(data.size())});
        return call(sh::SYS_WRITE, PARAM);
    }
    // Reads len bytes into BUF; the result is the bytes not read.
    uint32_t read(uint32_t h, uint32_t len) {
        mem.putWords(PARAM, {h, BUF, len});
        return call(sh::SYS_READ, PARAM);
    }
    uint32_t onHandle(uint32_t op, uint32_t h) {
        mem.putWords(PARAM, {h});
        return call(op, PARAM);
    }
    uint32_t seek(uint32_t h, uint32_t pos) {
        mem.putWords(PARAM, {h, pos});
        return call(sh::SYS_SEEK, PARAM);
    }
    uint32_t remove(const std::string &name) {
        mem.putString(NAME, name);
        mem.putWords(PARAM, {NAME, static_cast<uint32_t>(name.size())});
        return call(sh::SYS_REMOVE, PARAM);
    }
    uint32_t rename(const std::string &from, const std::string &to) {
        mem.putString(NAME, from);
        mem.putString(NAME2, to);
        mem.putWords(PARAM, {NAME, static_cast<uint32_t>(from.size()), NAME2,
                             static_cast<uint32_t>(to.size())});
        return call(sh::SYS_RENAME, PARAM);
    }
    uint32_t guestErrno() { return call(sh::SYS_ERRNO, 0); }
    std::string consoleText(ConsoleStream s = ConsoleStream::Out) const {
        std::string out;
        for (const auto &c : console)
            if (c.first == s)
                out += c.second;
        return out;
    }
    bool warned(const std::string &part) const {
        for (const std::string &w : warnings)
            if (w.find(part) != std::string::npos)
                return true;
        return false;
    }

    simtest::FakeMemory mem;
    test::TempDir dir;
    std::string root;
    std::string outside; // with makeWithOutside
    std::vector<std::pair<ConsoleStream, std::string>> console;
    std::vector<std::string> warnings;
    uint64_t cycles = 0;
    uint32_t hz = 162000000;
    std::unique_ptr<sim::Semihost> host;
};

// A test parameter's name as gtest takes it: spaces become underscores.
inline std::string testName(std::string what) {
    for (char &c : what)
        if (c == ' ' || c == '-' || c == '+')
            c = '_';
    return what;
}

} // namespace shtest
