// The timeline of a boot, read by a JSON parser of its own: the calls nest as made and lie on a
// time axis that never runs back, initChip holds the bring-up's steps in their order, the top
// level adds up to the boot time, the waits and register accesses are the run's, and the call
// tree is the same for every chip but where the steps differ on purpose.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <ostream>
#include <string>
#include <vector>

#include "elf_writer.h"
#include "output_run.h"
#include "register_map.h"

namespace {

using nlohmann::json;
using simtest::OutputRun;

// A call: a "B" event, the instant with its figures and its "E" event, with where it nests.
struct Slice {
    std::string name;
    double ts, dur;
    uint64_t cycle, cycles;
    json call; // the instant's args: what differs from call to call
    size_t depth;
    std::string path; // the names of the calls it lies in and its own, ';' between them
};

// The calls of a timeline in the order of the file, each placed in the innermost call that
// holds it. The boot has one function of each name: a call's begin and end events carry no args
// (speedscope names a function by its events' name and args together), and the instant right
// after its begin event its figures. An end event that does not end the innermost open call, a
// call without its instant, or an instant of no call fails the test.
std::vector<Slice> nestedCalls(const json &trace) {
    std::vector<Slice> out;
    std::vector<size_t> open;
    const json &events = trace.at("traceEvents");
    for (size_t i = 0; i < events.size(); ++i) {
        const json &e = events[i];
        if (e.at("ph") == "B") {
            Slice s{e.at("name"), e.at("ts"), 0, 0, 0, json(), open.size(), ""};
            EXPECT_FALSE(e.contains("args")) << e.dump();
            if (i + 1 < events.size() && events[i + 1].at("ph") == "i" &&
                events[i + 1].at("cat") == "call") {
                const json &figures = events[++i];
                EXPECT_EQ(figures.at("name"), s.name) << figures.dump();
                EXPECT_EQ(figures.at("ts"), e.at("ts")) << figures.dump();
                s.call = figures.at("args");
                s.cycle = s.call.at("cycle");
                s.cycles = s.call.at("cycles");
            } else {
                ADD_FAILURE() << "a call without its figures: " << e.dump();
            }
            if (!open.empty())
                s.path = out[open.back()].path + ";";
            s.path += s.name;
            open.push_back(out.size());
            out.push_back(s);
        } else if (e.at("ph") == "i" && e.at("cat") == "call") {
            ADD_FAILURE() << "figures of no call: " << e.dump();
        } else if (e.at("ph") == "E") {
            if (open.empty()) {
                ADD_FAILURE() << "an end with no call open: " << e.dump();
                continue;
            }
            Slice &s = out[open.back()];
            open.pop_back();
            EXPECT_EQ(e.at("name"), s.name) << e.dump();
            EXPECT_FALSE(e.contains("args")) << e.dump();
            const double end = e.at("ts");
            EXPECT_GE(end, s.ts) << e.dump();
            s.dur = end - s.ts;
        }
    }
    EXPECT_TRUE(open.empty()) << open.size() << " calls never end";
    return out;
}

std::vector<std::string> paths(const std::vector<Slice> &calls) {
    std::vector<std::string> out;
    for (const Slice &s : calls)
        out.push_back(s.path);
    return out;
}

// The steps of the bring-up, as firmware/startup/init_chip.cpp makes them.
const std::vector<std::string> BRING_UP = {
    "getChipId",  "init_AI_PLL",   "init_VI_PLL", "init_USB_PLL",         "enableChipBlocks",
    "initIOs",    "init_USB_Qorv", "initGPIO",    "initSecuritySettings", "initSWWorkArounds",
    "initHWFixes"};

class BootTimeline : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        run_ = new OutputRun({simtest::bootImagePath(), "--timeline", "@boot.json"});
    }
    static void TearDownTestSuite() {
        delete run_;
        run_ = nullptr;
    }
    void SetUp() override {
        ASSERT_EQ(run_->command().status, 0) << run_->command().err;
        trace_ = json::parse(run_->file("boot.json"));
    }
    static OutputRun *run_;
    json trace_;
};
OutputRun *BootTimeline::run_ = nullptr;

TEST_F(BootTimeline, NamesTheProcessAndTheCore) {
    std::vector<std::string> meta;
    for (const json &e : trace_.at("traceEvents"))
        if (e.at("ph") == "M")
            meta.push_back(e.at("name").get<std::string>() + "=" +
                           e.at("args").at("name").get<std::string>());
    ASSERT_EQ(meta.size(), 2u);
    EXPECT_EQ(meta[0].rfind("process_name=bootsim boot: ", 0), 0u) << meta[0];
    EXPECT_EQ(meta[1], "thread_name=IOP (ARM926EJ-S)");
}

TEST_F(BootTimeline, NeverGoesBackAlongTheThread) {
    double last = 0;
    size_t events = 0;
    for (const json &e : trace_.at("traceEvents")) {
        if (e.at("ph") == "M")
            continue;
        ++events;
        EXPECT_EQ(e.at("tid"), 1);
        const double ts = e.at("ts");
        EXPECT_GE(ts, last) << e.dump();
        last = ts;
    }
    EXPECT_GT(events, 100u);
}

