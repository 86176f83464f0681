// The history of a run, on storePolls() of the calls program (a polling loop that counts its
// passes in a word on the stack): the checkpoints it keeps and thins, seeking back and forth
// giving the state a straight run to the cycle gives, the stretches it runs again going back,
// and a change made at the furthest cycle surviving going back before it and forward past it.

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "core/run.h"
#include "history/history.h"
#include "image/symbols.h"
#include "sim_support.h"

namespace {

constexpr uint32_t STORE_POLLS_TICKS = 20; // about 2500 cycles
// A register of the chip model storePolls never touches.
constexpr uint32_t CHIP_REGISTER = 0x0D8000E0;
// Small, so that a few hundred cycles make checkpoints and thin them.
const sim::History::Spacing SPACING{16, 4};

// What the tests compare: the whole register file, the pass count on the stack, a register of
// the chip model and the timer.
struct State {
    uint64_t cycle = 0;
    std::vector<uint32_t> regs; // r0..r15, then the CPSR
    uint32_t passes = 0;
    uint32_t chipRegister = 0;
    uint32_t timer = 0;
    bool operator==(const State &o) const {
        return cycle == o.cycle && regs == o.regs && passes == o.passes &&
               chipRegister == o.chipRegister && timer == o.timer;
    }
};

std::ostream &operator<<(std::ostream &os, const State &s) {
    os << "cycle " << s.cycle << " regs";
    for (uint32_t r : s.regs)
        os << " " << std::hex << r << std::dec;
    return os << " passes " << s.passes << " chip " << s.chipRegister << " timer " << s.timer;
}

// What a debugger changes at a cycle: a register storePolls does not use, the pass count and
// the chip register.
struct Change {
    uint64_t at;
};
constexpr uint32_t SET_R6 = 0x64, SET_PASSES = 0x1000, SET_CHIP = 0x5;

// One run of storePolls, and the address of its pass count (below the frame it pushes).
class StorePolls {
  public:
    explicit StorePolls(bool checkpoints)
        : symbols_(simtest::program("calls").symbols), config_(makeConfig(checkpoints)),
          run(simtest::program("calls"), symbols_, config_) {
        const std::optional<sim::FunctionEntry> f = symbols_.function("storePolls");
        EXPECT_TRUE(f);
        sim::CallSetup setup;
        setup.regs = {STORE_POLLS_TICKS};
        run.startCall(*f, setup);
        passesAddr_ = run.reg(sim::REG_SP) - 16;
    }

    void change() {
        run.setReg(6, SET_R6);
        uint8_t bytes[4] = {0, 0, SET_PASSES >> 8, 0};
        EXPECT_TRUE(run.writeMemory(passesAddr_, bytes, 4));
        run.chip().preset(CHIP_REGISTER, SET_CHIP);
    }

    State state() {
        State s;
        s.cycle = run.cycles();
        for (int i = 0; i < 16; ++i)
            s.regs.push_back(run.reg(i));
        s.regs.push_back(run.reg(sim::REG_CPSR));
        uint8_t bytes[4] = {};
        EXPECT_TRUE(run.readMemory(passesAddr_, bytes, 4));
        s.passes = uint32_t{bytes[0]} << 24 | uint32_t{bytes[1]} << 16 | uint32_t{bytes[2]} << 8 |
                   bytes[3];
        s.chipRegister = run.chip().peek(CHIP_REGISTER);
        s.timer = run.chip().peek(chip::TIMER_ADDR);
        return s;
    }

  private:
    static sim::SimConfig makeConfig(bool checkpoints) {
        sim::SimConfig c;
        c.checkpoints = checkpoints;
        return c;
    }
    sim::SymbolTable symbols_;
    sim::SimConfig config_;

  public:
    sim::Run run;

