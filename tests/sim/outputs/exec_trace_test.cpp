// The instruction trace: each line's cycle, PC, function+offset, state, bytes and disassembly
// against the image, the polling loop of udelay as its instructions, counted idle passes as one
// line that stands for exactly the instructions emulation would have run, and the cut at the
// limit.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <regex>
#include <sstream>

#include "code_outputs_support.h"
#include "image/disassembler.h"
#include "output_run.h"
#include "outputs/exec_trace.h"
#include "param_name.h"
#include "sim_support.h"
#include "text.h"

namespace {

using simtest::contains;

// One parsed line of the trace in either of its two shapes, told apart by idle. An instruction
// fills bytes and text and leaves the last four fields at their defaults; a line of counted passes
// fills those and leaves bytes and text empty. The order of the members matters, since parse
// builds the struct by position.
struct TraceLine {
    uint64_t cycle;
    uint32_t pc;
    std::string where; // function+offset
    bool thumb;
    bool idle;
    std::string bytes, text;                           // an instruction
    // The cycles form a half-open range: endCycle is one past the last counted cycle, although the
    // trace prints that last cycle itself.
    uint64_t passes = 0, firstCycle = 0, endCycle = 0; // counted passes
    // The addresses of one pass in the order the line lists them, so entry 0 is expected to equal
    // pc.
    std::vector<uint32_t> pcs = {};
};

// The two kinds of line are kept apart so that lines.size() counts trace entries alone. The header
// and the cut line both land in comments and never shift an index into lines.
struct Trace {
    std::vector<TraceLine> lines;
    std::vector<std::string> comments; // lines that start with '#'
};

// Tries the instruction pattern first and the idle pattern second. The two cannot both match,
// because the bytes column must start with hex digits and "idle" does not. A line that fits
// neither is reported as a test failure and dropped, and parsing goes on, so the caller still gets
// the rest.
Trace parse(const std::string &text) {
    // The order of the byte alternatives matters. For "f000 f815   bl ...", trying the lone
    // halfword first would accept "f000" and let the text column swallow "f815   bl ...". The
    // location is \S+, so a name with a space in it does not parse.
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
            // The groups here are numbered differently from the instruction pattern: 5 is the
            // number of passes, 6 the instructions in a pass, 7 the address list, and 8 and 9 the
            // first and last cycle.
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
            // The line states the length of the loop twice, as a number and as a list, and the two
            // have to agree. This is an EXPECT because the fatal ASSERT forms cannot be used in a
            // function that returns a value.
            EXPECT_EQ(line.pcs.size(), std::stoull(m[6])) << l;
            line.firstCycle = std::stoull(m[8]);
            // Turns the inclusive last cycle into an exclusive end. Four passes of three
            // instructions from cycle 100 print as "100 to 111" and give endCycle 112, so the
            // difference is the 12 instructions.
            line.endCycle = std::stoull(m[9]) + 1;
            t.lines.push_back(line);
        } else {
            ADD_FAILURE() << "not a trace line: \"" << l << "\"";
        }
    }
    return t;
}

// The text is a copy taken after the run, so it outlives the stream, the trace and the simulator
// that made it.
struct Traced {
    std::string text;
    sim::RunResult result;
};

// Runs one call on the boot image with a trace attached, or the whole boot when function is null,
// in which case args is not used. With skipIdle false polling loops are emulated pass by pass,
// which gives the reference that counted passes are compared with.
Traced trace(const char *function, std::vector<uint32_t> args, bool skipIdle = true,
             uint64_t limit = sim::ExecTrace::DEFAULT_LIMIT) {
    std::ostringstream out;
    sim::ExecTrace t(out, *simtest::bootImage(), limit);
    sim::SimConfig c;
    c.skipIdlePolls = skipIdle;
    // The configuration holds a bare pointer to the trace, so t is declared before the simulator
    // and destroyed after it.
    c.observers.push_back(&t);
    sim::Simulator s(*simtest::bootImage(), c);
    Traced r;
    r.result = function ? s.call(function, args) : s.boot();
    r.text = out.str();
    return r;
}

// Each instruction the trace stands for, counted passes spelled out: (cycle, pc).
std::vector<std::pair<uint64_t, uint32_t>> instructions(const Trace &t) {
    // Expanding the idle lines makes a counted and an emulated trace comparable entry by entry.
    // Two passes of {a, b, c} at cycle 100 become (100, a), (101, b), (102, c), (103, a), (104,
    // b), (105, c).
    std::vector<std::pair<uint64_t, uint32_t>> out;
    for (const TraceLine &l : t.lines) {
        if (!l.idle) {
            out.emplace_back(l.cycle, l.pc);
            continue;
        }
        // The counter runs on from one pass to the next and is not reset, as every instruction
        // takes one cycle in the trace.
        uint64_t cycle = l.cycle;
        for (uint64_t p = 0; p < l.passes; ++p)
            for (uint32_t pc : l.pcs)
                out.emplace_back(cycle++, pc);
    }
    return out;
}

