// The profile: folded stacks whose cycles add up to the run's, udelay's share of a boot,
// recursion counted once in a function's total, and a polling loop that calls a function in
// every pass, whose calls must all be there whether idle passes are counted or not.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "output_support.h"
#include "outputs/profile.h"
#include "outputs/timeline.h"
#include "outputs/vcd.h"
#include "register_map.h"

namespace {

using simtest::OutputRun;

struct Stack {
    std::vector<std::string> frames;
    uint64_t cycles;
};

// "a;b;c 123" lines; a line that is not one fails the test.
std::vector<Stack> parseFolded(const std::string &text) {
    std::vector<Stack> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        const size_t space = line.rfind(' ');
        EXPECT_NE(space, std::string::npos) << line;
        if (space == std::string::npos)
            continue;
        Stack s{{}, std::stoull(line.substr(space + 1))};
        std::istringstream frames(line.substr(0, space));
        for (std::string f; std::getline(frames, f, ';');)
            s.frames.push_back(f);
        out.push_back(s);
    }
    return out;
}

uint64_t sum(const std::vector<Stack> &stacks) {
    uint64_t n = 0;
    for (const Stack &s : stacks)
        n += s.cycles;
    return n;
}

// Cycles each function spent itself: the stacks it ends.
std::map<std::string, uint64_t> selfCycles(const std::vector<Stack> &stacks) {
    std::map<std::string, uint64_t> out;
    for (const Stack &s : stacks)
        out[s.frames.back()] += s.cycles;
    return out;
}

// The function of the first row under a table heading of the summary.
std::string firstRow(const std::string &summary, const std::string &heading) {
    std::istringstream in(summary.substr(summary.find(heading)));
    std::string line;
    std::getline(in, line); // the heading
    std::getline(in, line); // the columns
    std::getline(in, line);
    return line.substr(line.rfind("  ") + 2);
}

TEST(BootProfile, AddsUpToTheRunsCyclesAndUdelayTakesMostOfThem) {
    OutputRun run({simtest::bootImagePath(), "--profile", "@boot.folded", "--profile-summary"});
    ASSERT_EQ(run.command().status, 0) << run.command().err;
    const std::vector<Stack> stacks = parseFolded(run.file("boot.folded"));
    const uint64_t cycles = run.time().cycles;
    ASSERT_GT(cycles, 0u);
    EXPECT_EQ(sum(stacks), cycles);

    std::vector<std::string> seen;
    for (const Stack &s : stacks) {
        std::string joined;
        for (const std::string &f : s.frames)
            joined += f + ";";
        seen.push_back(joined);
    }
    std::sort(seen.begin(), seen.end());
    EXPECT_EQ(std::adjacent_find(seen.begin(), seen.end()), seen.end()) << "a stack twice";

    std::map<std::string, uint64_t> self = selfCycles(stacks);
    for (const auto &[name, n] : self) {
        if (name != "udelay") {
            EXPECT_LT(n, self["udelay"]) << name;
        }
    }
    EXPECT_GT(self["udelay"] * 10, cycles * 9);

    const std::string &summary = run.command().out;
    EXPECT_EQ(firstRow(summary, "profile        by self cycles"), "udelay") << summary;
    EXPECT_EQ(firstRow(summary, "profile        by total cycles"), "_user_start") << summary;
}

// A call of the program that calls and returns every way there is.
struct Profiled {
    sim::RunResult result;
    std::string folded;
    std::vector<sim::Profile::FunctionCost> functions;
};

Profiled profileCall(const std::string &function, std::vector<uint32_t> args) {
    std::ostringstream out;
    sim::Profile profile(&out);
    sim::SimConfig c;
    c.observers.push_back(&profile);
    Profiled p;
    p.result = simtest::call(simtest::program("calltrack"), function, args, c);
    p.folded = out.str();
    p.functions = profile.functions();
    EXPECT_EQ(profile.cycles(), p.result.cycles);
    return p;
}

TEST(CallProfile, CountsARecursiveFunctionsTimeOnceInItsTotal) {
    Profiled p = profileCall("armCaller", {0});
    ASSERT_TRUE(p.result.passed()) << p.result.verdict.text;
    const std::vector<Stack> stacks = parseFolded(p.folded);
    EXPECT_EQ(sum(stacks), p.result.cycles);

    uint64_t underRecursion = 0, recursionDepth = 0;
    for (const Stack &s : stacks) {
        const auto n = std::count(s.frames.begin(), s.frames.end(), "thumbRecurse");
        if (n != 0)
            underRecursion += s.cycles;
        recursionDepth = std::max<uint64_t>(recursionDepth, static_cast<uint64_t>(n));
    }
    EXPECT_EQ(recursionDepth, 4u);
    auto fn = std::find_if(p.functions.begin(), p.functions.end(),
                           [](const auto &f) { return f.name == "thumbRecurse"; });
    ASSERT_NE(fn, p.functions.end());
    EXPECT_EQ(fn->calls, 4u);
    EXPECT_EQ(fn->total, underRecursion);
    EXPECT_EQ(selfCycles(stacks)["thumbRecurse"], fn->self);
}

// A polling loop that reads the timer through a call in every pass is no idle loop to an
// observer of calls: its passes are all run, so each call is seen; without such an observer
// they are counted as before.
struct PollRun {
    sim::RunResult result;
    std::string folded;
    std::string timeline;
    uint64_t timerReads = 0;
    uint64_t readTimerCalls = 0;
};

PollRun pollRun(bool skipIdle, bool followCalls) {
    std::ostringstream folded, timeline, dump;
    sim::Profile profile(&folded);
    sim::Timeline tl(timeline, "poll");
    sim::VcdWriter vcd(dump, sim::defaultVcdSignals());
    PollRun p;
    sim::SimConfig c;
    c.skipIdlePolls = skipIdle;
    c.onAccess = [&p](const chip::Access &a, const std::string &) {
        p.timerReads += a.addr == chip::TIMER_ADDR;
    };
    if (followCalls) {
        c.observers.push_back(&profile);
        c.observers.push_back(&tl);
    }
    c.observers.push_back(&vcd);
    p.result = simtest::call(simtest::program("calltrack"), "pollWithCalls", {40}, c);
    p.folded = folded.str();
    p.timeline = timeline.str();
    for (const auto &f : profile.functions())
        if (f.name == "readTimer")
            p.readTimerCalls = f.calls;
    return p;
}

TEST(PollingWithCalls, IsRunPassByPassForAnObserverOfCalls) {
    const PollRun counted = pollRun(true, true);
    const PollRun emulated = pollRun(false, true);
    ASSERT_TRUE(counted.result.passed()) << counted.result.verdict.text;
    EXPECT_EQ(counted.result.skippedPasses, 0u);
    EXPECT_EQ(counted.readTimerCalls, counted.timerReads);
    EXPECT_GT(counted.timerReads, 40u * 128 / 16);
    EXPECT_EQ(counted.folded, emulated.folded);
    EXPECT_EQ(counted.timeline, emulated.timeline);
    EXPECT_EQ(counted.result.cycles, emulated.result.cycles);

    const PollRun unobserved = pollRun(true, false);
    EXPECT_GT(unobserved.result.skippedPasses, 0u);
    EXPECT_EQ(unobserved.result.cycles, counted.result.cycles);
}

} // namespace
