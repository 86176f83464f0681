// A Thumb bl or blx whose prefix is the last halfword of a 1 KiB page and whose suffix begins
// the next (blpair.S), against the same call inside one page: one instruction either way, in
// the cycles, the instruction trace, the calls followed and the boundaries a run pauses at.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "core/run.h"
#include "core/simulator.h"
#include "image/symbols.h"
#include "outputs/exec_trace.h"
#include "sim_support.h"

namespace {

constexpr const char *TRACE_HEADER =
    "#    cycle  pc          function+offset           state  bytes      instruction\n";

// A frame pushed ('+') or popped ('-'), whole.
struct FrameEvent {
    char what;
    std::string name;
    uint32_t function, returnAddr;
    uint64_t cycle; // of the callee's first instruction ('+'), of the return ('-')
    size_t depth;
    bool operator==(const FrameEvent &o) const {
        return what == o.what && name == o.name && function == o.function &&
               returnAddr == o.returnAddr && cycle == o.cycle && depth == o.depth;
    }
};

std::ostream &operator<<(std::ostream &os, const FrameEvent &e) {
    return os << e.what << e.name << " at 0x" << std::hex << e.function << " returning to 0x"
              << e.returnAddr << std::dec << " cycle " << e.cycle << " depth " << e.depth;
}

class FrameLog final : public sim::RunObserver {
  public:
    bool wantsCalls() const override { return true; }
    void called(const sim::Frame &f, size_t depth) override {
        events.push_back({'+', *f.name, f.function, f.returnAddr, f.cycle, depth});
    }
    void returned(const sim::Frame &f, uint64_t cycle, size_t depth) override {
        events.push_back({'-', *f.name, f.function, f.returnAddr, cycle, depth});
    }
    std::vector<FrameEvent> events;
};

struct PairCall {
    const char *name;
    const char *function; // of blpair.S
    uint32_t r0;          // what it returns for 0
    std::string trace;    // the instruction trace, header and all
    std::vector<FrameEvent> frames;
    std::vector<uint32_t> boundaries; // the PC at each cycle's boundary, cycle 1 on
};

void PrintTo(const PairCall &c, std::ostream *os) {
    *os << c.name;
}

constexpr uint32_t LEAF = 0xFFF0002C, ARM_LEAF = 0xFFF00024;

// Each call takes five cycles, one for its bl or blx wherever it lies.
const PairCall PAIR_CALLS[] = {
    {.name = "BlStraddlingAPageEnd",
     .function = "straddled",
     .r0 = 1,
     .trace =
         std::string(TRACE_HEADER) +
         "         0  0xFFF003FC  straddled+0x0             T      b510       push {r4, lr}\n"
         "         1  0xFFF003FE  straddled+0x2             T      f7ff fe15   bl #0xfff0002c\n"
         "         2  0xFFF0002C  leaf+0x0                  T      3001       adds r0, #1\n"
         "         3  0xFFF0002E  leaf+0x2                  T      4770       bx lr\n"
         "         4  0xFFF00402  straddled+0x6             T      bd10       pop {r4, pc}\n",
     .frames = {{'+', "straddled", 0xFFF003FC, 0, 0, 1},
                {'+', "leaf", LEAF, 0xFFF00402, 2, 2},
                {'-', "leaf", LEAF, 0xFFF00402, 4, 2},
                {'-', "straddled", 0xFFF003FC, 0, 5, 1}},
     .boundaries = {0xFFF003FE, LEAF, LEAF + 2, 0xFFF00402}},
    {.name = "BlInsideAPage",
     .function = "inPage",
     .r0 = 1,
     .trace =
         std::string(TRACE_HEADER) +
         "         0  0xFFF00030  inPage+0x0                T      b510       push {r4, lr}\n"
         "         1  0xFFF00032  inPage+0x2                T      f7ff fffb   bl #0xfff0002c\n"
         "         2  0xFFF0002C  leaf+0x0                  T      3001       adds r0, #1\n"
         "         3  0xFFF0002E  leaf+0x2                  T      4770       bx lr\n"
         "         4  0xFFF00036  inPage+0x6                T      bd10       pop {r4, pc}\n",
     .frames = {{'+', "inPage", 0xFFF00030, 0, 0, 1},
                {'+', "leaf", LEAF, 0xFFF00036, 2, 2},
                {'-', "leaf", LEAF, 0xFFF00036, 4, 2},
                {'-', "inPage", 0xFFF00030, 0, 5, 1}},
     .boundaries = {0xFFF00032, LEAF, LEAF + 2, 0xFFF00036}},
    {.name = "BlxStraddlingAPageEnd",
     .function = "straddledBlx",
     .r0 = 2,
     .trace =
         std::string(TRACE_HEADER) +
         "         0  0xFFF007FC  straddledBlx+0x0          T      b510       push {r4, lr}\n"
         "         1  0xFFF007FE  straddledBlx+0x2          T      f7ff ec12   blx #0xfff00024\n"
         "         2  0xFFF00024  armLeaf+0x0               A      e2800002   add r0, r0, #2\n"
         "         3  0xFFF00028  armLeaf+0x4               A      e12fff1e   bx lr\n"
         "         4  0xFFF00802  straddledBlx+0x6          T      bd10       pop {r4, pc}\n",
     .frames = {{'+', "straddledBlx", 0xFFF007FC, 0, 0, 1},
                {'+', "armLeaf", ARM_LEAF, 0xFFF00802, 2, 2},
                {'-', "armLeaf", ARM_LEAF, 0xFFF00802, 4, 2},
                {'-', "straddledBlx", 0xFFF007FC, 0, 5, 1}},
     .boundaries = {0xFFF007FE, ARM_LEAF, ARM_LEAF + 4, 0xFFF00802}},
    {.name = "BlxInsideAPage",
     .function = "inPageBlx",
     .r0 = 2,
     .trace =
         std::string(TRACE_HEADER) +
         "         0  0xFFF00038  inPageBlx+0x0             T      b510       push {r4, lr}\n"
         "         1  0xFFF0003A  inPageBlx+0x2             T      f7ff eff4   blx #0xfff00024\n"
         "         2  0xFFF00024  armLeaf+0x0               A      e2800002   add r0, r0, #2\n"
         "         3  0xFFF00028  armLeaf+0x4               A      e12fff1e   bx lr\n"
         "         4  0xFFF0003E  inPageBlx+0x6             T      bd10       pop {r4, pc}\n",
     .frames = {{'+', "inPageBlx", 0xFFF00038, 0, 0, 1},
                {'+', "armLeaf", ARM_LEAF, 0xFFF0003E, 2, 2},
                {'-', "armLeaf", ARM_LEAF, 0xFFF0003E, 4, 2},
                {'-', "inPageBlx", 0xFFF00038, 0, 5, 1}},
     .boundaries = {0xFFF0003A, ARM_LEAF, ARM_LEAF + 4, 0xFFF0003E}},
};

constexpr uint64_t CALL_CYCLES = 5;

class BlPair : public ::testing::TestWithParam<PairCall> {};

TEST_P(BlPair, IsOneInstructionInTheCyclesTheTraceAndTheCalls) {
    const PairCall &c = GetParam();
    const sim::ElfImage &image = simtest::program("blpair");
    std::ostringstream out;
    sim::ExecTrace trace(out, image);
    FrameLog frames;
    sim::SimConfig config;
    config.observers = {&trace, &frames};
    sim::Simulator s(image, config);
    const sim::RunResult r = s.call(c.function, {0});
    ASSERT_TRUE(r.passed()) << r.verdict.text;
    EXPECT_EQ(r.r0, c.r0);
    EXPECT_EQ(r.cycles, CALL_CYCLES);
    EXPECT_EQ(out.str(), c.trace);
    EXPECT_EQ(frames.events, c.frames);
}

// A run paused at every cycle pauses before each instruction, never between a pair's halves,
// and a checkpoint taken at the pair goes on as the run did.
TEST_P(BlPair, NoBoundaryLiesBetweenItsHalves) {
    const PairCall &c = GetParam();
    const sim::ElfImage &image = simtest::program("blpair");
    const sim::SymbolTable symbols(image.symbols);
    sim::SimConfig config;
    config.checkpoints = true;
    sim::Run run(image, symbols, config);
    const std::optional<sim::FunctionEntry> f = symbols.function(c.function);
    ASSERT_TRUE(f);
    run.startCall(*f, sim::CallSetup{});
    std::vector<uint32_t> pcs;
    std::vector<uint64_t> cycles;
    std::vector<std::shared_ptr<const sim::Checkpoint>> saved;
    for (uint64_t cycle = 1; cycle <= 2 * CALL_CYCLES && run.runUntil(cycle); ++cycle) {
        if (!cycles.empty() && cycles.back() == run.cycles())
            continue;
        pcs.push_back(run.reg(sim::REG_PC));
        cycles.push_back(run.cycles());
        saved.push_back(run.save());
    }
    std::vector<uint32_t> want = c.boundaries;
    want.push_back(sim::CALL_STOP_BASE); // the return, before the run sees where it went
    EXPECT_EQ(pcs, want);
    EXPECT_EQ(cycles, (std::vector<uint64_t>{1, 2, 3, 4, 5}));
    EXPECT_FALSE(run.runUntil(sim::Run::NEVER));
    const sim::RunResult whole = run.finish();
    ASSERT_TRUE(whole.passed()) << whole.verdict.text;
    EXPECT_EQ(whole.cycles, CALL_CYCLES);
    EXPECT_EQ(whole.r0, c.r0);
    // From the checkpoint at the pair: one cycle for it, the same result.
    ASSERT_EQ(saved.size(), want.size());
    sim::Run again(image, symbols, config);
    again.startCall(*f, sim::CallSetup{});
    again.restore(saved[0]);
    ASSERT_TRUE(again.runUntil(2));
    EXPECT_EQ(again.cycles(), 2u);
    EXPECT_EQ(again.reg(sim::REG_PC), c.boundaries[1]);
    EXPECT_FALSE(again.runUntil(sim::Run::NEVER));
    const sim::RunResult fromPair = again.finish();
    EXPECT_EQ(fromPair.cycles, CALL_CYCLES);
    EXPECT_EQ(fromPair.r0, c.r0);
    EXPECT_EQ(fromPair.verdict.text, whole.verdict.text);
}

INSTANTIATE_TEST_SUITE_P(Calls, BlPair, ::testing::ValuesIn(PAIR_CALLS),
                         [](const ::testing::TestParamInfo<PairCall> &i) { return i.param.name; });

// The boot calls each of them once: cycles for five instructions each, whichever way.
TEST(BlPairBoot, CountsEachPairAsOneInstruction) {
    const sim::ElfImage &image = simtest::program("blpair");
    std::ostringstream out;
    sim::ExecTrace trace(out, image);
    sim::SimConfig config;
    config.observers = {&trace};
    const sim::RunResult r = sim::Simulator(image, config).boot();
    ASSERT_TRUE(r.passed()) << r.verdict.text;
    EXPECT_EQ(r.regs[4], 6u);
    // _start's eight instructions and four calls of five.
    EXPECT_EQ(r.cycles, 8 + 4 * CALL_CYCLES);
    size_t lines = 0;
    for (char ch : out.str())
        lines += ch == '\n';
    EXPECT_EQ(lines, 1 + r.cycles) << out.str();
}

// The boot image's printf calls vprintf by a bl whose prefix ends a page: one line and one cycle,
// then vprintf's first instruction.
TEST(BlPairImage, PrintfsCallOfVprintfIsOneLine) {
    const sim::ElfImage *image = simtest::bootImage();
    ASSERT_NE(image, nullptr);
    std::ostringstream out;
    sim::ExecTrace trace(out, *image);
    sim::SimConfig config;
    config.observers = {&trace};
    sim::Simulator s(*image, config);
    sim::CallArg text;
    text.kind = sim::CallArg::Kind::String;
    text.text = "hi";
    const sim::RunResult r = s.callWith("printf", {text});
    ASSERT_TRUE(r.passed()) << r.verdict.text;
    const std::string bl =
        "         5  0xFFF003FE  printf+0xA                T      f7ff ffe3   bl #0xfff003c8\n"
        "         6  0xFFF003C8  vprintf+0x0               T      4b08       ldr r3, [pc, #0x20]\n";
    EXPECT_NE(out.str().find(bl), std::string::npos) << out.str();
    EXPECT_EQ(out.str().find("0xFFF00400"), std::string::npos) << out.str();
    EXPECT_EQ(r.cycles, 166u);
}

} // namespace