// A fatal failure in SetUp keeps the test body from running, so the tests can dereference
// bootImage() without checking it again.
class ExecTraceOfImage : public ::testing::Test {
  protected:
    void SetUp() override { ASSERT_NE(simtest::bootImage(), nullptr); }
};

// Checks the loop from two sides: the idle lines say which addresses a pass covers, and the
// ordinary lines of the same run supply the disassembly for those addresses.
TEST_F(ExecTraceOfImage, UdelaysPollingLoopIsItsThreeInstructionsInsideTheFunction) {
    const Traced r = trace("udelay", {10});
    ASSERT_TRUE(r.result.passed()) << r.result.verdict.text;
    const Trace t = parse(r.text);
    const auto udelay = outtest::functionRange(*simtest::bootImage(), "udelay");
    ASSERT_TRUE(udelay);

    // These pointers go into t.lines, which is const and lives to the end of the test, so they and
    // the reference to the first loop stay valid.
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
        // The cycles have to be filled exactly by whole passes, one cycle for each instruction:
        // with three instructions, 40 passes must span 120 cycles.
        EXPECT_EQ(l->passes * loop.size(), l->endCycle - l->firstCycle);
        EXPECT_EQ(l->pc, loop.front());
    }

    // The loop's instructions as emulated before the passes were counted: a load, a compare
    // and a conditional branch back to the load.
    std::map<uint32_t, std::string> text;
    // An address that was emulated several times keeps its last text. Idle lines are left out
    // because they carry no disassembly.
    for (const TraceLine &l : t.lines)
        if (!l.idle)
            text[l.pc] = l.text;
    std::map<std::string, uint32_t> byMnemonic;
    for (uint32_t pc : loop) {
        EXPECT_GE(pc, udelay->start);
        EXPECT_LT(pc, udelay->end);
        // A pass can be counted only after the loop has been seen running, so each of its
        // addresses should also have an ordinary line. Without this check, text[pc] would quietly
        // insert an empty string and the mnemonic checks would fail with less to go on.
        ASSERT_EQ(text.count(pc), 1u) << chip::hex(pc) << " never emulated";
        // The mnemonic is what stands before the first space, "ldr" for "ldr r2, [r3]". Two
        // instructions with the same mnemonic would share one key, which the size check below
        // would catch.
        byMnemonic[text[pc].substr(0, text[pc].find(' '))] = pc;
    }
    ASSERT_EQ(byMnemonic.size(), 3u);
    ASSERT_EQ(byMnemonic.count("ldr"), 1u);
    ASSERT_EQ(byMnemonic.count("cmp"), 1u);
    ASSERT_EQ(byMnemonic.count("bhi"), 1u);
    // The branch target is compared as text, so the load's address is formatted as the
    // disassembler prints it, in lower-case hex without padding. That proves the branch closes the
    // loop at the load and does not merely lie inside the function.
    EXPECT_EQ(
        text[byMnemonic["bhi"]], "bhi #0x" + [&] {
            char buf[16];
            std::snprintf(buf, sizeof buf, "%x", byMnemonic["ldr"]);
            return std::string(buf);
        }());
    // The load is the pass's last instruction: the passes end at a timer read.
    EXPECT_EQ(loop.back(), byMnemonic["ldr"]);
}