TEST_F(BootTimeline, HoldsTheBringUpStepsInTheirOrderInsideInitChip) {
    std::vector<Slice> calls = nestedCalls(trace_);
    auto initChip = std::find_if(calls.begin(), calls.end(),
                                 [](const Slice &s) { return s.name == "initChip"; });
    ASSERT_NE(initChip, calls.end());
    EXPECT_EQ(initChip->path, "_user_start;initChip");
    std::vector<std::string> steps;
    for (const Slice &s : calls)
        if (s.depth == initChip->depth + 1 && s.path.rfind(initChip->path + ";", 0) == 0)
            steps.push_back(s.name);
    EXPECT_EQ(steps, BRING_UP);
}

TEST_F(BootTimeline, TopLevelAddsUpToTheBootTime) {
    const simtest::RunTime boot = run_->time();
    ASSERT_EQ(boot.mhz, 162u);
    uint64_t cycles = 0;
    double us = 0;
    std::vector<std::string> top;
    for (const Slice &s : nestedCalls(trace_)) {
        // Times are the cycles at the clock, to the nanosecond.
        EXPECT_NEAR(s.ts, static_cast<double>(s.cycle) / boot.mhz, 0.0005) << s.name;
        if (s.depth != 0)
            continue;
        top.push_back(s.name);
        cycles += s.cycles;
        us += s.dur;
    }
    EXPECT_EQ(top, (std::vector<std::string>{"_start", "skResetHandler", "pre_user_code",
                                             "_user_start"}));
    EXPECT_EQ(cycles, boot.cycles);
    EXPECT_NEAR(us, boot.us, 0.005); // the summary has two decimals
    EXPECT_EQ(trace_.at("otherData").at("cycles"), boot.cycles);
    EXPECT_EQ(trace_.at("otherData").at("clock_mhz"), boot.mhz);
}

TEST_F(BootTimeline, ShowsEachWaitWithTheTicksItNeededAndSawPass) {
    // The summary's own account: "24 calls, ...; the waits needed 440320 (3440 ticks x 128)".
    const std::string &summary = run_->command().out;
    unsigned summaryCalls = 0, summaryTicks = 0;
    const size_t at = summary.find("udelay ");
    ASSERT_NE(at, std::string::npos);
    std::sscanf(summary.c_str() + at, "udelay %u calls", &summaryCalls);
    std::sscanf(summary.c_str() + summary.find('(', at), "(%u ticks", &summaryTicks);

    unsigned calls = 0, needed = 0;
    for (const Slice &s : nestedCalls(trace_)) {
        if (s.name != "udelay")
            continue;
        ++calls;
        const unsigned need = s.call.at("ticks_needed"), waited = s.call.at("ticks_waited");
        needed += need;
        // The loop ends at the first read at or past the target: the ticks it saw pass are the
        // ticks it needed.
        EXPECT_EQ(waited, need) << s.path << " at cycle " << s.cycle;
        // A tick is 128 cycles: the call lasts its ticks and not a tick more than the polling
        // and the conversion before it take.
        EXPECT_GE(s.cycles, (waited - 1) * 128ull) << s.path;
        EXPECT_LT(s.cycles, (waited + 1) * 128ull + 600) << s.path;
    }
    EXPECT_EQ(calls, summaryCalls);
    EXPECT_EQ(needed, summaryTicks);
}

TEST_F(BootTimeline, ListsEveryAccessButTheTimerReadsWithTheRegistersWritten) {
    const json &events = trace_.at("traceEvents");
    size_t instants = 0, writes = 0;
    for (size_t i = 0; i < events.size(); ++i) {
        const json &e = events[i];
        if (e.at("ph") != "i" || e.at("cat") != "bus")
            continue;
        ++instants;
        const json &a = e.at("args");
        EXPECT_FALSE(a.at("address") == "0x0D800010" && a.at("direction") == "read");
        const chip::RegisterInfo *r =
            chip::findRegister(std::stoul(a.at("address").get<std::string>(), nullptr, 16));
        ASSERT_NE(r, nullptr) << e.dump();
        EXPECT_EQ(e.at("name"), r->name);
        EXPECT_FALSE(a.at("function").get<std::string>().empty()) << e.dump();
        if (a.at("direction") != "write")
            continue;
        // Its counter follows, with the value written.
        ++writes;
        ASSERT_LT(i + 1, events.size());
        const json &c = events[i + 1];
        EXPECT_EQ(c.at("ph"), "C");
        EXPECT_EQ(c.at("name"), e.at("name"));
        EXPECT_EQ(c.at("ts"), e.at("ts"));
        EXPECT_EQ(c.at("args").at("value").get<uint32_t>(),
                  std::stoul(a.at("value").get<std::string>(), nullptr, 16));
    }
    EXPECT_GT(writes, 20u);
    EXPECT_GT(instants, writes);
    EXPECT_LT(run_->file("boot.json").size(), 10u * 1000 * 1000);
}

