// Counting idle polling passes instead of emulating them changes nothing a run shows: the same
// accesses with the same values and functions, the same cycles, the same verdict.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "model_bus.h"
#include "sim_support.h"
#include "trace.h"

namespace {

struct Traced {
    sim::RunResult result;
    std::vector<chip::Access> accesses;
    std::vector<std::string> functions;
};

sim::SimConfig traced(Traced &t, sim::SimConfig c, bool skip) {
    c.skipIdlePolls = skip;
    c.onAccess = [&t](const chip::Access &a, const std::string &fn) {
        t.accesses.push_back(a);
        t.functions.push_back(fn);
    };
    return c;
}

void expectSameRun(const Traced &skipped, const Traced &emulated) {
    EXPECT_TRUE(test::sameTrace(emulated.accesses, skipped.accesses));
    EXPECT_EQ(emulated.functions, skipped.functions);
    EXPECT_EQ(emulated.result.cycles, skipped.result.cycles);
    EXPECT_EQ(emulated.result.busAccesses, skipped.result.busAccesses);
    EXPECT_EQ(emulated.result.udelayCycles, skipped.result.udelayCycles);
    EXPECT_EQ(emulated.result.udelayRequiredTicks, skipped.result.udelayRequiredTicks);
    EXPECT_EQ(emulated.result.verdict.kind, skipped.result.verdict.kind);
    EXPECT_EQ(emulated.result.verdict.text, skipped.result.verdict.text);
    EXPECT_EQ(emulated.result.r0, skipped.result.r0);
    EXPECT_EQ(emulated.result.console, skipped.result.console);
    EXPECT_EQ(emulated.result.skippedPasses, 0u);
}

struct BootCase {
    const char *name;
    uint32_t chipId;
    const char *preset; // or nullptr
    uint32_t timerStart;
};

void PrintTo(const BootCase &c, std::ostream *os) {
    *os << c.name;
}

class IdleSkipBoot : public ::testing::TestWithParam<BootCase> {};

TEST_P(IdleSkipBoot, GivesTheRunThatEmulatingEveryPassGives) {
    const sim::ElfImage *image = simtest::bootImage();
    ASSERT_NE(image, nullptr);
    sim::SimConfig c;
    c.chip.chipId = GetParam().chipId;
    if (GetParam().preset != nullptr)
        c.chip.preset(GetParam().preset);
    c.chip.timerStart = GetParam().timerStart;

    Traced skipped, emulated;
    skipped.result = sim::Simulator(*image, traced(skipped, c, true)).boot();
    emulated.result = sim::Simulator(*image, traced(emulated, c, false)).boot();
    EXPECT_TRUE(skipped.result.passed()) << skipped.result.verdict.text;
    expectSameRun(skipped, emulated);
    // Most timer reads of a boot are idle passes.
    EXPECT_GT(skipped.result.skippedPasses * 2, skipped.result.busAccesses);
}

INSTANTIATE_TEST_SUITE_P(Chips, IdleSkipBoot,
                         ::testing::Values(BootCase{"id_00", 0x00, nullptr, 0},
                                           BootCase{"id_10", 0x10, nullptr, 0},
                                           BootCase{"id_20_plls_started", 0x20, "plls-started", 0},
                                           BootCase{"id_F0_divider_0", 0xF0, "divider-0", 0},
                                           BootCase{"timer_wraps", 0x10, nullptr, 0xFFFFFC00}),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(IdleSkip, StuckTimerEndsAtTheSameBudgetAndPlace) {
    const sim::ElfImage *image = simtest::bootImage();
    ASSERT_NE(image, nullptr);
    sim::SimConfig c;
    c.timerStuck = true;
    c.maxCycles = 200000;
    Traced skipped, emulated;
    skipped.result = sim::Simulator(*image, traced(skipped, c, true)).call("udelay", {10});
    emulated.result = sim::Simulator(*image, traced(emulated, c, false)).call("udelay", {10});
    EXPECT_EQ(skipped.result.verdict.kind, sim::Verdict::Kind::Budget);
    EXPECT_EQ(skipped.result.verdict.function, "udelay");
    EXPECT_GT(skipped.result.skippedPasses, 0u);
    expectSameRun(skipped, emulated);
}

TEST(IdleSkip, CalledDelayMatches) {
    const sim::ElfImage *image = simtest::bootImage();
    ASSERT_NE(image, nullptr);
    for (uint32_t us : {0u, 1u, 10u, 2000u}) {
        Traced skipped, emulated;
        skipped.result = sim::Simulator(*image, traced(skipped, {}, true)).call("udelay", {us});
        emulated.result = sim::Simulator(*image, traced(emulated, {}, false)).call("udelay", {us});
        SCOPED_TRACE("udelay " + std::to_string(us));
        EXPECT_TRUE(skipped.result.passed()) << skipped.result.verdict.text;
        expectSameRun(skipped, emulated);
    }
}

// Loops that read the same timer value again but change a register or memory on every pass are
// not idle, and every pass of them must run.
TEST(IdleSkip, LoopsThatChangeStateArePolledPassByPass) {
    for (const char *function : {"countPolls", "storePolls"}) {
        SCOPED_TRACE(function);
        const sim::ElfImage &image = simtest::program("calls");
        Traced skipped, emulated;
        skipped.result = sim::Simulator(image, traced(skipped, {}, true)).call(function, {5});
        emulated.result = sim::Simulator(image, traced(emulated, {}, false)).call(function, {5});
        EXPECT_TRUE(skipped.result.passed()) << skipped.result.verdict.text;
        expectSameRun(skipped, emulated);
        EXPECT_EQ(skipped.result.skippedPasses, 0u);
        // One start read, then every pass of the loop reads once.
        EXPECT_EQ(skipped.result.r0 + 1, skipped.result.busAccesses);
        EXPECT_GT(skipped.result.r0, 5u * 10u) << "the loop should poll many times per tick";
    }
}

// ---- counting at its edges

namespace edges {

struct Pair {
    Traced skipped, emulated;
};

Pair runBoth(const sim::ElfImage &image, const std::string &function, uint32_t arg,
             sim::SimConfig c = {}) {
    Pair p;
    p.skipped.result = sim::Simulator(image, traced(p.skipped, c, true)).call(function, {arg});
    p.emulated.result = sim::Simulator(image, traced(p.emulated, c, false)).call(function, {arg});
    return p;
}

// A budget that runs out in the middle of a counted stretch ends the run at the same cycle and
// instruction as pass-by-pass emulation does.
TEST(IdleSkipEdges, BudgetRunningOutInsideACountedStretch) {
    const sim::ElfImage *image = simtest::bootImage();
    ASSERT_NE(image, nullptr);
    // udelay(100) waits about 16,000 cycles, most of them in counted passes.
    for (uint64_t budget : {2000u, 5000u, 5001u, 5002u, 12345u}) {
        SCOPED_TRACE("budget " + std::to_string(budget));
        sim::SimConfig c;
        c.maxCycles = budget;
        Pair p = runBoth(*image, "udelay", 100, c);
        EXPECT_EQ(p.skipped.result.verdict.kind, sim::Verdict::Kind::Budget);
        EXPECT_EQ(p.skipped.result.cycles, budget);
        EXPECT_GT(p.skipped.result.skippedPasses, 0u);
        expectSameRun(p.skipped, p.emulated);
    }
}

// A semihosting trap in every pass: the registers repeat, but the pass is not idle.
TEST(IdleSkipEdges, APassWithATrapIsNotIdle) {
    Pair p = runBoth(simtest::program("polls"), "trapPolls", 3);
    EXPECT_TRUE(p.skipped.result.passed()) << p.skipped.result.verdict.text;
    EXPECT_EQ(p.skipped.result.skippedPasses, 0u);
    expectSameRun(p.skipped, p.emulated);
}

// A delay that enters itself again from within its wait: its own passes are counted, and the
// account of udelay has one call per outermost call, lasting from its entry to its return.
TEST(IdleSkipEdges, ADelayEnteredAgainFromWithinItself) {
    const sim::ElfImage &image = simtest::program("polls");
    struct Case {
        const char *function;
        uint32_t ticks;
        unsigned calls;
    };
    for (const Case &k : {Case{"udelay", 1, 1}, Case{"udelay", 3, 1}, Case{"twice", 3, 2}}) {
        SCOPED_TRACE(std::string(k.function) + " " + std::to_string(k.ticks));
        Pair p = runBoth(image, k.function, k.ticks);
        const sim::RunResult &r = p.skipped.result;
        EXPECT_TRUE(r.passed()) << r.verdict.text;
        EXPECT_GT(r.skippedPasses, 0u);
        EXPECT_EQ(r.udelayCalls, k.calls);
        if (std::string(k.function) == "udelay")
            EXPECT_EQ(r.udelayCycles, r.cycles); // the whole call is the delay
        else
            EXPECT_LT(r.udelayCycles, r.cycles);
        expectSameRun(p.skipped, p.emulated);
    }
}

} // namespace edges

} // namespace
