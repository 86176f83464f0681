// The optimized bootsim that users run and the sanitized one the tests run are the same program:
// for each run below both give the same exit status, the same summary and the same normalized
// trace.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <string>
#include <vector>

#include "sim_support.h"

namespace {

struct Case {
    const char *name;
    std::vector<std::string> before; // bootsim's arguments before the image
    std::vector<std::string> after;  // after it (a call's function and arguments)
};

const Case CASES[] = {
    {"boot", {}, {}},
    {"boot_id_0x20", {"--chip-id", "0x20"}, {}},
    {"boot_plls_started", {"--preset", "plls-started"}, {}},
    {"boot_timer_near_wrap", {"--timer-start", "0xFFFFFF80"}, {}},
    {"boot_no_idle_skip", {"--no-idle-skip"}, {}},
    {"call_udelay", {"call"}, {"udelay", "10"}},
    {"call_getChipId", {"call", "--chip-id", "0x21"}, {"getChipId", "buf:4", "buf:4"}},
};

class BuildsAgree : public testing::TestWithParam<Case> {};

test::ProgramRun runWith(const std::string &bootsim, const Case &c) {
    std::vector<std::string> argv = {bootsim};
    argv.insert(argv.end(), c.before.begin(), c.before.end());
    for (const char *a : {"--trace", "-", "--normalized"})
        argv.push_back(a);
    argv.push_back(simtest::bootImagePath());
    argv.insert(argv.end(), c.after.begin(), c.after.end());
    return test::runProgram(argv);
}

TEST_P(BuildsAgree, InSummaryAndNormalizedTrace) {
    if (!simtest::bootImage())
        return;
    struct stat st;
    ASSERT_EQ(::stat(OPTIMIZED_BOOTSIM_PATH, &st), 0)
        << "no optimized bootsim at " OPTIMIZED_BOOTSIM_PATH
           ": build the host preset first (scripts/build host-tools)";
    ASSERT_STRNE(OPTIMIZED_BOOTSIM_PATH, BOOTSIM_PATH);

    const Case &c = GetParam();
    test::ProgramRun optimized = runWith(OPTIMIZED_BOOTSIM_PATH, c);
    test::ProgramRun sanitized = runWith(BOOTSIM_PATH, c);
    EXPECT_EQ(optimized.status, 0) << optimized.err;
    EXPECT_EQ(optimized.status, sanitized.status);
    EXPECT_FALSE(optimized.out.empty()) << "no trace";
    EXPECT_EQ(optimized.out, sanitized.out) << "the normalized traces differ";
    EXPECT_EQ(optimized.err, sanitized.err) << "the summaries differ";
}

INSTANTIATE_TEST_SUITE_P(Runs, BuildsAgree, testing::ValuesIn(CASES),
                         [](const testing::TestParamInfo<Case> &i) { return i.param.name; });

} // namespace