  private:
    uint32_t passesAddr_ = 0;
};

// Pauses the run at the boundary of a cycle, as a debugger's watch does (the run's processor
// is as it goes on from there, at cycle 0 too).
class PauseAt final : public sim::CycleWatch {
  public:
    explicit PauseAt(uint64_t cycle) : cycle_(cycle) {}
    uint64_t nextCycle() const override { return cycle_; }
    bool reached(sim::Run &) override { return false; }

  private:
    uint64_t cycle_;
};

// The run straight from its start to the cycle, changed on the way as `change` says.
State straight(uint64_t cycle, const std::optional<Change> &change) {
    StorePolls s(false);
    if (change && change->at <= cycle) {
        PauseAt atChange(change->at);
        s.run.setWatch(&atChange);
        EXPECT_TRUE(s.run.runUntil(sim::Run::NEVER));
        s.change();
    }
    PauseAt there(cycle);
    s.run.setWatch(&there);
    if (!change || change->at != cycle) {
        EXPECT_TRUE(s.run.runUntil(sim::Run::NEVER));
    }
    s.run.setWatch(nullptr);
    EXPECT_EQ(s.run.cycles(), cycle);
    return s.state();
}

struct Restore {
    uint64_t cycle;
    bool change;
    bool operator==(const Restore &o) const { return cycle == o.cycle && change == o.change; }
};

std::ostream &operator<<(std::ostream &os, const Restore &r) {
    return os << r.cycle << (r.change ? " (the change)" : "");
}

// storePolls under a history, watched as a debugger's session watches it: told of each
// boundary the history asks for, the restores it makes recorded.
class HistoryRun final : private sim::CycleWatch, private sim::HistoryClient {
  public:
    explicit HistoryRun(sim::History::Spacing spacing = SPACING) : history(spacing) {
        history.begin(polls.run, this);
        polls.run.setWatch(this);
    }

    // Runs to the cycle, then changes the run there as a debugger would.
    void changeAt(uint64_t cycle) {
        EXPECT_TRUE(history.runOn(cycle));
        polls.change();
        history.changed();
    }

    StorePolls polls{true};
    sim::History history;
    std::vector<Restore> restores;

