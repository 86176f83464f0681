// bootsim's options for the outputs that read the image's code: --coverage, --exec-trace and
// --exec-trace-limit, their refusals before any run, and the machine state after the summary of
// a run that failed.
#include <gtest/gtest.h>

#include <filesystem>

#include "outputs_support.h"
#include "sim_support.h"

namespace {

using simtest::contains;
using simtest::runBootsim;

struct Refusal {
    const char *name;
    std::vector<std::string> args; // {dir}: a fresh directory, {image}, {nodebug}: images
    const char *message;           // in standard error; {dir} as above
};

void PrintTo(const Refusal &r, std::ostream *os) {
    *os << r.name;
}

std::string expand(std::string s, const std::string &dir) {
    const std::pair<const char *, std::string> names[] = {
        {"{dir}", dir},
        {"{image}", simtest::bootImagePath()},
        {"{nodebug}", simtest::programPath("handoff")}};
    for (const auto &[key, value] : names)
        for (size_t at; (at = s.find(key)) != std::string::npos;)
            s.replace(at, std::string(key).size(), value);
    return s;
}

class Refused : public ::testing::TestWithParam<Refusal> {};

TEST_P(Refused, ExitsTwoWithTheReasonBeforeTheRun) {
    test::TempDir dir;
    std::vector<std::string> args;
    for (const std::string &a : GetParam().args)
        args.push_back(expand(a, dir.path()));
    const simtest::Command r = runBootsim(args);
    EXPECT_EQ(r.status, 2) << r.err;
    EXPECT_TRUE(contains(r.err, "bootsim: " + expand(GetParam().message, dir.path()))) << r.err;
    EXPECT_EQ(r.out, "") << "the run went ahead";
    // Nothing was left behind.
    EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
}

INSTANTIATE_TEST_SUITE_P(
    Options, Refused,
    ::testing::Values(
        Refusal{.name = "coverage_without_debug_information",
                .args = {"--coverage", "{dir}/c.info", "{nodebug}"},
                .message = "--coverage: {nodebug}: no debug information"},
        Refusal{.name = "coverage_to_a_missing_folder",
                .args = {"--coverage", "{dir}/none/c.info", "{image}"},
                .message = "cannot write the coverage to {dir}/none/c.info: No such file or "
                           "directory"},
        Refusal{.name = "exec_trace_to_a_missing_folder",
                .args = {"--exec-trace", "{dir}/none/t", "{image}"},
                .message = "cannot write the instruction trace to {dir}/none/t: No such file or "
                           "directory"},
        Refusal{.name = "exec_trace_to_a_folder",
                .args = {"--exec-trace", "{dir}", "{image}"},
                .message = "cannot write the instruction trace to {dir}: Is a directory"},
        Refusal{.name = "limit_without_a_trace",
                .args = {"--exec-trace-limit", "5", "{image}"},
                .message = "--exec-trace-limit applies to an instruction trace"},
        Refusal{.name = "limit_not_a_number",
                .args = {"--exec-trace", "{dir}/t", "--exec-trace-limit", "lots", "{image}"},
                .message = "--exec-trace-limit"}),
    [](const ::testing::TestParamInfo<Refusal> &i) { return std::string(i.param.name); });

class OutputOptions : public ::testing::Test {
  protected:
    void SetUp() override { ASSERT_NE(simtest::bootImage(), nullptr); }
    test::TempDir dir;
};

TEST_F(OutputOptions, CoverageIsTheSameWithEveryIdlePassEmulated) {
    const std::string counted = dir.path() + "/counted.info",
                      emulated = dir.path() + "/emulated.info";
    const simtest::Command a = runBootsim({"--coverage", counted, simtest::bootImagePath()});
    const simtest::Command b =
        runBootsim({"--coverage", emulated, "--no-idle-skip", simtest::bootImagePath()});
    ASSERT_EQ(a.status, 0) << a.err;
    ASSERT_EQ(b.status, 0) << b.err;
    const std::string text = test::readFile(counted);
    EXPECT_FALSE(outtest::parseTracefile(text).empty());
    EXPECT_EQ(text, test::readFile(emulated));
    EXPECT_TRUE(contains(text, "TN:boot\n"));
}

TEST_F(OutputOptions, ACallsCoverageIsNamedAfterTheCall) {
    const std::string path = dir.path() + "/c.info";
    const simtest::Command r =
        runBootsim({"call", "--coverage", path, simtest::bootImagePath(), "outputLed", "0x5A"});
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string text = test::readFile(path);
    EXPECT_TRUE(contains(text, "TN:call_outputLed\n"));
    EXPECT_EQ(outtest::parseTracefile(text).at("firmware/io/gpio.cpp").calls.at("outputLed"), 1u);
}

TEST_F(OutputOptions, TheInstructionTraceIsCutAtTheLimit) {
    const std::string path = dir.path() + "/t";
    const simtest::Command r = runBootsim({"call", "--exec-trace", path, "--exec-trace-limit", "50",
                                           simtest::bootImagePath(), "udelay", "10"});
    ASSERT_EQ(r.status, 0) << r.err;
    const std::vector<std::string> lines = test::splitLines(test::readFile(path));
    size_t traced = 0;
    for (const std::string &l : lines)
        traced += !l.empty() && l[0] != '#';
    EXPECT_EQ(traced, 50u);
    ASSERT_FALSE(lines.empty());
    EXPECT_TRUE(contains(lines.back(), "# cut: the trace stops after 50 lines")) << lines.back();
}

TEST_F(OutputOptions, AFailedRunShowsTheMachineStateAfterTheSummary) {
    const simtest::Command r =
        runBootsim({"--timer-stuck", "--max-cycles", "300000", simtest::bootImagePath()});
    EXPECT_EQ(r.status, 1);
    const size_t verdict = r.out.find("verdict        FAILED: cycle budget");
    const size_t state = r.out.find("--- machine state at the end ---");
    ASSERT_NE(verdict, std::string::npos) << r.out;
    ASSERT_NE(state, std::string::npos) << r.out;
    EXPECT_LT(verdict, state);
    for (const char *part :
         {"registers      r0  0x", "pc  0xFFF00", "cpsr           0x", "Thumb state",
          "instruction    0xFFF00", "  udelay+0x", "call stack     #0 0xFFF00", "  initChip+0x",
          "  _user_start+0x", "last accesses  8 of the run's "})
        EXPECT_TRUE(contains(r.out.substr(state), part)) << part << " missing in\n" << r.out;
}

TEST_F(OutputOptions, AFaultOfATestProgramShowsItsInstruction) {
    const simtest::Command r = runBootsim({"--chip-id", "4", simtest::programPath("faults")});
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(contains(r.out, "--- machine state at the end ---")) << r.out;
    EXPECT_TRUE(contains(r.out, "  armUndefined+0x4  A  e7f000f0  udf #0\n")) << r.out;
    EXPECT_TRUE(contains(r.out, "call stack     #0 ")) << r.out;
}

TEST_F(OutputOptions, APassingRunShowsNoMachineState) {
    const simtest::Command r = runBootsim({simtest::bootImagePath()});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(contains(r.out, "verdict        OK")) << r.out;
    EXPECT_FALSE(contains(r.out, "machine state")) << r.out;
}

} // namespace