// Compares with the bytes of the image and not with memory during the run, so it holds just for
// code that is not rewritten. The rewrites program further down covers code that changes.
TEST_F(ExecTraceOfImage, EachLineAgreesWithTheImage) {
    const sim::ElfImage &image = *simtest::bootImage();
    for (const char *run : {"boot", "udelay"}) {
        const Traced r = std::string(run) == "boot" ? trace(nullptr, {}) : trace("udelay", {10});
        ASSERT_TRUE(r.result.passed()) << r.result.verdict.text;
        const Trace t = parse(r.text);
        ASSERT_FALSE(t.lines.empty());
        // Follows the cycle column as an unbroken chain from 0. A missing, doubled or misplaced
        // line breaks it at that line, and the comparison with result.cycles after the loop
        // catches lines missing at the end.
        uint64_t expectedCycle = 0;
        for (const TraceLine &l : t.lines) {
            EXPECT_EQ(l.cycle, expectedCycle) << run << " " << chip::hex(l.pc);
            // An ordinary line moves the chain on by one cycle, an idle line by its whole range:
            // passes that cover cycles 100 to 111 make the next line start at 112.
            expectedCycle = l.idle ? l.endCycle : l.cycle + 1;
            if (l.idle)
                continue;
            // The bytes as the image holds them, in memory order.
            const uint32_t size = l.bytes.size() == 4 ? 2 : 4;
            // The size comes from the length of the printed bytes: "46c0" has 4 characters and
            // stands for 2 bytes, while "f000 f815" with 9 and "e59ff018" with 8 both stand for 4.
            auto bytes = outtest::imageBytes(image, l.pc, size);
            ASSERT_TRUE(bytes) << chip::hex(l.pc);
            EXPECT_EQ(sim::instructionBytes(bytes->data(), size, l.thumb), l.bytes)
                << chip::hex(l.pc);
            // The function and offset, and the state the function is entered in.
            const size_t plus = l.where.rfind("+0x");
            // Searching from the right finds the offset even if the name itself contains "+0x".
            // Without a match, the substr calls below would work on npos.
            ASSERT_NE(plus, std::string::npos) << l.where;
            auto fn = outtest::functionRange(image, l.where.substr(0, plus));
            ASSERT_TRUE(fn) << l.where;
            EXPECT_GE(l.pc, fn->start);
            EXPECT_LT(l.pc, fn->end);
            // Skipping the plus sign leaves the offset with its prefix, such as "0x1a", which is
            // the form chip::hex gives with a minimum of one digit.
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
    // In ARM state pc reads as the instruction's address plus 8, so this loads the word at
    // 0xFFF00000 + 8 + 0x18 = 0xFFF00020. The text shows the operand as encoded and not that
    // address.
    EXPECT_EQ(first.text, "ldr pc, [pc, #0x18]");
}

// The base already is a GoogleTest fixture, so the parameter is added through WithParamInterface.
// TestWithParam would bring in a second Test base.
class CountedPasses : public ExecTraceOfImage,
                      public ::testing::WithParamInterface<std::pair<const char *, uint32_t>> {};

// Runs the same call twice, once with passes counted and once with every pass emulated, and
// expects the same sequence of cycle and address pairs after expansion.
TEST_P(CountedPasses, StandForTheInstructionsThatEmulationRuns) {
    const Traced counted = trace(GetParam().first, {GetParam().second}, true);
    const Traced emulated = trace(GetParam().first, {GetParam().second}, false);
    // Guards against an empty comparison: if no pass was skipped, both traces would be alike for
    // the wrong reason.
    ASSERT_GT(counted.result.skippedPasses, 0u);
    const Trace c = parse(counted.text), e = parse(emulated.text);
    EXPECT_LT(c.lines.size(), e.lines.size());
    for (const TraceLine &l : e.lines)
        EXPECT_FALSE(l.idle);
    EXPECT_EQ(instructions(c), instructions(e));
}

INSTANTIATE_TEST_SUITE_P(Udelay, CountedPasses,
                         ::testing::Values(std::make_pair("udelay", 10u),
                                           std::make_pair("udelay", 500u)),
                         test::PrintedName());

// ---- the limit

struct Limit {
    const char *name;
    // A function and not a number, because the interesting limits lie next to the length of the
    // full trace, which is known only once it has run.
    std::function<uint64_t(uint64_t lines)> limit; // from the lines of the whole trace
    bool cut;
};

// GoogleTest finds this through the argument's namespace and uses it to print the parameter. A
// struct with a std::function in it would otherwise be shown as raw bytes.
void PrintTo(const Limit &l, std::ostream *os) {
    *os << l.name;
}

class TraceLimit : public ExecTraceOfImage, public ::testing::WithParamInterface<Limit> {};

// Measures the uncut trace first, derives the limit from it and runs the same call again. The
// limit counts printed lines, so an idle line uses up one however many instructions it stands for.
TEST_P(TraceLimit, EndsWithALineThatSaysItWasCut) {
    const Trace whole = parse(trace("udelay", {10}).text);
    const uint64_t limit = GetParam().limit(whole.lines.size());
    const Traced r = trace("udelay", {10}, true, limit);
    EXPECT_TRUE(r.result.passed()) << "the run goes on: " << r.result.verdict.text;
    const Trace t = parse(r.text);
    const std::vector<std::string> lines = test::splitLines(r.text);
    if (GetParam().cut) {
        // The cut line starts with '#' and so is not in t.lines: with a limit of 1 the output
        // still has one entry here, with the cut line after it.
        ASSERT_EQ(t.lines.size(), limit);
        ASSERT_FALSE(lines.empty());
        EXPECT_TRUE(contains(lines.back(), "# cut")) << lines.back();
        EXPECT_TRUE(contains(lines.back(), "after " + std::to_string(limit) + " lines"))
            << lines.back();
        // What was kept must be the beginning of the full trace, not merely the right number of
        // lines.
        for (size_t i = 0; i < limit; ++i)
            EXPECT_EQ(t.lines[i].pc, whole.lines[i].pc) << i;
    } else {
        EXPECT_EQ(t.lines.size(), whole.lines.size());
        EXPECT_FALSE(contains(r.text, "# cut"));
    }
}

// The values sit on both sides of the boundary. With n lines a limit of n - 1 cuts and a limit of
// n does not, so the trace is cut when a line fails to fit and not when the limit is merely
// reached.
INSTANTIATE_TEST_SUITE_P(
    Lines, TraceLimit,
    ::testing::Values(
        Limit{.name = "none", .limit = [](uint64_t) -> uint64_t { return 0; }, .cut = true},
        Limit{.name = "one", .limit = [](uint64_t) -> uint64_t { return 1; }, .cut = true},
        Limit{.name = "all but the last", .limit = [](uint64_t n) { return n - 1; }, .cut = true},
        Limit{.name = "exactly all", .limit = [](uint64_t n) { return n; }, .cut = false}),
    test::PrintedName());

// ---- small programs that try the trace: code rewritten as it runs, one word in both states,
// the last halfword of memory, polling loops in either state, long names and the bounds

// A call of the rewrites program, its symbols renamed first (name in the image -> new name).
Traced traceProgram(const std::string &function, std::vector<uint32_t> args,
                    sim::ExecTraceLimits limits = {},
                    const std::map<std::string, std::string> &renames = {}) {
    // A local copy, so that renaming symbols does not reach the other tests. The renaming has to
    // come before the trace and the simulator are built from it, and function must then be the new
    // name.
    sim::ElfImage image = simtest::program("rewrites");
    for (sim::Symbol &sym : image.symbols)
        if (renames.count(sym.name))
            sym.name = renames.at(sym.name);
    std::ostringstream out;
    sim::ExecTrace t(out, image, limits);
    sim::SimConfig c;
    // skipIdlePolls is left at its default here, and the tests of the wait loops rely on that
    // default counting passes.
    c.observers.push_back(&t);
    sim::Simulator s(image, c);
    Traced r;
    r.result = s.call(function, args);
    r.text = out.str();
    return r;
}

// Looks the name up in the program as loaded, so a test that renames a symbol must ask for the old
// name. An unknown name is recorded as a failure and gives 0, which lets the call stand inside an
// expression.
uint32_t symbolAddress(const std::string &name) {
    const auto fn = outtest::functionRange(simtest::program("rewrites"), name);
    EXPECT_TRUE(fn) << name;
    return fn ? fn->start : 0;
}

// One expected line, where it runs: its offset in the function, its state, bytes and text; a
// branch's target as an offset in the function.
struct Shown {
    uint32_t offset;
    bool thumb;
    std::string bytes, text;
    // With -1 the text is compared as it stands. Otherwise text ends in "0x" and the test appends
    // the address start + target, so the table need not know where the function was linked.
    int target = -1;
};

struct Ran {
    const char *name;
    const char *function;
    std::vector<uint32_t> args;
    // The lines of this function, or of this address when it has no symbol.
    const char *in;
    // Read only when in is null; the rows that name a function put 0 here.
    uint32_t at;
    std::vector<Shown> lines;
    uint32_t r0; // what the call returned: what ran
};

void PrintTo(const Ran &r, std::ostream *os) {
    *os << r.name;
}

class BytesThatRan : public ::testing::TestWithParam<Ran> {};

// Checks the trace against two things: the expected lines, and r0, which depends on the
// instructions that really ran. A trace that showed stale code would match r0 but not the lines.
TEST_P(BytesThatRan, AreTheBytesShown) {
    const Ran &p = GetParam();
    const Traced r = traceProgram(p.function, p.args);
    ASSERT_TRUE(r.result.passed()) << r.result.verdict.text;
    EXPECT_EQ(r.result.r0, p.r0) << "what ran";
    const uint32_t start = p.in ? symbolAddress(p.in) : p.at;
    std::vector<const TraceLine *> seen;
    const Trace t = parse(r.text);
    // The window is 16 bytes from the start, wide enough for the largest offset in the table, 10.
    // Code that runs just behind a shorter function would also be picked up and upset the count
    // below.
    for (const TraceLine &l : t.lines)
        if (!l.idle && l.pc >= start && l.pc < start + 16)
            seen.push_back(&l);
    // Fatal, because the loop below uses the same index for both lists.
    ASSERT_EQ(seen.size(), p.lines.size()) << r.text;
    for (size_t i = 0; i < seen.size(); ++i) {
        const Shown &e = p.lines[i];
        std::string text = e.text;
        if (e.target >= 0) {
            char buf[16];
            std::snprintf(buf, sizeof buf, "%x", start + static_cast<uint32_t>(e.target));
            text += buf;
        }
        EXPECT_EQ(seen[i]->pc, start + e.offset) << i;
        EXPECT_EQ(seen[i]->thumb, e.thumb) << i;
        EXPECT_EQ(seen[i]->bytes, e.bytes) << i;
        EXPECT_EQ(seen[i]->text, text) << i;
        // An address without a symbol has no function name to compare, so its location column is
        // not checked.
        if (p.in) {
            EXPECT_EQ(seen[i]->where, std::string(p.in) + "+" + chip::hex(e.offset, 1)) << i;
        }
    }
}

// The same address has to be decoded afresh when its bytes or the state change. In the patched
// rows, 6 is 1 + 2 + 3, the three immediates shown. In twoStates the word 46c0e002 is one ARM
// store but two Thumb instructions; the second is a branch at offset 2 that goes to 2 + 4 + 2 * 2
// = 10.
INSTANTIATE_TEST_SUITE_P(Rewrites, BytesThatRan,
                         ::testing::Values(Ran{"arm_rewritten_before_each_call",
                                               "armPatchEach",
                                               {3},
                                               "armPatched",
                                               0,
                                               {{0, false, "e3a01001", "mov r1, #1"},
                                                {4, false, "e12fff1e", "bx lr"},
                                                {0, false, "e3a01002", "mov r1, #2"},
                                                {4, false, "e12fff1e", "bx lr"},
                                                {0, false, "e3a01003", "mov r1, #3"},
                                                {4, false, "e12fff1e", "bx lr"}},
                                               6},
                                           Ran{"thumb_rewritten_before_each_call",
                                               "thumbPatchEach",
                                               {3},
                                               "thumbPatched",
                                               0,
                                               {{0, true, "2101", "movs r1, #1"},
                                                {2, true, "4770", "bx lr"},
                                                {0, true, "2102", "movs r1, #2"},
                                                {2, true, "4770", "bx lr"},
                                                {0, true, "2103", "movs r1, #3"},
                                                {2, true, "4770", "bx lr"}},
                                               6},
                                           Ran{"one_word_in_both_states",
                                               "bothStates",
                                               {},
                                               "twoStates",
                                               0,
                                               {{0, false, "46c0e002", "strbmi lr, [r0], r2"},
                                                {4, false, "e12fff1e", "bx lr"},
                                                {0, true, "46c0", "mov r8, r8"},
                                                {2, true, "e002", "b #0x", 10},
                                                {10, true, "4770", "bx lr"}},
                                               2},
                                           Ran{"thumb_in_the_last_halfword",
                                               "lastHalfword",
                                               {},
                                               nullptr,
                                               0xFFF0FFFE,
                                               {{0, true, "4770", "bx lr"}},
                                               1}),
                         [](const ::testing::TestParamInfo<Ran> &i) {
                             // GoogleTest accepts only letters, digits and underscores in such a
                             // name, which is why the rows are named with underscores.
                             return std::string(i.param.name);
                         });

// The instruction a store replaced further on in a straight-line stretch, in its page or the
// next: the new one, as it ran.
struct Replaced {
    const char *name;
    const char *function;
    std::vector<uint32_t> args;
    std::vector<std::string> texts; // of the rewritten instruction, pass by pass
    uint32_t r0;                    // what the call returned: what ran
};

void PrintTo(const Replaced &r, std::ostream *os) {
    *os << r.name;
}

class ReplacedInStretch : public ::testing::TestWithParam<Replaced> {};

TEST_P(ReplacedInStretch, ShowsWhatRan) {
    const Replaced &p = GetParam();
    const Traced r = traceProgram(p.function, p.args);
    ASSERT_TRUE(r.result.passed()) << r.result.verdict.text;
    std::vector<std::string> texts;
    // Picks out the rewritten instruction by its text and not by its address, so the called
    // functions must hold no other "mov r1, #" that runs. The comparison with 0 makes rfind a test
    // for a prefix.
    for (const TraceLine &l : parse(r.text).lines)
        if (l.text.rfind("mov r1, #", 0) == 0)
            texts.push_back(l.text);
    EXPECT_EQ(texts, p.texts) << r.text;
    EXPECT_EQ(r.result.r0, p.r0) << "what ran";
}

// The expected r0 is again the sum of the immediates shown: 1 + 2 + 3 = 6 for three passes, and 0
// + 7 = 7 where the old instruction runs once before the new one. Showing the old text twice would
// fail on texts even though r0 is right.
INSTANTIATE_TEST_SUITE_P(
    Rewrites, ReplacedInStretch,
    ::testing::Values(
        Replaced{"same_stretch", "patchAhead", {3}, {"mov r1, #1", "mov r1, #2", "mov r1, #3"}, 6},
        Replaced{"next_page", "patchNextPage", {}, {"mov r1, #0", "mov r1, #7"}, 7},
        Replaced{"later_on_the_next_page", "patchOnNextPage", {}, {"mov r1, #0", "mov r1, #7"}, 7}),
    [](const ::testing::TestParamInfo<Replaced> &i) { return std::string(i.param.name); });

// Counted passes of a polling loop are in the state the loop runs in.
class IdleLine : public ::testing::TestWithParam<std::pair<const char *, bool>> {};

// The state is checked on every line of the run, emulated or counted, while the location is
// checked on the counted lines against the first address of the pass.
TEST_P(IdleLine, NamesTheLoopsState) {
    const Traced r = traceProgram(GetParam().first, {3});
    ASSERT_TRUE(r.result.passed()) << r.result.verdict.text;
    // If nothing was skipped there would be no idle line to look at, and the run would say nothing
    // about counted passes.
    ASSERT_GT(r.result.skippedPasses, 0u);
    const uint32_t start = symbolAddress(GetParam().first);
    size_t idle = 0;
    for (const TraceLine &l : parse(r.text).lines) {
        EXPECT_EQ(l.thumb, GetParam().second) << chip::hex(l.pc);
        if (!l.idle)
            continue;
        ++idle;
        EXPECT_EQ(l.where, std::string(GetParam().first) + "+" + chip::hex(l.pc - start, 1));
    }
    // The call waits for 3 ticks, and the passes of each tick are expected to be gathered into one
    // line.
    EXPECT_EQ(idle, 3u) << "a line for each tick's passes";
}

INSTANTIATE_TEST_SUITE_P(Waits, IdleLine,
                         ::testing::Values(std::make_pair("armWait", false),
                                           std::make_pair("thumbWait", true)),
                         test::PrintedName());

// The first line of armWait when its name is `function`: the location column written out, with
// the spaces after it.
struct Column {
    const char *name;
    std::string function;
    std::string column;
};

void PrintTo(const Column &c, std::ostream *os) {
    *os << c.name;
}

class LocationColumn : public ::testing::TestWithParam<Column> {};

// Compares the raw line and does not use parse, because a shortened name such as "...(300 bytes)"
// contains a space that parse's location pattern rejects.
TEST_P(LocationColumn, KeepsTheSeparator) {
    const Column &p = GetParam();
    // The call uses the new name, whereas the expected address below is looked up as armWait in
    // the program that was not renamed.
    const Traced r = traceProgram(p.function, {1}, {}, {{"armWait", p.function}});
    ASSERT_TRUE(r.result.passed()) << r.result.verdict.text;
    const std::vector<std::string> lines = test::splitLines(r.text);
    ASSERT_GE(lines.size(), 2u);
    // Index 0 is the header. A location of up to 23 characters is filled to 26 with spaces (22 +
    // 4, 23 + 3); from 24 on, three spaces follow whatever the length (24 + 3, 25 + 3), so a long
    // name never runs into the state letter.
    EXPECT_EQ(lines[1], "         0  " + chip::hex(symbolAddress("armWait")) + "  " + p.column +
                            "A      e59f1020   ldr r1, [pc, #0x20]");
}

// "NAME+0x0" against the column of 24 characters.
INSTANTIATE_TEST_SUITE_P(
    Names, LocationColumn,
    ::testing::Values(Column{"narrower", std::string(18, 'w'), std::string(18, 'w') + "+0x0    "},
                      Column{"one_short", std::string(19, 'w'), std::string(19, 'w') + "+0x0   "},
                      Column{"as_wide", std::string(20, 'w'), std::string(20, 'w') + "+0x0   "},
                      Column{"wider", std::string(21, 'w'), std::string(21, 'w') + "+0x0   "},
                      Column{"cut", std::string(300, 'w'),
                             std::string(256, 'w') + "...(300 bytes)+0x0   "}),
    [](const ::testing::TestParamInfo<Column> &i) { return std::string(i.param.name); });

// The trace of a loop in a function with a 128 KiB name, under bounds of lines and bytes. In
// the cut line and the note, {kept} stands for the bytes of the lines kept and {limit} for the
// limit of bytes.
struct Bound {
    // One pair of limits with the output it must give. The byte limits are computed from the uncut
    // lines, since their lengths depend on how the long name is shortened.
    const char *name;
    // From the lines of the whole trace (header first): the limits.
    std::function<sim::ExecTraceLimits(const std::vector<std::string> &)> limits;
    // Leaves out the header, so the output has 1 + kept lines, and one more when it was cut.
    size_t kept;      // instruction lines kept
    std::string cut;  // the cut line, "" when whole
    std::string note; // the cut note
};

void PrintTo(const Bound &b, std::ostream *os) {
    *os << b.name;
}

class TraceBound : public ::testing::TestWithParam<Bound> {};

// The size of the first n lines as written, with one byte added for each newline that splitLines
// took away. Counting starts at the header, so n = 5 means the header and four instructions.
uint64_t bytesOf(const std::vector<std::string> &lines, size_t n) {
    uint64_t b = 0;
    for (size_t i = 0; i < n; ++i)
        b += lines[i].size() + 1;
    return b;
}

// Replaces every occurrence of both markers. The inner loop ends because a decimal number never
// contains a marker.
std::string filledIn(std::string text, uint64_t kept, uint64_t limit) {
    for (auto [key, value] : {std::make_pair(std::string("{kept}"), kept),
                              std::make_pair(std::string("{limit}"), limit)})
        for (size_t at; (at = text.find(key)) != std::string::npos;)
            text.replace(at, key.size(), std::to_string(value));
    return text;
}

// Builds its own trace and simulator and does not call traceProgram, because it has to ask the
// trace for cutNote() and bytes() after the run.
TEST_P(TraceBound, CutsAtTheFirstLineThatDoesNotFit) {
    const Traced whole = traceProgram("longNamedLoop", {3});
    const std::vector<std::string> all = test::splitLines(whole.text);
    ASSERT_EQ(all.size(), 11u) << whole.text; // the header and ten instructions
    // The name alone has 128 KiB, so a line below 340 characters shows that the trace shortens it
    // and that a long symbol cannot blow up the output.
    for (const std::string &l : all)
        EXPECT_LT(l.size(), 340u) << "a name costs at most its bound";

    const sim::ExecTraceLimits limits = GetParam().limits(all);
    std::ostringstream out;
    sim::ExecTrace t(out, simtest::program("rewrites"), limits);
    sim::SimConfig c;
    c.observers.push_back(&t);
    sim::Simulator s(simtest::program("rewrites"), c);
    const sim::RunResult r = s.call("longNamedLoop", {3});
    EXPECT_TRUE(r.passed()) << "the run goes on: " << r.verdict.text;
    const std::vector<std::string> lines = test::splitLines(out.str());
    const size_t kept = GetParam().kept;
    const bool cut = !GetParam().cut.empty();
    ASSERT_EQ(lines.size(), 1 + kept + (cut ? 1 : 0)) << out.str();
    // Runs up to and including kept, because entry 0 is the header.
    for (size_t i = 0; i <= kept; ++i)
        EXPECT_EQ(lines[i], all[i]) << i;
    // The header counts towards the bytes but the cut line does not. Since the cut line comes on
    // top, the file can end up longer than the byte limit.
    const uint64_t keptBytes = bytesOf(all, 1 + kept);
    if (cut) {
        EXPECT_EQ(lines.back(), filledIn(GetParam().cut, keptBytes, limits.bytes));
    }
    EXPECT_EQ(t.cutNote(), filledIn(GetParam().note, keptBytes, limits.bytes));
    EXPECT_EQ(t.bytes(), keptBytes);
}

// In this trace each instruction takes one line and one cycle from 0, so the first line left out
// is at cycle kept, and 10 - kept lines are missing: 4 kept gives "6 more from cycle 4".
INSTANTIATE_TEST_SUITE_P(
    LongName, TraceBound,
    ::testing::Values(
        Bound{"whole", [](const auto &) { return sim::ExecTraceLimits{}; }, 10, "", ""},
        Bound{"five_lines",
              [](const auto &) {
                  // The largest byte limit rules out a cut by size, so the line limit alone
                  // decides. The rows below do the reverse with 100 lines, far above the ten there
                  // are.
                  return sim::ExecTraceLimits{5, UINT64_MAX};
              },
              5, "# cut: the trace stops after 5 lines (the limit), at cycle 5; the run went on",
              "the instruction trace holds the run's first 5 lines (its limit of 5 lines); 5 "
              "more from cycle 5 on are left out"},
        Bound{"bytes_of_all_lines_exactly",
              [](const auto &all) {
                  // Exactly the size of the header and ten instructions: a line that ends right on
                  // the limit still fits.
                  return sim::ExecTraceLimits{100, bytesOf(all, 11)};
              },
              10, "", ""},
        Bound{"bytes_of_four_lines_exactly",
              [](const auto &all) {
                  return sim::ExecTraceLimits{100, bytesOf(all, 5)};
              },
              4,
              "# cut: the trace stops after 4 lines, {kept} bytes (the limit of {limit} bytes), "
              "at cycle 4; the run went on",
              "the instruction trace holds the run's first 4 lines (its limit of {limit} bytes); "
              "6 more from cycle 4 on are left out"},
        Bound{"one_byte_short_of_four_lines",
              [](const auto &all) {
                  // One byte less than the row above drops the whole fourth line. Lines are never
                  // written in part, so the kept bytes fall below the limit and the two numbers in
                  // the cut line differ.
                  return sim::ExecTraceLimits{100, bytesOf(all, 5) - 1};
              },
              3,
              "# cut: the trace stops after 3 lines, {kept} bytes (the limit of {limit} bytes), "
              "at cycle 3; the run went on",
              "the instruction trace holds the run's first 3 lines (its limit of {limit} bytes); "
              "7 more from cycle 3 on are left out"},
        Bound{"bytes_for_the_header_alone",
              [](const auto &all) {
                  return sim::ExecTraceLimits{100, bytesOf(all, 1)};
              },
              0,
              "# cut: the trace stops after 0 lines, {kept} bytes (the limit of {limit} bytes), "
              "at cycle 0; the run went on",
              "the instruction trace holds the run's first 0 lines (its limit of {limit} bytes); "
              "10 more from cycle 0 on are left out"}),
    [](const ::testing::TestParamInfo<Bound> &i) { return std::string(i.param.name); });

// Follows the cut through the command line: the same note must reach the warning on the error
// stream and the report on standard output, while the exit status stays 0.
TEST(ExecTraceRun, SaysWhereItWasCut) {
    simtest::OutputRun run({"call", "--exec-trace", "@trace", "--exec-trace-limit", "5",
                            simtest::programPath("rewrites"), "longNamedLoop", "3"});
    const simtest::Command &c = run.command();
    EXPECT_EQ(c.status, 0) << "the verdict stands: " << c.err;
    const std::string note = "the instruction trace holds the run's first 5 lines (its limit of "
                             "5 lines); 5 more from cycle 5 on are left out";
    EXPECT_TRUE(contains(c.err, "bootsim: warning: " + note + "\n")) << c.err;
    EXPECT_TRUE(contains(c.out, "incomplete     " + note + "\n")) << c.out;
    const std::vector<std::string> lines = test::splitLines(run.file("trace"));
    // The header, the five lines kept and the cut line: 1 + 5 + 1.
    ASSERT_EQ(lines.size(), 7u);
    for (const std::string &l : lines)
        EXPECT_LT(l.size(), 340u) << "a name costs at most its bound";
}

// ---- the disassembler

struct Decoding {
    const char *name;
    std::vector<uint8_t> bytes;
    bool thumb;
    uint32_t addr;
    // The length the decoder reports, which can differ from the number of bytes it is given: 2 for
    // a narrow Thumb instruction followed by more bytes, 0 when an ARM word is incomplete.
    uint32_t size;
    const char *text;
};

void PrintTo(const Decoding &d, std::ostream *os) {
    *os << d.name;
}

class Disassembly : public ::testing::TestWithParam<Decoding> {};

TEST_P(Disassembly, DecodesBigEndianArmAndThumb) {
    // Static, so one disassembler serves all the rows. Each row must therefore decode the same
    // whatever state the row before it used.
    static const sim::Disassembler d;
    const Decoding &p = GetParam();
    sim::Instruction i = d.decode(p.addr, p.bytes.data(), p.bytes.size(), p.thumb);
    EXPECT_EQ(i.size, p.size);
    EXPECT_EQ(i.text, p.text);
}

// Branch targets are worked out from the address. The Thumb bhi at 0xFFF0031E goes to 0xFFF0031E +
// 4 - 8 = 0xFFF0031A, the bl pair at 0xFFF00306 to 0xFFF00306 + 4 + 0x2A = 0xFFF00334, and the ARM
// branch back by 8 from pc + 8 lands on itself.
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

// The same four bytes are grouped by state: Thumb puts a space between halfwords, ARM prints one
// word. parse relies on that difference in its byte column.
TEST(InstructionBytes, ThumbByHalfwordsArmAsOneWord) {
    const uint8_t b[] = {0xF0, 0x00, 0xF8, 0x15};
    EXPECT_EQ(sim::instructionBytes(b, 2, true), "f000");
    EXPECT_EQ(sim::instructionBytes(b, 4, true), "f000 f815");
    EXPECT_EQ(sim::instructionBytes(b, 4, false), "f000f815");
    // In Thumb state the first halfword decides the size. F000 opens a bl pair and gives 4, while
    // F815, the second half of that pair, counts as 2 when taken by itself. In ARM state the size
    // is 4 for the same bytes.
    EXPECT_EQ(sim::instructionSize(b, true), 4u);
    EXPECT_EQ(sim::instructionSize(b + 2, true), 2u);
    EXPECT_EQ(sim::instructionSize(b + 2, false), 4u);
}

} // namespace