TEST(UndefinedClockTimeline, ShowsEachCycleAsAMicrosecondAndSaysSo) {
    OutputRun run({simtest::bootImagePath(), "--preset", "divider-0", "--timeline", "@t.json"});
    ASSERT_EQ(run.command().status, 0) << run.command().err;
    const json trace = json::parse(run.file("t.json"));
    EXPECT_EQ(trace.at("otherData").at("clock_mhz"), 0);
    EXPECT_TRUE(simtest::contains(trace.at("otherData").at("clock"), "one microsecond each"));
    uint64_t cycles = 0;
    for (const Slice &s : nestedCalls(trace)) {
        EXPECT_EQ(s.ts, static_cast<double>(s.cycle)) << s.name;
        EXPECT_EQ(s.dur, static_cast<double>(s.cycles)) << s.name;
        if (s.depth == 0)
            cycles += s.cycles;
    }
    EXPECT_EQ(cycles, trace.at("otherData").at("cycles"));
}

// An image whose function has a name of 100 KB, called over and over until the budget ends the
// run: every call shows the name cut to its first 256 bytes, so that the timeline grows by a
// few hundred bytes a call, not by the name's length.
TEST(LongNameTimeline, ShowsTheNameCutAtEveryCall) {
    const std::string name(100000, 'n'), cut = std::string(256, 'n') + "...(100000 bytes)";
    simtest::ElfLayout layout = simtest::goodLayout();
    // loop: bl callee; b loop; ...; callee: bx lr (big-endian words).
    layout.segments[0].bytes = {0xEB, 0x00, 0x00, 0x02, 0xEA, 0xFF, 0xFF, 0xFD, 0,    0,
                                0,    0,    0,    0,    0,    0,    0xE1, 0x2F, 0xFF, 0x1E};
    layout.symbols = {
        {"loop", 0xFFF00000, 8}, {name, 0xFFF00010, 4}, {"_stack", 0x00080000, 0, 0, 1, false}};
    test::TempDir dir;
    const std::string image = simtest::writeFile(dir.path(), "long.elf", simtest::writeElf(layout));
    constexpr unsigned CALLS_AT_LEAST = 5000;
    OutputRun run({image, "--max-cycles", "30000", "--timeline", "@t.json"});
    ASSERT_EQ(run.command().status, 1) << run.command().err; // the budget ended it
    const std::string text = run.file("t.json");
    const json trace = json::parse(text);
    unsigned calls = 0;
    for (const json &e : trace.at("traceEvents"))
        if (e.at("ph") == "i" && e.at("cat") == "call" &&
            e.at("args").at("address") == "0xFFF00010") {
            ++calls;
            EXPECT_EQ(e.at("name"), cut);
        }
    EXPECT_GE(calls, CALLS_AT_LEAST);
    // A call's three events in an instant-free loop: each its name cut and under 150 bytes more.
    EXPECT_LT(text.size(), calls * 3 * (cut.size() + 150));
}

// A chip whose bring-up takes other steps than the default chip's, and which.
struct ChipCase {
    const char *name;
    uint32_t chipId;
    const char *preset; // or nullptr
    // The calls (with what they call) that the default chip makes and this one leaves out.
    std::vector<std::string> leftOut;
};

void PrintTo(const ChipCase &c, std::ostream *os) {
    *os << c.name;
}

std::vector<std::string> bootCallPaths(const ChipCase &c) {
    std::vector<std::string> args = {simtest::bootImagePath(), "--timeline", "@t.json", "--chip-id",
                                     std::to_string(c.chipId)};
    if (c.preset) {
        args.push_back("--preset");
        args.push_back(c.preset);
    }
    OutputRun run(args);
    EXPECT_EQ(run.command().status, 0) << run.command().err;
    return paths(nestedCalls(json::parse(run.file("t.json"))));
}

class ChipCallTree : public ::testing::TestWithParam<ChipCase> {};

TEST_P(ChipCallTree, IsTheDefaultChipsButForTheStepsThatDifferOnPurpose) {
    static const std::vector<std::string> reference =
        bootCallPaths(ChipCase{"default", 0x10, nullptr, {}});
    std::vector<std::string> expected;
    for (const std::string &p : reference)
        if (std::none_of(GetParam().leftOut.begin(), GetParam().leftOut.end(),
                         [&](const std::string &l) { return p.rfind(l, 0) == 0; }))
            expected.push_back(p);
    EXPECT_EQ(bootCallPaths(GetParam()), expected);
}

const std::string AI = "_user_start;initChip;init_AI_PLL;";
const std::string VI = "_user_start;initChip;init_VI_PLL;";

INSTANTIATE_TEST_SUITE_P(
    Chips, ChipCallTree,
    ::testing::Values(ChipCase{"id_00", 0x00, nullptr, {}}, ChipCase{"id_20", 0x20, nullptr, {}},
                      // A PLL that runs already is left as it is.
                      ChipCase{"id_10_plls_started",
                               0x10,
                               "plls-started",
                               {AI + "stopPLL", AI + "startPLL", VI + "stopPLL", VI + "startPLL"}}),
    [](const ::testing::TestParamInfo<ChipCase> &i) { return std::string(i.param.name); });

} // namespace
