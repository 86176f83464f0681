// hostboot and bootsim read the same command line alike and print the same normalized trace of
// the bring-up, function names included: the host build against the chip model and the image on
// the emulated core, compared as plain text.

#include <gtest/gtest.h>

#include <fstream>
#include <ostream>
#include <string>
#include <vector>

#include "child_process.h"

namespace {

// A run with both output streams in ProgramRun::out; the chip options are words apart by spaces.
test::ProgramRun run(const std::string &program, const std::vector<std::string> &before,
                     const std::string &chipOptions, const std::vector<std::string> &after = {}) {
    std::vector<std::string> argv = {program};
    argv.insert(argv.end(), before.begin(), before.end());
    for (const std::string &w : test::splitWords(chipOptions))
        argv.push_back(w);
    argv.insert(argv.end(), after.begin(), after.end());
    test::Spawn both;
    both.stderrToStdout = true;
    return test::runProgram(argv, both);
}

struct Chip {
    const char *name;
    const char *args; // chip options, as both programs take them
};

void PrintTo(const Chip &c, std::ostream *os) {
    *os << c.name;
}

class SameTrace : public ::testing::TestWithParam<Chip> {};

TEST_P(SameTrace, HostbootAndBootsimPrintTheSameNormalizedTrace) {
    const std::string image = BOOT_IMAGE_DIR "/boot.elf";
    ASSERT_TRUE(std::ifstream(image).good()) << image << ": build the arm preset first";
    test::TempDir dir;
    const std::string tracePath = dir.path() + "/trace";

    const test::ProgramRun sim =
        run(BOOTSIM_PATH, {"--trace", tracePath, "--normalized"}, GetParam().args, {image});
    const std::string simTrace = test::readFile(tracePath);
    const test::ProgramRun host = run(HOSTBOOT_PATH, {"--normalized"}, GetParam().args);

    ASSERT_EQ(sim.status, 0) << sim.out;
    ASSERT_EQ(host.status, 0) << host.out;
    ASSERT_FALSE(host.out.empty());
    EXPECT_EQ(host.out, simTrace);
}

const Chip CHIPS[] = {
    {"DefaultChip", ""},
    {"Revision2", "--chip-id 0x20"},
    {"LeadingZeroIsDecimal", "--chip-id 010"},
    {"Revision0", "--chip-id 0"},
    {"PllsStarted", "--preset plls-started --chip-id 0x11"},
    {"Strap162", "--preset strap-162"},
    {"Divider1", "--preset divider1-8 --chip-id 0x00"},
    // A value given before a preset still comes after it, in both.
    {"ValueBeforePreset", "--set 0x0D8001B4=36 --preset divider1-8"},
    {"ValueAndIdentity", "--chip-id 0x21 --set 0x0D800214=0x10 --set 0x0D8001B0=0x900000"},
};

INSTANTIATE_TEST_SUITE_P(Chips, SameTrace, ::testing::ValuesIn(CHIPS),
                         [](const auto &info) { return std::string(info.param.name); });

} // namespace
