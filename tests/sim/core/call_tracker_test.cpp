// The call tracker: the frames it pushes and pops for instruction sequences made up here, for a
// program that calls and returns every way the image may, and for the real image's boot, whose
// udelay calls it must find as the run's own account of them does.
#include <gtest/gtest.h>

#include <map>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "core/call_tracker.h"
#include "sim_support.h"

namespace {

constexpr uint32_t SP = 0x00080000;

// main (ARM), f and g (Thumb), h right after g, so that g may fall through into it.
const std::vector<sim::Symbol> SYMBOLS = {
    {"main", 0x1000, 0x100, sim::Symbol::Kind::Function, true},
    {"f", 0x2001, 0x40, sim::Symbol::Kind::Function, true},
    {"g", 0x2041, 0x40, sim::Symbol::Kind::Function, true},
    {"h", 0x2081, 0x40, sim::Symbol::Kind::Function, true},
};

// One instruction about to run, with the registers the tracker may ask for.
struct Step {
    uint32_t pc;
    uint32_t size;
    uint32_t lr;
    uint32_t sp;
};

// What the tracker told, as "+name@cycle" for a frame pushed and "-name@cycle" for one popped.
class Tracked {
  public:
    Tracked()
        : image_{"made up", 0x1000, {}, SYMBOLS}, symbols_(SYMBOLS),
          tracker_(
              image_, symbols_,
              [this](const sim::Frame &f, size_t depth) {
                  EXPECT_EQ(depth, tracker_.stack().size());
                  log("+", f, f.cycle);
              },
              [this](const sim::Frame &f, uint64_t cycle, size_t depth) {
                  EXPECT_EQ(depth, tracker_.stack().size() + 1);
                  log("-", f, cycle);
              }) {}

    // Runs the steps, one cycle each.
    void run(const std::vector<Step> &steps) {
        for (const Step &s : steps) {
            tracker_.instruction(cycle_++, s.pc, s.size, [&](int r) {
                ++regReads_;
                return r == sim::REG_LR ? s.lr : r == sim::REG_SP ? s.sp : 0xDEADBEEF;
            });
        }
    }
    void finish() { tracker_.finish(cycle_); }

    const std::string &events() const { return events_; }
    std::string stack() const {
        std::string out;
        for (const sim::Frame &f : tracker_.stack())
            out += (out.empty() ? "" : " ") + *f.name;
        return out;
    }
    size_t depth() const { return tracker_.stack().size(); }
    sim::CallTracker::State state() const { return tracker_.state(); }
    void restore(const sim::CallTracker::State &s) { tracker_.restore(s); }
    uint64_t regReads() const { return regReads_; }

  private:
    void log(const char *what, const sim::Frame &f, uint64_t cycle) {
        events_ += (events_.empty() ? "" : " ") + std::string(what) + *f.name + "@" +
                   std::to_string(cycle);
    }

