// The instruction trace: each line's cycle, PC, function+offset, state, bytes and disassembly
// against the image, the polling loop of udelay as its instructions, counted idle passes as one
// line that stands for exactly the instructions emulation would have run, and the cut at the
// limit.
#include <gtest/gtest.h>

#include <functional>
#include <regex>
#include <sstream>

#include "image/disassembler.h"
#include "outputs/exec_trace.h"
#include "outputs_support.h"
#include "sim_support.h"
#include "text.h"

namespace {

using simtest::contains;

struct TraceLine {
    uint64_t cycle;
    uint32_t pc;
    std::string where; // function+offset
    bool thumb;
    bool idle;
    std::string bytes, text;                           // an instruction
    uint64_t passes = 0, firstCycle = 0, endCycle = 0; // counted passes
    std::vector<uint32_t> pcs = {};
};

struct Trace {
    std::vector<TraceLine> lines;
    std::vector<std::string> comments; // lines that start with '#'
};

Trace parse(const std::string &text) {
    static const std::regex instruction(
        R"(^ *(\d+)  0x([0-9A-F]{8})  (\S+) +([AT]) +([0-9a-f]{4} [0-9a-f]{4}|[0-9a-f]{8}|[0-9a-f]{4}) +(.+)$)");
    static const std::regex idle(
        R"(^ *(\d+)  0x([0-9A-F]{8})  (\S+) +([AT]) +idle polling loop: (\d+) passes of (\d+) instructions \(([0-9A-Fx ]+)\) counted, cycles (\d+) to (\d+)$)");
    Trace t;
    for (const std::string &l : test::splitLines(text)) {
        std::smatch m;
        if (!l.empty() && l[0] == '#') {
            t.comments.push_back(l);
        } else if (std::regex_match(l, m, instruction)) {
            t.lines.push_back({std::stoull(m[1]),
                               static_cast<uint32_t>(std::stoul(m[2], nullptr, 16)), m[3],
                               m[4] == "T", false, m[5], m[6]});
        } else if (std::regex_match(l, m, idle)) {
            TraceLine line{std::stoull(m[1]),
                           static_cast<uint32_t>(std::stoul(m[2], nullptr, 16)),
                           m[3],
                           m[4] == "T",
                           true,
                           "",
                           ""};
            line.passes = std::stoull(m[5]);
            std::istringstream list(m[7]);
            for (std::string pc; list >> pc;)
                line.pcs.push_back(static_cast<uint32_t>(std::stoul(pc, nullptr, 16)));
            EXPECT_EQ(line.pcs.size(), std::stoull(m[6])) << l;
            line.firstCycle = std::stoull(m[8]);
            line.endCycle = std::stoull(m[9]) + 1;
            t.lines.push_back(line);
        } else {
            ADD_FAILURE() << "not a trace line: \"" << l << "\"";
        }
    }
    return t;
}

struct Traced {
    std::string text;
    sim::RunResult result;
};

Traced trace(const char *function, std::vector<uint32_t> args, bool skipIdle = true,
             uint64_t limit = sim::ExecTrace::DEFAULT_LIMIT) {
    std::ostringstream out;
    sim::ExecTrace t(out, *simtest::bootImage(), limit);
    sim::SimConfig c;
    c.skipIdlePolls = skipIdle;
    c.observers.push_back(&t);
    sim::Simulator s(*simtest::bootImage(), c);
    Traced r;
    r.result = function ? s.call(function, args) : s.boot();
    r.text = out.str();
    return r;
}

// Each instruction the trace stands for, counted passes spelled out: (cycle, pc).
std::vector<std::pair<uint64_t, uint32_t>> instructions(const Trace &t) {
    std::vector<std::pair<uint64_t, uint32_t>> out;
    for (const TraceLine &l : t.lines) {
        if (!l.idle) {
            out.emplace_back(l.cycle, l.pc);
            continue;
        }
        uint64_t cycle = l.cycle;
        for (uint64_t p = 0; p < l.passes; ++p)
            for (uint32_t pc : l.pcs)
                out.emplace_back(cycle++, pc);
    }
    return out;
}

class ExecTraceOfImage : public ::testing::Test {
  protected:
    void SetUp() override { ASSERT_NE(simtest::bootImage(), nullptr); }
};

TEST_F(ExecTraceOfImage, UdelaysPollingLoopIsItsThreeInstructionsInsideTheFunction) {
    const Traced r = trace("udelay", {10});
    ASSERT_TRUE(r.result.passed()) << r.result.verdict.text;
    const Trace t = parse(r.text);
    const auto udelay = outtest::functionRange(*simtest::bootImage(), "udelay");
    ASSERT_TRUE(udelay);

    std::vector<const TraceLine *> idle;
    for (const TraceLine &l : t.lines)
        if (l.idle)
            idle.push_back(&l);
    // One line for each tick's worth of passes, all of the same loop.
    ASSERT_FALSE(idle.empty()) << r.text;
    const std::vector<uint32_t> &loop = idle[0]->pcs;
    ASSERT_EQ(loop.size(), 3u);
    for (const TraceLine *l : idle) {
        EXPECT_EQ(l->pcs, loop);
        EXPECT_EQ(l->firstCycle, l->cycle);
        EXPECT_EQ(l->passes * loop.size(), l->endCycle - l->firstCycle);
        EXPECT_EQ(l->pc, loop.front());
    }

    // The loop's instructions as emulated before the passes were counted: a load, a compare
    // and a conditional branch back to the load.
    std::map<uint32_t, std::string> text;
    for (const TraceLine &l : t.lines)
        if (!l.idle)
            text[l.pc] = l.text;
    std::map<std::string, uint32_t> byMnemonic;
    for (uint32_t pc : loop) {
        EXPECT_GE(pc, udelay->start);
        EXPECT_LT(pc, udelay->end);
        ASSERT_EQ(text.count(pc), 1u) << chip::hex(pc) << " never emulated";
        byMnemonic[text[pc].substr(0, text[pc].find(' '))] = pc;
    }
    ASSERT_EQ(byMnemonic.size(), 3u);
    ASSERT_EQ(byMnemonic.count("ldr"), 1u);
    ASSERT_EQ(byMnemonic.count("cmp"), 1u);
    ASSERT_EQ(byMnemonic.count("bhi"), 1u);
    EXPECT_EQ(
        text[byMnemonic["bhi"]], "bhi #0x" + [&] {
            char buf[16];
            std::snprintf(buf, sizeof buf, "%x", byMnemonic["ldr"]);
            return std::string(buf);
        }());
    // The load is the pass's last instruction: the passes end at a timer read.
    EXPECT_EQ(loop.back(), byMnemonic["ldr"]);
}

TEST_F(ExecTraceOfImage, EachLineAgreesWithTheImage) {
    const sim::ElfImage &image = *simtest::bootImage();
    for (const char *run : {"boot", "udelay"}) {
        const Traced r = std::string(run) == "boot" ? trace(nullptr, {}) : trace("udelay", {10});
        ASSERT_TRUE(r.result.passed()) << r.result.verdict.text;
        const Trace t = parse(r.text);
        ASSERT_FALSE(t.lines.empty());
        uint64_t expectedCycle = 0;
        for (const TraceLine &l : t.lines) {
            EXPECT_EQ(l.cycle, expectedCycle) << run << " " << chip::hex(l.pc);
            expectedCycle = l.idle ? l.endCycle : l.cycle + 1;
            if (l.idle)
                continue;
            // The bytes as the image holds them, in memory order.
            const uint32_t size = l.bytes.size() == 4 ? 2 : 4;
            auto bytes = outtest::imageBytes(image, l.pc, size);
            ASSERT_TRUE(bytes) << chip::hex(l.pc);
            EXPECT_EQ(sim::instructionBytes(bytes->data(), size, l.thumb), l.bytes)
                << chip::hex(l.pc);
            // The function and offset, and the state the function is entered in.
            const size_t plus = l.where.rfind("+0x");
            ASSERT_NE(plus, std::string::npos) << l.where;
            auto fn = outtest::functionRange(image, l.where.substr(0, plus));
            ASSERT_TRUE(fn) << l.where;
            EXPECT_GE(l.pc, fn->start);
            EXPECT_LT(l.pc, fn->end);
            EXPECT_EQ(l.where.substr(plus + 1), chip::hex(l.pc - fn->start, 1));
            EXPECT_EQ(l.thumb, fn->thumb) << l.where;
        }
        EXPECT_EQ(expectedCycle, r.result.cycles) << run;
    }
}

TEST_F(ExecTraceOfImage, TheResetVectorIsTheFirstLineInArmState) {
    const Trace t = parse(trace(nullptr, {}).text);
    ASSERT_FALSE(t.lines.empty());
    const TraceLine &first = t.lines.front();
    EXPECT_EQ(first.cycle, 0u);
    EXPECT_EQ(first.pc, 0xFFF00000u);
    EXPECT_EQ(first.where, "_start+0x0");
    EXPECT_FALSE(first.thumb);
    EXPECT_EQ(first.text, "ldr pc, [pc, #0x18]");
}

class CountedPasses : public ExecTraceOfImage,
                      public ::testing::WithParamInterface<std::pair<const char *, uint32_t>> {};

TEST_P(CountedPasses, StandForTheInstructionsThatEmulationRuns) {
    const Traced counted = trace(GetParam().first, {GetParam().second}, true);
    const Traced emulated = trace(GetParam().first, {GetParam().second}, false);
    ASSERT_GT(counted.result.skippedPasses, 0u);
    const Trace c = parse(counted.text), e = parse(emulated.text);
    EXPECT_LT(c.lines.size(), e.lines.size());
    for (const TraceLine &l : e.lines)
        EXPECT_FALSE(l.idle);
    EXPECT_EQ(instructions(c), instructions(e));
}

INSTANTIATE_TEST_SUITE_P(Udelay, CountedPasses,
                         ::testing::Values(std::make_pair("udelay", 10u),
                                           std::make_pair("udelay", 500u)));

// ---- the limit

struct Limit {
    const char *name;
    std::function<uint64_t(uint64_t lines)> limit; // from the lines of the whole trace
    bool cut;
};

void PrintTo(const Limit &l, std::ostream *os) {
    *os << l.name;
}

class TraceLimit : public ExecTraceOfImage, public ::testing::WithParamInterface<Limit> {};

TEST_P(TraceLimit, EndsWithALineThatSaysItWasCut) {
    const Trace whole = parse(trace("udelay", {10}).text);
    const uint64_t limit = GetParam().limit(whole.lines.size());
    const Traced r = trace("udelay", {10}, true, limit);
    EXPECT_TRUE(r.result.passed()) << "the run goes on: " << r.result.verdict.text;
    const Trace t = parse(r.text);
    const std::vector<std::string> lines = test::splitLines(r.text);
    if (GetParam().cut) {
        ASSERT_EQ(t.lines.size(), limit);
        ASSERT_FALSE(lines.empty());
        EXPECT_TRUE(contains(lines.back(), "# cut")) << lines.back();
        EXPECT_TRUE(contains(lines.back(), "after " + std::to_string(limit) + " lines"))
            << lines.back();
        for (size_t i = 0; i < limit; ++i)
            EXPECT_EQ(t.lines[i].pc, whole.lines[i].pc) << i;
    } else {
        EXPECT_EQ(t.lines.size(), whole.lines.size());
        EXPECT_FALSE(contains(r.text, "# cut"));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Lines, TraceLimit,
    ::testing::Values(
        Limit{.name = "none", .limit = [](uint64_t) -> uint64_t { return 0; }, .cut = true},
        Limit{.name = "one", .limit = [](uint64_t) -> uint64_t { return 1; }, .cut = true},
        Limit{.name = "all but the last", .limit = [](uint64_t n) { return n - 1; }, .cut = true},
        Limit{.name = "exactly all", .limit = [](uint64_t n) { return n; }, .cut = false}));

// ---- the disassembler

struct Decoding {
    const char *name;
    std::vector<uint8_t> bytes;
    bool thumb;
    uint32_t addr;
    uint32_t size;
    const char *text;
};

void PrintTo(const Decoding &d, std::ostream *os) {
    *os << d.name;
}

class Disassembly : public ::testing::TestWithParam<Decoding> {};

TEST_P(Disassembly, DecodesBigEndianArmAndThumb) {
    static const sim::Disassembler d;
    const Decoding &p = GetParam();
    sim::Instruction i = d.decode(p.addr, p.bytes.data(), p.bytes.size(), p.thumb);
    EXPECT_EQ(i.size, p.size);
    EXPECT_EQ(i.text, p.text);
}

INSTANTIATE_TEST_SUITE_P(Instructions, Disassembly,
                         ::testing::Values(Decoding{.name = "thumb_load",
                                                    .bytes = {0x68, 0x1A, 0x42, 0x90},
                                                    .thumb = true,
                                                    .addr = 0xFFF0031A,
                                                    .size = 2,
                                                    .text = "ldr r2, [r3]"},
                                           Decoding{.name = "thumb_branch_back",
                                                    .bytes = {0xD8, 0xFC},
                                                    .thumb = true,
                                                    .addr = 0xFFF0031E,
                                                    .size = 2,
                                                    .text = "bhi #0xfff0031a"},
                                           Decoding{.name = "thumb_bl_pair",
                                                    .bytes = {0xF0, 0x00, 0xF8, 0x15},
                                                    .thumb = true,
                                                    .addr = 0xFFF00306,
                                                    .size = 4,
                                                    .text = "bl #0xfff00334"},
                                           Decoding{.name = "thumb_bl_prefix_alone",
                                                    .bytes = {0xF0, 0x00},
                                                    .thumb = true,
                                                    .addr = 0xFFF00306,
                                                    .size = 2,
                                                    .text = "(undefined)"},
                                           Decoding{.name = "thumb_semihosting_trap",
                                                    .bytes = {0xDF, 0xAB},
                                                    .thumb = true,
                                                    .addr = 0xFFF00C00,
                                                    .size = 2,
                                                    .text = "svc #0xab"},
                                           Decoding{.name = "thumb_halfword_before_a_wide_one",
                                                    .bytes = {0x46, 0xC0, 0xF0, 0x00},
                                                    .thumb = true,
                                                    .addr = 0,
                                                    .size = 2,
                                                    .text = "mov r8, r8"},
                                           Decoding{.name = "arm_load_pc",
                                                    .bytes = {0xE5, 0x9F, 0xF0, 0x18},
                                                    .thumb = false,
                                                    .addr = 0xFFF00000,
                                                    .size = 4,
                                                    .text = "ldr pc, [pc, #0x18]"},
                                           Decoding{.name = "arm_branch_to_itself",
                                                    .bytes = {0xEA, 0xFF, 0xFF, 0xFE},
                                                    .thumb = false,
                                                    .addr = 0xFFF00040,
                                                    .size = 4,
                                                    .text = "b #0xfff00040"},
                                           Decoding{.name = "arm_undefined",
                                                    .bytes = {0xE7, 0xF0, 0x00, 0xF0},
                                                    .thumb = false,
                                                    .addr = 0,
                                                    .size = 4,
                                                    .text = "udf #0"},
                                           Decoding{.name = "arm_too_short",
                                                    .bytes = {0xE5, 0x9F},
                                                    .thumb = false,
                                                    .addr = 0,
                                                    .size = 0,
                                                    .text = "(not in memory)"}),
                         [](const ::testing::TestParamInfo<Decoding> &i) {
                             return std::string(i.param.name);
                         });

TEST(InstructionBytes, ThumbByHalfwordsArmAsOneWord) {
    const uint8_t b[] = {0xF0, 0x00, 0xF8, 0x15};
    EXPECT_EQ(sim::instructionBytes(b, 2, true), "f000");
    EXPECT_EQ(sim::instructionBytes(b, 4, true), "f000 f815");
    EXPECT_EQ(sim::instructionBytes(b, 4, false), "f000f815");
    EXPECT_EQ(sim::instructionSize(b, true), 4u);
    EXPECT_EQ(sim::instructionSize(b + 2, true), 2u);
    EXPECT_EQ(sim::instructionSize(b + 2, false), 4u);
}

} // namespace
