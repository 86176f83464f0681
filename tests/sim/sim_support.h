// Test support for emulated runs: the test programs, the real boot image, and running the
// bootsim program itself.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "elf_image.h"
#include "simulator.h"

namespace simtest {

// A test program built from tests/sim/programs.
const sim::ElfImage &program(const std::string &name);

// The real boot image from the arm build, or nullptr after a test failure that says how to
// build it.
const sim::ElfImage *bootImage();
std::string bootImagePath();

// Runs of an image, keeping the normalized events.
sim::RunResult boot(const sim::ElfImage &image, sim::SimConfig config = {});
sim::RunResult call(const sim::ElfImage &image, const std::string &function,
                    const std::vector<uint32_t> &args, sim::SimConfig config = {});

// A run of the bootsim program: its exit status and what it wrote.
struct Command {
    int status;
    std::string out;
    std::string err;
};
Command runBootsim(const std::vector<std::string> &args);

bool contains(const std::string &text, const std::string &part);

} // namespace simtest
