// The timeline, profile and dump options of the bootsim program: the same files whether idle
// passes are counted or emulated, files and signals refused before the run with status 2, a
// file that fails during the run failing it, and the trace's detail columns.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <cstdio>
#include <map>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "image/symbols.h"
#include "output_run.h"
#include "param_name.h"

namespace {

using simtest::contains;
using simtest::OutputRun;

// These are appended to each case's own arguments, so all three writers observe the same run.
const std::vector<std::string> ALL_OUTPUTS = {"--timeline",  "@run.json", "--profile",
                                              "@run.folded", "--vcd",     "@run.vcd"};

struct IdleCase {
    const char *name;
    std::vector<std::string> args; // IMAGE stands for the boot image
};

void PrintTo(const IdleCase &c, std::ostream *os) {
    *os << c.name;
}

class IdleSkip : public ::testing::TestWithParam<IdleCase> {};

// The two runs differ in --no-idle-skip alone, so a difference between their files can come only
// from how idle passes are handled.
TEST_P(IdleSkip, ChangesNoneOfTheFiles) {
    std::vector<std::string> args;
    for (const std::string &a : GetParam().args)
        args.push_back(a == "IMAGE" ? simtest::bootImagePath() : a);
    args.insert(args.end(), ALL_OUTPUTS.begin(), ALL_OUTPUTS.end());
    OutputRun counted(args);
    args.push_back("--no-idle-skip");
    OutputRun emulated(args);
    ASSERT_EQ(counted.command().status, 0) << counted.command().err;
    ASSERT_EQ(emulated.command().status, 0) << emulated.command().err;
    for (const char *file : {"run.json", "run.folded", "run.vcd"}) {
        // Two empty files would be equal, so the comparison below proves nothing without this
        // check.
        EXPECT_FALSE(counted.file(file).empty()) << file;
        // EXPECT_TRUE on the comparison, not EXPECT_EQ, keeps a failure from printing both files
        // in full.
        EXPECT_TRUE(counted.file(file) == emulated.file(file)) << file;
    }
}

// The start value 0xFFFFFC00 lies 0x400 = 1024 below 2^32, so a 32-bit timer passes through 0
// early in that run.
INSTANTIATE_TEST_SUITE_P(
    Runs, IdleSkip,
    ::testing::Values(IdleCase{"boot", {"IMAGE"}},
                      IdleCase{"boot_timer_wraps", {"IMAGE", "--timer-start", "0xFFFFFC00"}},
                      IdleCase{"call_udelay", {"call", "IMAGE", "udelay", "300"}}),
    [](const ::testing::TestParamInfo<IdleCase> &i) { return std::string(i.param.name); });

struct Refused {
    const char *name;
    std::vector<std::string> args; // after the image
    const char *message;
};

void PrintTo(const Refused &r, std::ostream *os) {
    *os << r.name;
}

class RefusedBeforeTheRun : public ::testing::TestWithParam<Refused> {};

// The folder's path is known only here, so the cases write "@" in an argument and DIR in a
// message. "@none/t.json" becomes a path whose parent folder does not exist, and "@" alone becomes
// the folder itself with a trailing slash.
TEST_P(RefusedBeforeTheRun, WithStatus2AndTheReason) {
    test::TempDir dir;
    std::vector<std::string> args = {simtest::bootImagePath()};
    for (const std::string &a : GetParam().args)
        args.push_back(a[0] == '@' ? dir.path() + "/" + a.substr(1) : a);
    simtest::Command c = simtest::runBootsim(args);
    EXPECT_EQ(c.status, 2) << c.err;
    EXPECT_EQ(c.out, ""); // no run, no summary
    std::string message = GetParam().message;
    // Only the first DIR is replaced, and a message without one stays as it is.
    const size_t at = message.find("DIR");
    if (at != std::string::npos)
        message.replace(at, 3, dir.path());
    // The message need only be contained in the output, so a case may give just the beginning of a
    // longer one.
    EXPECT_TRUE(contains(c.err, "bootsim: " + message)) << c.err;
}

// A signal's bits are given as high:low, or as one number for a single bit: ":16" is read as
// 16..16, one past the last bit of a 16-bit register, and ":3:7" has its ends the wrong way round.
INSTANTIATE_TEST_SUITE_P(
    Options, RefusedBeforeTheRun,
    ::testing::Values(
        Refused{"timeline_in_a_missing_folder",
                {"--timeline", "@none/t.json"},
                "cannot write the timeline to DIR/none/t.json: No such file or directory"},
        Refused{"profile_onto_a_folder",
                {"--profile", "@"},
                "cannot write the profile to DIR/: Is a directory"},
        Refused{"dump_in_a_missing_folder",
                {"--vcd", "@none/d.vcd"},
                "cannot write the dump to DIR/none/d.vcd: No such file or directory"},
        Refused{"unknown_register",
                {"--vcd", "@d.vcd", "--vcd-signal", "x=0x0D8001C4"},
                "--vcd-signal: \"x=0x0D8001C4\": 0x0D8001C4 is not a register of the chip model"},
        Refused{"bit_past_the_register",
                {"--vcd", "@d.vcd", "--vcd-signal", "x=0x0D8B4074:16"},
                "--vcd-signal: \"x=0x0D8B4074:16\": bits 16..16 are not a field of the 16-bit "
                "register 0x0D8B4074"},
        Refused{"low_bit_above_the_high_one",
                {"--vcd", "@d.vcd", "--vcd-signal", "x=0x0D8000E0:3:7"},
                "--vcd-signal: \"x=0x0D8000E0:3:7\": bits 3..7 are not a field"},
        Refused{"a_name_the_dump_has",
                {"--vcd", "@d.vcd", "--vcd-signal", "led=0x0D8000E0:7:0"},
                "--vcd-signal: \"led=0x0D8000E0:7:0\": the dump has a signal led already"},
        Refused{"signal_without_a_dump",
                {"--vcd-signal", "x=0x0D8000E0"},
                "--vcd-signal applies to a dump: give --vcd FILE as well"},
        Refused{"detail_without_a_trace",
                {"--trace-detail"},
                "--trace-detail applies to a trace: give --trace FILE as well"},
        Refused{"two_outputs_on_standard_output",
                {"--timeline", "-", "--vcd", "-"},
                "the dump and the timeline cannot both go to standard output"}),
    [](const ::testing::TestParamInfo<Refused> &i) { return std::string(i.param.name); });

// The parameter is a bare list of arguments with no name field, so the test names are made from
// its printed form.
class FullDevice : public ::testing::TestWithParam<std::vector<std::string>> {};

// Linux lets /dev/full be opened but fails every write with "No space left on device". The error
// therefore comes up during the run, which ends with status 1 and still prints its verdict, unlike
// the refusals before a run with status 2.
TEST_P(FullDevice, FailsTheRunAndNamesTheFile) {
    std::vector<std::string> args = {simtest::bootImagePath()};
    args.insert(args.end(), GetParam().begin(), GetParam().end());
    simtest::Command c = simtest::runBootsim(args);
    EXPECT_EQ(c.status, 1) << c.err;
    EXPECT_TRUE(contains(c.out, "FAILED: hand-off")) << c.out;
    EXPECT_TRUE(contains(c.err, "to /dev/full failed: No space left on device")) << c.err;
}

INSTANTIATE_TEST_SUITE_P(Outputs, FullDevice,
                         ::testing::Values(std::vector<std::string>{"--timeline", "/dev/full"},
                                           std::vector<std::string>{"--profile", "/dev/full"},
                                           std::vector<std::string>{"--vcd", "/dev/full"}),
                         test::PrintedName());

TEST(TraceDetail, LeadsEachLineWithTheCycleAndThePcOfTheAccess) {
    const sim::ElfImage *image = simtest::bootImage();
    ASSERT_NE(image, nullptr);
    // The table is built from the boot image's own symbols, so the function expected for a pc does
    // not come from the trace under test.
    const sim::SymbolTable symbols(image->symbols);
    OutputRun run(
        {simtest::bootImagePath(), "--trace", "@t.txt", "--trace-detail", "--timeline", "@t.json"});
    ASSERT_EQ(run.command().status, 0) << run.command().err;
    OutputRun plain({simtest::bootImagePath(), "--trace", "@t.txt"});
    std::istringstream detailed(run.file("t.txt")), bare(plain.file("t.txt"));
    // Each line of the timeline's accesses, by cycle, is the access the detailed line shows.
    std::map<uint64_t, nlohmann::json> instants;
    const nlohmann::json timeline = nlohmann::json::parse(run.file("t.json"));
    // "i" is the phase of an instant event in the trace event format. The category is looked at
    // only for those, because at() throws for a missing key and other events need not have one.
    for (const nlohmann::json &e : timeline.at("traceEvents"))
        if (e.at("ph") == "i" && e.at("cat") == "bus")
            instants[e.at("args").at("cycle")] = e.at("args");
    size_t lines = 0, matched = 0;
    // Both traces are read in step, line by line, which works only because the two runs make the
    // same accesses in the same order. The loop ends with the shorter of them.
    for (std::string d, b; std::getline(detailed, d) && std::getline(bare, b); ++lines) {
        unsigned long long cycle = 0;
        char pc[16] = {};
        // The width of 10 takes "0x" and eight digits, which fit into pc with the closing zero. A
        // line without both columns stops the test here, before the pc is converted.
        ASSERT_EQ(std::sscanf(d.c_str(), "%llu %10s", &cycle, pc), 2) << d;
        // The columns, then the line as it is without them, which names the function that the
        // instruction at pc lies in.
        ASSERT_GE(d.size(), b.size());
        // Comparing the tail of the detailed line with the whole bare line shows that the columns
        // are put in front and nothing else is changed.
        EXPECT_EQ(d.substr(d.size() - b.size()), b);
        // The spaces around the name keep a function from matching as a part of a longer name.
        EXPECT_TRUE(contains(b, " " + symbols.functionAt(std::stoul(pc, nullptr, 16)) + " ")) << d;
        auto it = instants.find(cycle);
        // The timeline need not hold an instant for each trace line, so a line without one is
        // passed over. The count after the loop makes sure that, the other way round, no instant
        // is left without its line.
        if (it == instants.end())
            continue;
        ++matched;
        EXPECT_TRUE(contains(b, it->second.at("address").get<std::string>())) << d;
        EXPECT_TRUE(contains(b, it->second.at("function").get<std::string>())) << d;
    }
    EXPECT_GT(lines, 100000u);
    EXPECT_EQ(matched, instants.size());
}

// The semihosting program's calls are in its detail trace; its normalized trace, which is the
// same whatever the run's timing, has none of them with --trace-detail either.
struct NormalizedDetail {
    // This is also the name of the test, so it may hold only letters and digits.
    const char *format;
    const char *semihostingLine; // how a semihosting call's line begins after the columns
};

void PrintTo(const NormalizedDetail &n, std::ostream *os) {
    *os << n.format;
}

class NormalizedTrace : public ::testing::TestWithParam<NormalizedDetail> {};

TEST_P(NormalizedTrace, IsTheSameWithDetail) {
    const std::string program = simtest::programPath("semihosting");
    const char *format = GetParam().format;
    OutputRun detail({program, "--trace", "@t", "--trace-format", format, "--trace-detail"});
    OutputRun normalized({program, "--trace", "@t", "--trace-format", format, "--normalized"});
    OutputRun both(
        {program, "--trace", "@t", "--trace-format", format, "--normalized", "--trace-detail"});
    for (const OutputRun *r : {&detail, &normalized, &both})
        ASSERT_EQ(r->command().status, 0) << r->command().err;
    // The detail trace has to show a semihosting call first; otherwise the program might have made
    // none, and the equality below would say nothing about leaving them out.
    EXPECT_TRUE(contains(detail.file("t"), GetParam().semihostingLine)) << detail.file("t");
    EXPECT_FALSE(normalized.file("t").empty());
    // With both options given --normalized wins, and --trace-detail must not add as much as a
    // column.
    EXPECT_EQ(both.file("t"), normalized.file("t"));
}

INSTANTIATE_TEST_SUITE_P(Formats, NormalizedTrace,
                         ::testing::Values(NormalizedDetail{"text",
                                                            "  semihosting 0x01 (SYS_OPEN "},
                                           NormalizedDetail{"jsonl", "\"semihost\":\"0x01\""}),
                         [](const ::testing::TestParamInfo<NormalizedDetail> &i) {
                             return std::string(i.param.format);
                         });

} // namespace