  private:
    uint64_t nextCycle() const override { return history.nextCheckpoint(); }
    bool reached(sim::Run &) override { return history.boundary(); }
    void restoring(uint64_t cycle, bool change) override { restores.push_back({cycle, change}); }
};

// ---- the checkpoints kept

struct KeptCase {
    const char *name;
    std::optional<Change> change;
    uint64_t runTo;
    std::vector<uint64_t> checkpoints;
    std::vector<uint64_t> changes;
};

const KeptCase KEPT_CASES[] = {
    {.name = "EveryIntervalBeforeThinning",
     .change = std::nullopt,
     .runTo = 40,
     .checkpoints = {0, 16, 32},
     .changes = {}},
    // 0..64 thinned to 0, 32, 64, then 0..128 to 0, 64, 128.
    {.name = "EveryOtherOneGoesTwice",
     .change = std::nullopt,
     .runTo = 200,
     .checkpoints = {0, 64, 128, 192},
     .changes = {}},
    // The change's checkpoint (at 40) is the fourth when the first thinning comes at 56.
    {.name = "AChangesCheckpointStaysThroughThinning",
     .change = Change{40},
     .runTo = 200,
     .checkpoints = {0, 40, 88, 152},
     .changes = {40}},
    // The change at 32 takes the place of the checkpoint kept there before it.
    {.name = "AChangeTakesThePlaceOfTheCheckpointAtItsCycle",
     .change = Change{32},
     .runTo = 32,
     .checkpoints = {0, 16, 32},
     .changes = {32}},
};

class HistoryKept : public testing::TestWithParam<KeptCase> {};

TEST_P(HistoryKept, AtTheIntervalThinnedAndWithEveryChange) {
    const KeptCase &c = GetParam();
    HistoryRun h;
    if (c.change)
        h.changeAt(c.change->at);
    EXPECT_TRUE(h.history.runOn(c.runTo));
    h.history.commit();
    EXPECT_EQ(h.history.checkpointCycles(), c.checkpoints);
    EXPECT_EQ(std::vector<uint64_t>(h.history.changes().begin(), h.history.changes().end()),
              c.changes);
}

INSTANTIATE_TEST_SUITE_P(History, HistoryKept, testing::ValuesIn(KEPT_CASES),
                         [](const testing::TestParamInfo<KeptCase> &i) { return i.param.name; });

// With no cap on their number, the bytes the checkpoints hold bound them: at half of what a
// run to cycle 200 keeps uncapped, every other one goes (the first stays, the interval
// doubles) until they fit, and a seek back still gives the straight run's state.
TEST(HistoryBytes, ThinnedToTheCapWithTheStartKept) {
    HistoryRun uncapped({16, 1u << 20, SIZE_MAX});
    EXPECT_TRUE(uncapped.history.runOn(200));
    const std::vector<uint64_t> every16 = {0, 16, 32, 48, 64, 80, 96, 112, 128, 144, 160, 176, 192};
    ASSERT_EQ(uncapped.history.checkpointCycles(), every16);
    const size_t all = uncapped.history.bytes();
    ASSERT_GT(all, 0u);

    HistoryRun capped({16, 1u << 20, all / 2});
    EXPECT_TRUE(capped.history.runOn(200));
    EXPECT_LE(capped.history.bytes(), all / 2);
    const std::vector<uint64_t> kept = capped.history.checkpointCycles();
    ASSERT_FALSE(kept.empty());
    EXPECT_EQ(kept.front(), 0u);
    EXPECT_LT(kept.size(), every16.size());
    EXPECT_GT(capped.history.interval(), 16u);
    EXPECT_TRUE(capped.history.seek(50));
    StorePolls straight(false);
    straight.run.runUntil(50);
    EXPECT_EQ(capped.polls.state(), straight.state());
}

// ---- moving back and forth

struct Move {
    enum Kind { Seek, RunOn } kind;
    uint64_t cycle;
};

struct MoveCase {
    const char *name;
    std::optional<Change> change; // made at the furthest cycle, `furthest`
    uint64_t furthest;
    std::vector<Move> moves;
    std::vector<Restore> restores; // over all the moves
    std::vector<uint64_t> checkpoints;
};

const MoveCase MOVE_CASES[] = {
    // Checkpoints at 0, 64, 128, 192: back from the nearest before, forward from a later one
    // when it is nearer than where the run is.
    {.name = "BackAndForth",
     .change = std::nullopt,
     .furthest = 200,
     .moves = {{Move::Seek, 100},
               {Move::Seek, 37},
               {Move::Seek, 150},
               {Move::Seek, 200},
               {Move::Seek, 0},
               {Move::Seek, 199},
               {Move::Seek, 199}},
     .restores = {{64, false}, {0, false}, {128, false}, {192, false}, {0, false}, {192, false}},
     .checkpoints = {0, 64, 128, 192}},
    {.name = "ForwardFromWhereTheRunIs",
     .change = std::nullopt,
     .furthest = 200,
     .moves = {{Move::Seek, 130}, {Move::Seek, 190}, {Move::RunOn, 195}},
     .restores = {{128, false}},
     .checkpoints = {0, 64, 128, 192}},
    {.name = "PastTheFurthestKeepsCheckpoints",
     .change = std::nullopt,
     .furthest = 200,
     .moves = {{Move::Seek, 260}, {Move::Seek, 100}},
     .restores = {{0, false}},
     .checkpoints = {0, 128, 256}},
    // Checkpoints at 0, 32, 64, 96 and the change's at 120.
    {.name = "BackBeforeAChangeThenOntoItAndPast",
     .change = Change{120},
     .furthest = 120,
     .moves = {{Move::Seek, 110},
               {Move::Seek, 120},
               {Move::Seek, 180},
               {Move::Seek, 50},
               {Move::Seek, 200}},
     .restores = {{96, false}, {120, false}, {0, false}, {120, false}},
     .checkpoints = {0, 64, 120, 184}},
    // Running on from before the change takes it from its checkpoint at its cycle.
    {.name = "RunningOnPastAChangeTakesIt",
     .change = Change{120},
     .furthest = 120,
     .moves = {{Move::Seek, 100}, {Move::RunOn, 130}, {Move::Seek, 119}, {Move::RunOn, 120}},
     .restores = {{96, false}, {120, true}, {96, false}, {120, true}},
     .checkpoints = {0, 32, 64, 96, 120}},
    // The change is saved by the first move, whichever it is: back first.
    {.name = "AChangeSavedByGoingBack",
     .change = Change{70},
     .furthest = 70,
     .moves = {{Move::Seek, 10}, {Move::Seek, 90}},
     .restores = {{0, false}, {70, false}},
     .checkpoints = {0, 32, 64, 70}},
};

class HistoryMoves : public testing::TestWithParam<MoveCase> {};

TEST_P(HistoryMoves, GiveTheStateOfAStraightRunToTheCycle) {
    const MoveCase &c = GetParam();
    HistoryRun h;
    if (c.change)
        h.changeAt(c.furthest);
    else
        EXPECT_TRUE(h.history.runOn(c.furthest));
    for (const Move &m : c.moves) {
        if (m.kind == Move::Seek)
            EXPECT_TRUE(h.history.seek(m.cycle)) << m.cycle;
        else
            EXPECT_TRUE(h.history.runOn(m.cycle)) << m.cycle;
        EXPECT_EQ(h.polls.state(), straight(m.cycle, c.change)) << "after a move to " << m.cycle;
    }
    EXPECT_EQ(h.restores, c.restores);
    EXPECT_EQ(h.history.checkpointCycles(), c.checkpoints);
}

INSTANTIATE_TEST_SUITE_P(History, HistoryMoves, testing::ValuesIn(MOVE_CASES),
                         [](const testing::TestParamInfo<MoveCase> &i) { return i.param.name; });

// ---- changes planned before the run (a fault)

// The debugger's change of StorePolls, planned at a cycle: made once, counted.
class PlannedChange final : public sim::PlannedChanges {
  public:
    PlannedChange(StorePolls &polls, uint64_t at) : polls_(polls), at_(at) {}
    uint64_t nextChange() const override { return made == 0 ? at_ : sim::Run::NEVER; }
    void makeChange(sim::Run &run) override {
        EXPECT_EQ(run.cycles(), at_);
        polls_.change();
        ++made;
    }
    int made = 0;