    sim::ElfImage image_;
    sim::SymbolTable symbols_;
    sim::CallTracker tracker_;
    uint64_t cycle_ = 0;
    uint64_t regReads_ = 0;
    std::string events_;
};

struct Sequence {
    const char *name;
    std::vector<Step> steps;
    const char *events;
    const char *stack; // what is left open
};

void PrintTo(const Sequence &s, std::ostream *os) {
    *os << s.name;
}

class TrackedSequence : public ::testing::TestWithParam<Sequence> {};

TEST_P(TrackedSequence, PushesAndPopsTheFrames) {
    Tracked t;
    t.run(GetParam().steps);
    EXPECT_EQ(t.events(), GetParam().events);
    EXPECT_EQ(t.stack(), GetParam().stack);
}

INSTANTIATE_TEST_SUITE_P(
    Calls, TrackedSequence,
    ::testing::Values(
        // bl at 0x1004 in ARM state: lr is the next instruction, bit 0 clear; bx lr returns.
        Sequence{"arm_bl_then_bx_lr",
                 {{0x1000, 4, 0, SP},
                  {0x1004, 4, 0, SP},
                  {0x2000, 2, 0x1008, SP},
                  {0x2002, 2, 0x1008, SP},
                  {0x1008, 4, 0x1008, SP}},
                 "+main@0 +f@2 -f@4",
                 "main"},
        // A Thumb bl is 4 bytes and sets bit 0 of lr; pop {pc} returns with sp back.
        Sequence{"thumb_bl_then_pop_pc",
                 {{0x2000, 2, 0, SP},
                  {0x2002, 4, 0, SP},
                  {0x2040, 2, 0x2007, SP},
                  {0x2042, 2, 0x2007, SP - 8},
                  {0x2006, 2, 0x2007, SP}},
                 "+f@0 +g@2 -g@4",
                 "f"},
        // A jump to the return address with the callee's pushes still on the stack is none.
        Sequence{"return_needs_the_stack_popped_back",
                 {{0x1000, 4, 0, SP},
                  {0x1004, 4, 0, SP},
                  {0x2000, 2, 0x1008, SP},
                  {0x1008, 4, 0x1008, SP - 8},
                  {0x2010, 2, 0x1008, SP - 8},
                  {0x1008, 4, 0x1008, SP}},
                 "+main@0 +f@2 -f@5",
                 "main"},
        // f calls itself from 0x2004: both frames return to 0x2008, told apart by sp.
        Sequence{"recursion_from_one_call_site",
                 {{0x1000, 4, 0, SP},
                  {0x1004, 4, 0, SP},
                  {0x2000, 2, 0x1008, SP},
                  {0x2002, 2, 0x1008, SP - 8},
                  {0x2004, 4, 0x1008, SP - 8},
                  {0x2000, 2, 0x2009, SP - 8},
                  {0x2002, 2, 0x2009, SP - 16},
                  {0x2004, 4, 0x2009, SP - 16},
                  {0x2000, 2, 0x2009, SP - 16},
                  {0x2008, 2, 0x2009, SP - 16},
                  {0x2008, 2, 0x2009, SP - 8},
                  {0x1008, 4, 0x2009, SP}},
                 "+main@0 +f@2 +f@5 +f@8 -f@9 -f@10 -f@11",
                 "main"},
        // b g from f: g takes f's place and returns where f would have.
        Sequence{"tail_call_by_a_jump",
                 {{0x1000, 4, 0, SP},
                  {0x1004, 4, 0, SP},
                  {0x2000, 2, 0x1008, SP},
                  {0x2002, 2, 0x1008, SP},
                  {0x2040, 2, 0x1008, SP},
                  {0x1008, 4, 0x1008, SP}},
                 "+main@0 +f@2 -f@4 +g@4 -g@5",
                 "main"},
        // g branches to its last instruction and runs on into h: h takes its place.
        Sequence{"falling_through_into_the_next_function",
                 {{0x1000, 4, 0, SP},
                  {0x1004, 4, 0, SP},
                  {0x2040, 2, 0x1008, SP},
                  {0x207E, 2, 0x1008, SP},
                  {0x2080, 2, 0x1008, SP},
                  {0x2082, 2, 0x1008, SP},
                  {0x1008, 4, 0x1008, SP}},
                 "+main@0 +g@2 -g@4 +h@4 -h@6",
                 "main"},
        // Loops and branches, to the function's own first instruction too, stay in the frame.
        Sequence{"branches_are_no_calls",
                 {{0x2000, 2, 0, SP},
                  {0x2002, 2, 0, SP},
                  {0x2000, 2, 0, SP},
                  {0x2010, 2, 0, SP},
                  {0x2004, 2, 0, SP}},
                 "+f@0",
                 "f"},
        // g returns straight to main's call site of f: both frames end there.
        Sequence{"a_return_past_a_frame_unwinds_both",
                 {{0x1000, 4, 0, SP},
                  {0x1004, 4, 0, SP},
                  {0x2000, 2, 0x1008, SP},
                  {0x2002, 4, 0x1008, SP - 8},
                  {0x2040, 2, 0x2007, SP - 8},
                  {0x1008, 4, 0x2007, SP}},
                 "+main@0 +f@2 +g@4 -g@5 -f@5",
                 "main"},
        // g, called from the third level of f's recursion, jumps to the return address that the
        // second and third levels share: it returns from the innermost one, as sp says.
        Sequence{"a_jump_into_a_recursion_returns_from_its_innermost_level",
                 {{0x1000, 4, 0, SP},
                  {0x1004, 4, 0, SP},
                  {0x2000, 2, 0x1008, SP},
                  {0x2004, 4, 0x1008, SP - 8},
                  {0x2000, 2, 0x2009, SP - 8},
                  {0x2004, 4, 0x2009, SP - 16},
                  {0x2000, 2, 0x2009, SP - 16},
                  {0x2010, 4, 0x2009, SP - 24},
                  {0x2040, 2, 0x2015, SP - 24},
                  {0x2008, 2, 0x2015, SP - 16}},
                 "+main@0 +f@2 +f@4 +f@6 +g@8 -g@9 -f@9",
                 "main f f"},
        // The bottom frame has no caller: a jump to address 0 (its return address) is none.
        Sequence{"the_bottom_frame_does_not_return",
                 {{0x1000, 4, 0, SP}, {0x1004, 4, 0, SP}, {0x0000, 4, 0, SP}},
                 "+main@0",
                 "main"}),
    [](const ::testing::TestParamInfo<Sequence> &i) { return std::string(i.param.name); });

TEST(CallTracker, EndsEveryOpenFrameAtTheEndInnermostFirst) {
    Tracked t;
    t.run({{0x1000, 4, 0, SP},
           {0x1004, 4, 0, SP},
           {0x2000, 2, 0x1008, SP},
           {0x2002, 4, 0x1008, SP},
           {0x2040, 2, 0x2007, SP}});
    t.finish();
    EXPECT_EQ(t.events(), "+main@0 +f@2 +g@4 -g@5 -f@5 -main@5");
    EXPECT_EQ(t.depth(), 0u);
}

TEST(CallTracker, FindsTheFramesOfARestoredStateByTheirReturnAddresses) {
    Tracked t;
    // main calls f, f calls g.
    t.run({{0x1000, 4, 0, SP},
           {0x1004, 4, 0, SP},
           {0x2000, 2, 0x1008, SP},
           {0x2002, 4, 0x1008, SP - 8},
           {0x2040, 2, 0x2007, SP - 8}});
    const sim::CallTracker::State inG = t.state();
    // g returns to f, f to main; then back to the state in g, which returns past f.
    t.run({{0x2006, 2, 0x2007, SP - 8}, {0x1008, 4, 0x2007, SP}});
    EXPECT_EQ(t.stack(), "main");
    t.restore(inG);
    EXPECT_EQ(t.stack(), "main f g");
    t.run({{0x1008, 4, 0x2007, SP}});
    EXPECT_EQ(t.stack(), "main");
    EXPECT_EQ(t.events(), "+main@0 +f@2 +g@4 -g@5 -f@6 -g@7 -f@7");
}

// The index by return address against a map, full to its capacity: with half of its slots
// taken, addresses collide and removals must move the ones after them.
TEST(ReturnIndex, FindsWhatAMapFindsWhenFull) {
    sim::ReturnIndex index;
    std::map<uint32_t, size_t> want;
    std::mt19937 random(7);
    std::uniform_int_distribution<uint32_t> pick(0, 3 * sim::ReturnIndex::CAPACITY);
    for (int step = 0; step < 200000; ++step) {
        // Return addresses as calls leave them: 2-byte aligned, in on-chip memory.
        const uint32_t addr = 0xFFF00000u + 2 * pick(random);
        const auto it = want.find(addr);
        if (it != want.end()) {
            index.set(addr, sim::ReturnIndex::NONE);
            want.erase(it);
        } else if (want.size() < sim::ReturnIndex::CAPACITY) {
            const size_t frame = static_cast<size_t>(step) % sim::CallTracker::MAX_DEPTH;
            ASSERT_EQ(index.exchange(addr, frame), sim::ReturnIndex::NONE) << step;
            want[addr] = frame;
        }
        const uint32_t probe = 0xFFF00000u + 2 * pick(random);
        const auto w = want.find(probe);
        ASSERT_EQ(index.find(probe), w == want.end() ? sim::ReturnIndex::NONE : w->second) << step;
    }
    for (const auto &[addr, frame] : want)
        ASSERT_EQ(index.find(addr), frame);
}

TEST(CallTracker, ReadsTheRegistersAtJumpsOnly) {
    Tracked t;
    std::vector<Step> straight;
    for (uint32_t pc = 0x1000; pc < 0x1100; pc += 4)
        straight.push_back({pc, 4, 0, SP});
    t.run({straight.front()});
    const uint64_t first = t.regReads();
    EXPECT_GE(first, 1u); // sp, for the bottom frame
    t.run({straight.begin() + 1, straight.end()});
    EXPECT_EQ(t.regReads(), first);
    t.run({{0x1010, 4, 0, SP}});
    EXPECT_GT(t.regReads(), first);
}

TEST(CallTracker, KeepsNoFramesPastItsDepthAndRecoversFromThem) {
    Tracked t;
    // f recursing from 0x2004 with 8 bytes of stack a level, far deeper than the bound: level k
    // runs with sp SP - 8k and returns to 0x2008 (level 0 to main's 0x1008).
    const uint32_t levels = sim::CallTracker::MAX_DEPTH + 100;
    t.run({{0x1000, 4, 0, SP}, {0x1004, 4, 0, SP}, {0x2000, 2, 0x1008, SP}});
    for (uint32_t k = 1; k < levels; ++k)
        t.run({{0x2004, 4, 0x1008, SP - 8 * (k - 1)}, {0x2000, 2, 0x2009, SP - 8 * k}});
    EXPECT_EQ(t.depth(), sim::CallTracker::MAX_DEPTH);
    for (uint32_t k = levels - 1; k >= 1; --k)
        t.run({{0x2008, 2, 0x2009, SP - 8 * k}});
    EXPECT_EQ(t.stack(), "main f");
    t.run({{0x1008, 4, 0x2009, SP}});
    EXPECT_EQ(t.stack(), "main");
}

// The frames of an emulated run as a tree: "name(" when one is pushed, ")" when it is popped.
class TreeRecorder final : public sim::RunObserver {
  public:
    bool wantsCalls() const override { return true; }
    void called(const sim::Frame &f, size_t) override {
        tree += (tree.empty() || tree.back() == '(' ? "" : " ") + *f.name + "(";
    }
    void returned(const sim::Frame &f, uint64_t cycle, size_t depth) override {
        tree += ")";
        returns.push_back({*f.name, f.cycle, cycle, depth});
    }
    struct Return {
        std::string name;
        uint64_t start; // the frame's first cycle
        uint64_t cycle; // where its return landed
        size_t depth;
    };
    std::string tree;
    std::vector<Return> returns;
};

TEST(CallTracker, FollowsEveryKindOfCallAndReturnOfAnEmulatedProgram) {
    TreeRecorder rec;
    sim::SimConfig c;
    c.observers.push_back(&rec);
    sim::RunResult r = simtest::call(simtest::program("calltrack"), "armCaller", {100}, c);
    ASSERT_TRUE(r.passed()) << r.verdict.text;
    EXPECT_EQ(r.r0, 112u); // every call ran
    EXPECT_EQ(rec.tree,
              "armCaller(armMovLeaf() thumbMiddle(thumbLeaf() armLeaf() armLeaf() thumbTailer() "
              "thumbLeaf() thumbRecurse(thumbRecurse(thumbRecurse(thumbRecurse())))) thumbLeaf() "
              "armPopper(armMovLeaf()) escapeOuter(escapeInner()) fallFirst() fallSecond()) "
              "armTail()");
    // The tail call's frame ends with the run, where the call returned to its stop address.
    ASSERT_FALSE(rec.returns.empty());
    EXPECT_EQ(rec.returns.back().name, "armTail");
    EXPECT_EQ(rec.returns.back().cycle, r.cycles);
}

TEST(CallTracker, FollowsTheBootFromResetToTheHandOff) {
    const sim::ElfImage *image = simtest::bootImage();
    ASSERT_NE(image, nullptr);
    TreeRecorder rec;
    sim::SimConfig c;
    c.observers.push_back(&rec);
    sim::RunResult r = simtest::boot(*image, c);
    ASSERT_TRUE(r.passed()) << r.verdict.text;

    // The reset vector's load into pc, the branch to the next instruction and the jump through
    // a literal are tail calls; _user_start enters initChip in Thumb state with blx and gets it
    // back in ARM state by pop {pc}, and ends with the run at the hand-off.
    EXPECT_EQ(rec.tree.rfind("_start() skResetHandler() pre_user_code() _user_start(initChip(", 0),
              0u)
        << rec.tree;
    EXPECT_EQ(rec.tree.substr(rec.tree.size() - 2), "))");
    ASSERT_GE(rec.returns.size(), 2u);
    const auto &last = rec.returns.back();
    const auto &initChip = rec.returns[rec.returns.size() - 2];
    EXPECT_EQ(last.name, "_user_start");
    EXPECT_EQ(last.cycle, r.cycles);
    EXPECT_EQ(initChip.name, "initChip");
    EXPECT_LT(initChip.cycle, r.cycles);

    // Every udelay call, as the run's own account of udelay found them: the same number, and
    // the same cycles from their first instructions to their returns.
    unsigned calls = 0;
    uint64_t cycles = 0;
    for (const auto &ret : rec.returns) {
        if (ret.name != "udelay")
            continue;
        ++calls;
        cycles += ret.cycle - ret.start;
    }
    EXPECT_EQ(calls, r.udelayCalls);
    EXPECT_EQ(cycles, r.udelayCycles);
}

TEST(CallTracker, SeesPrintfReturnThroughARegisterOtherThanLr) {
    // printf returns by pop {r3}; add sp; bx r3, and the console reaches the host through blx r3.
    const sim::ElfImage *image = simtest::bootImage();
    ASSERT_NE(image, nullptr);
    TreeRecorder rec;
    sim::SimConfig c;
    c.observers.push_back(&rec);
    sim::RunResult r = simtest::call(*image, "resetDI", {}, c);
    ASSERT_TRUE(r.passed()) << r.verdict.text;
    EXPECT_EQ(rec.tree.rfind("resetDI(printf(vprintf(__printf(__ioWritec(", 0), 0u) << rec.tree;
    size_t printfReturn = 0, resetDIReturn = 0;
    for (size_t i = 0; i < rec.returns.size(); ++i) {
        if (rec.returns[i].name == "printf")
            printfReturn = i;
        if (rec.returns[i].name == "resetDI")
            resetDIReturn = i;
    }
    ASSERT_NE(resetDIReturn, 0u);
    EXPECT_EQ(resetDIReturn, rec.returns.size() - 1);
    EXPECT_EQ(printfReturn, resetDIReturn - 1);
    // printf ended at its return into resetDI, not with the run.
    EXPECT_LT(rec.returns[printfReturn].cycle, r.cycles);
    EXPECT_EQ(rec.returns[printfReturn].depth, 2u);
}

} // namespace
