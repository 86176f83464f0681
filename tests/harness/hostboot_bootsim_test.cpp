// hostboot and bootsim read the same command line alike and print the same normalized trace of
// the bring-up, function names included: the host build against the chip model and the image on
// the emulated core, compared as plain text.

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <ostream>
#include <sstream>
#include <string>

namespace {

struct ProgramRun {
    int status;
    std::string out;
};

// Arguments are fixed test strings without shell metacharacters.
ProgramRun run(const std::string &cmd) {
    FILE *p = popen((cmd + " 2>&1").c_str(), "r");
    if (p == nullptr)
        return {-1, std::string()};
    std::string out;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0)
        out.append(buf, n);
    const int st = pclose(p);
    return {WIFEXITED(st) ? WEXITSTATUS(st) : -1, out};
}

std::string readFile(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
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
    char tracePath[] = "/tmp/hostboot_bootsim_XXXXXX";
    const int fd = mkstemp(tracePath);
    ASSERT_GE(fd, 0);
    close(fd);

    const ProgramRun sim = run(std::string(BOOTSIM_PATH) + " --trace " + tracePath +
                               " --normalized " + GetParam().args + " " + image);
    const std::string simTrace = readFile(tracePath);
    unlink(tracePath);
    const ProgramRun host = run(std::string(HOSTBOOT_PATH) + " --normalized " + GetParam().args);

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