  private:
    StorePolls &polls_;
    uint64_t at_;
};

struct PlannedCase {
    const char *name;
    uint64_t at; // the planned change's cycle
    std::vector<Move> moves;
    std::vector<Restore> restores; // over all the moves
    std::vector<uint64_t> checkpoints;
};

const PlannedCase PLANNED_CASES[] = {
    // Made as the run first reaches it, the client told of it as of a change; kept from there
    // on as a change the run takes again whenever it goes past it (checkpoints at 0, 64, the
    // change's 120 and 184 once thinned).
    {.name = "MadeWhereTheRunFirstReachesItAndKept",
     .at = 120,
     .moves = {{Move::RunOn, 200}, {Move::Seek, 100}, {Move::RunOn, 130}, {Move::Seek, 200}},
     .restores = {{120, true}, {64, false}, {120, true}, {184, false}},
     .checkpoints = {0, 64, 120, 184}},
    // A move that ends before it leaves it unmade; a seek past it (from the checkpoint at 96)
    // makes it on the way.
    {.name = "NotMadeBeforeItsCycle",
     .at = 120,
     .moves = {{Move::RunOn, 119}, {Move::Seek, 40}, {Move::Seek, 150}},
     .restores = {{32, false}, {96, false}, {120, true}},
     .checkpoints = {0, 32, 64, 96, 120}},
    // At the cycle the run starts at: made before its first instruction.
    {.name = "AtTheStart",
     .at = 0,
     .moves = {{Move::RunOn, 50}, {Move::Seek, 10}},
     .restores = {{0, true}, {0, false}},
     .checkpoints = {0, 16, 32, 48}},
};

class HistoryPlanned : public testing::TestWithParam<PlannedCase> {};

TEST_P(HistoryPlanned, GiveTheStateOfAStraightRunChangedAtItsCycle) {
    const PlannedCase &c = GetParam();
    HistoryRun h;
    PlannedChange planned(h.polls, c.at);
    h.history.plan(&planned);
    for (const Move &m : c.moves) {
        if (m.kind == Move::Seek)
            EXPECT_TRUE(h.history.seek(m.cycle)) << m.cycle;
        else
            EXPECT_TRUE(h.history.runOn(m.cycle)) << m.cycle;
        EXPECT_EQ(h.polls.state(), straight(m.cycle, Change{c.at}))
            << "after a move to " << m.cycle;
    }
    EXPECT_EQ(planned.made, 1);
    EXPECT_EQ(h.restores, c.restores);
    EXPECT_EQ(h.history.checkpointCycles(), c.checkpoints);
}

INSTANTIATE_TEST_SUITE_P(History, HistoryPlanned, testing::ValuesIn(PLANNED_CASES),
                         [](const testing::TestParamInfo<PlannedCase> &i) { return i.param.name; });

// ---- the stretches run again going back

struct BackCase {
    const char *name;
    std::optional<Change> change;
    uint64_t furthest;
    uint64_t from;
    size_t stopAfter; // done() is true after this many stretches (0: never)
    std::vector<uint64_t> begins;
    std::vector<uint64_t> ends; // where the run is as done() is asked
    bool found;
};

const BackCase BACK_CASES[] = {
    {.name = "EveryStretchLatestFirst",
     .change = std::nullopt,
     .furthest = 200,
     .from = 150,
     .stopAfter = 0,
     .begins = {128, 64, 0},
     .ends = {150, 128, 64},
     .found = false},
    {.name = "UntilOneEndsTheSearch",
     .change = std::nullopt,
     .furthest = 200,
     .from = 192,
     .stopAfter = 2,
     .begins = {128, 64},
     .ends = {192, 128},
     .found = true},
    // Checkpoints at 0, 32, 64, 96, 120 (the change's): the stretch that ends at the change
    // leaves the run as the change made it.
    {.name = "AStretchEndingAtAChange",
     .change = Change{120},
     .furthest = 150,
     .from = 150,
     .stopAfter = 0,
     .begins = {120, 96, 64, 32, 0},
     .ends = {150, 120, 96, 64, 32},
     .found = false},
};

class HistoryBack : public testing::TestWithParam<BackCase> {};

TEST_P(HistoryBack, RunsTheStretchesBeforeTheCycle) {
    const BackCase &c = GetParam();
    HistoryRun h;
    if (c.change)
        h.changeAt(c.change->at);
    EXPECT_TRUE(h.history.runOn(c.furthest));
    EXPECT_TRUE(h.history.seek(c.from));
    std::vector<uint64_t> begins, ends;
    std::vector<State> states, wanted;
    const bool found = h.history.replayBack(
        c.from, [&begins](uint64_t begin) { begins.push_back(begin); },
        [&]() {
            ends.push_back(h.polls.run.cycles());
            states.push_back(h.polls.state());
            wanted.push_back(straight(h.polls.run.cycles(), c.change));
            return ends.size() == c.stopAfter;
        });
    EXPECT_EQ(found, c.found);
    EXPECT_EQ(begins, c.begins);
    EXPECT_EQ(ends, c.ends);
    EXPECT_EQ(states, wanted);
}

INSTANTIATE_TEST_SUITE_P(History, HistoryBack, testing::ValuesIn(BACK_CASES),
                         [](const testing::TestParamInfo<BackCase> &i) { return i.param.name; });

} // namespace
