// Checkpoints of a run: a run saved at a cycle and restored there goes on exactly as the run that
// made the checkpoint did (the same instructions, accesses, calls, semihosting calls, normalized
// events, cycles and verdict), with and without idle-pass counting, for the real image and the
// test programs; a run gone back quietly shows its observers every event once; a comparison with
// a checkpoint tells each part of the state apart.

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/run.h"
#include "image/symbols.h"
#include "register_map.h"
#include "sim_support.h"
#include "trace.h"

namespace {

// One line per event with the cycle it belongs to; instructions apart, as (cycle, pc).
struct Line {
    uint64_t cycle;
    std::string text;
    bool operator==(const Line &o) const { return cycle == o.cycle && text == o.text; }
};

std::ostream &operator<<(std::ostream &os, const Line &l) {
    return os << l.cycle << " " << l.text;
}

class Recorder final : public sim::RunObserver {
  public:
    bool wantsInstructions() const override { return true; }
    bool wantsInstructionState() const override { return false; }
    bool wantsCalls() const override { return true; }
    // Polling passes that call are emulated (see PassCalls), so that every call is seen; after
    // clear(), which forgets the passes before, every pass is.
    bool allowsIdleSkip() const override { return !cleared_ && passCalls_.allowsIdleSkip(); }

    void instruction(uint64_t cycle, uint32_t pc, bool) override {
        instructions.emplace_back(cycle, pc);
    }
    void idlePasses(uint64_t cycle, uint64_t passes, const std::vector<uint32_t> &pcs) override {
        for (uint64_t p = 0; p < passes; ++p)
            for (size_t i = 0; i < pcs.size(); ++i)
                instructions.emplace_back(cycle + p * pcs.size() + i, pcs[i]);
    }
    void access(const sim::BusRecord &r) override {
        passCalls_.access(r.access);
        last_ = r.cycle;
        add(r.cycle, "access " + chip::formatAccess(r.access, r.function) + " at " + hex(r.pc));
    }
    void repeatedAccess(const sim::BusRecord &r, uint64_t count, uint64_t stride) override {
        for (uint64_t i = 0; i < count; ++i)
            add(r.cycle + i * stride,
                "access " + chip::formatAccess(r.access, r.function) + " at " + hex(r.pc));
        last_ = r.cycle + (count - 1) * stride;
    }
    void event(const chip::Event &e, const std::string &function) override {
        add(last_, "event " + chip::formatEvent(e, function));
    }
    void semihost(const sim::SemihostRecord &r) override {
        add(r.cycle, "semihost " + hex(r.op) + " " + hex(r.param) + " -> " +
                         (r.result ? hex(*r.result) : std::string("-")) + " cost " +
                         std::to_string(r.cost));
    }
    void called(const sim::Frame &f, size_t depth) override {
        passCalls_.callOrReturn();
        add(f.cycle, "call " + hex(f.function) + " from " + hex(f.returnAddr) + " depth " +
                         std::to_string(depth));
    }
    void returned(const sim::Frame &f, uint64_t cycle, size_t depth) override {
        passCalls_.callOrReturn();
        add(cycle, "return " + hex(f.function) + " depth " + std::to_string(depth));
    }
    void ended(sim::RunContext &run, const sim::Verdict &v) override {
        add(run.cycles(), "verdict " + v.text);
    }

    // What was seen from `cycle` on.
    std::vector<Line> linesFrom(uint64_t cycle) const {
        std::vector<Line> out;
        for (const Line &l : lines)
            if (l.cycle >= cycle)
                out.push_back(l);
        return out;
    }
    std::vector<std::pair<uint64_t, uint32_t>> instructionsFrom(uint64_t cycle) const {
        std::vector<std::pair<uint64_t, uint32_t>> out;
        for (const auto &i : instructions)
            if (i.first >= cycle)
                out.push_back(i);
        return out;
    }
    void clear() {
        lines.clear();
        instructions.clear();
        last_ = 0;
        cleared_ = true;
    }
    // For a run from its start.
    void restart() {
        clear();
        passCalls_ = sim::PassCalls();
        cleared_ = false;
    }

    std::vector<Line> lines;
    std::vector<std::pair<uint64_t, uint32_t>> instructions;

  private:
    static std::string hex(uint32_t v) {
        std::ostringstream s;
        s << "0x" << std::hex << v;
        return s.str();
    }
    void add(uint64_t cycle, std::string text) { lines.push_back(Line{cycle, std::move(text)}); }
    uint64_t last_ = 0;
    sim::PassCalls passCalls_;
    bool cleared_ = false;
};

struct Case {
    const char *name;
    const char *program; // nullptr: the boot image
    uint32_t chipId;
    const char *function = nullptr; // a call instead of a boot
    std::vector<uint32_t> args = {};
    uint64_t maxCycles = 2000000;
};

void PrintTo(const Case &c, std::ostream *os) {
    *os << c.name;
}

struct RunSetup {
    const sim::ElfImage *image = nullptr;
    std::unique_ptr<sim::SymbolTable> symbols;
    sim::SimConfig config;
    sim::CallSetup call;
    std::optional<sim::FunctionEntry> function;
};

RunSetup setUp(const Case &c, bool skipIdle, Recorder &recorder, bool checkpoints) {
    RunSetup s;
    s.image = c.program ? &simtest::program(c.program) : simtest::bootImage();
    if (!s.image)
        return s;
    s.symbols = std::make_unique<sim::SymbolTable>(s.image->symbols);
    s.config.chip.chipId = c.chipId;
    // What the bus program checks for before it hands off.
    s.config.chip.set(0x0D8001D8, 0x12345678).set(0x0D8B4076, 0xBEEF);
    s.config.skipIdlePolls = skipIdle;
    s.config.maxCycles = c.maxCycles;
    s.config.checkpoints = checkpoints;
    s.config.observers.push_back(&recorder);
    if (c.function) {
        s.function = s.symbols->function(c.function);
        s.call.regs = c.args;
        s.call.stopAddr = sim::CALL_STOP_BASE;
    }
    return s;
}

void start(sim::Run &run, const RunSetup &s) {
    if (s.function)
        run.startCall(*s.function, s.call);
    else
        run.startBoot();
}

void expectSameResult(const sim::RunResult &want, const sim::RunResult &got, bool console) {
    EXPECT_EQ(want.verdict.kind, got.verdict.kind);
    EXPECT_EQ(want.verdict.text, got.verdict.text);
    EXPECT_EQ(want.cycles, got.cycles);
    EXPECT_EQ(want.busAccesses, got.busAccesses);
    EXPECT_EQ(want.udelayCalls, got.udelayCalls);
    EXPECT_EQ(want.udelayCycles, got.udelayCycles);
    EXPECT_EQ(want.udelayRequiredTicks, got.udelayRequiredTicks);
    EXPECT_EQ(want.modelErrorCount, got.modelErrorCount);
    EXPECT_EQ(want.warningCount, got.warningCount);
    EXPECT_EQ(want.regs, got.regs);
    if (console) {
        EXPECT_EQ(want.console, got.console);
        EXPECT_EQ(want.warnings, got.warnings);
    }
}

class Checkpoints : public ::testing::TestWithParam<std::tuple<Case, bool>> {};

TEST_P(Checkpoints, RestoredRunsGoOnAsTheRunThatMadeThem) {
    const Case &c = std::get<0>(GetParam());
    const bool skipIdle = std::get<1>(GetParam());

    // The run in one go, without checkpoints.
    Recorder want;
    RunSetup ref = setUp(c, skipIdle, want, false);
    ASSERT_NE(ref.image, nullptr);
    sim::RunResult reference;
    {
        sim::Run run(*ref.image, *ref.symbols, ref.config);
        reference = c.function ? run.call(*ref.function, ref.call) : run.boot();
    }
    ASSERT_GT(want.instructions.size(), 6u) << reference.verdict.text;

    Recorder got;
    RunSetup s = setUp(c, skipIdle, got, true);
    sim::Run run(*s.image, *s.symbols, s.config);
    // Instruction boundaries a third and two thirds into the run.
    const uint64_t first = want.instructions[want.instructions.size() / 3].first;
    const uint64_t second = want.instructions[2 * want.instructions.size() / 3].first;

    // Pausing and saving on the way changes nothing.
    start(run, s);
    ASSERT_TRUE(run.runUntil(first));
    std::shared_ptr<const sim::Checkpoint> a = run.save();
    ASSERT_TRUE(run.runUntil(second));
    std::shared_ptr<const sim::Checkpoint> b = run.save();
    EXPECT_EQ(a->cycle, first);
    EXPECT_EQ(b->cycle, second);
    EXPECT_FALSE(run.runUntil(sim::Run::NEVER));
    expectSameResult(reference, run.finish(), true);
    EXPECT_EQ(want.lines, got.lines);
    EXPECT_EQ(want.instructions, got.instructions);

    // A run of its own from each checkpoint: what the reference did from there.
    for (const auto &cp : {a, b}) {
        SCOPED_TRACE("from cycle " + std::to_string(cp->cycle));
        got.clear();
        run.restore(cp);
        EXPECT_EQ(run.cycles(), cp->cycle);
        EXPECT_FALSE(run.runUntil(sim::Run::NEVER));
        expectSameResult(reference, run.finish(), false);
        EXPECT_EQ(want.linesFrom(cp->cycle), got.lines);
        EXPECT_EQ(want.instructionsFrom(cp->cycle), got.instructions);
    }

    // From the first checkpoint to the second one's cycle: the second one's state.
    run.restore(a);
    ASSERT_TRUE(run.runUntil(b->cycle));
    EXPECT_EQ(run.cycles(), b->cycle);
    EXPECT_TRUE(run.compare(*b).whole());
    EXPECT_FALSE(run.compare(*a).cycle);

    // Started again, gone back quietly from the second cycle to the first checkpoint: the
    // observers see the run once, as the reference.
    got.restart();
    start(run, s);
    ASSERT_TRUE(run.runUntil(second));
    run.restore(a, sim::Run::Restore::Quiet);
    EXPECT_FALSE(run.runUntil(sim::Run::NEVER));
    expectSameResult(reference, run.finish(), true);
    EXPECT_EQ(want.lines, got.lines);
    EXPECT_EQ(want.instructions, got.instructions);
}

const Case CASES[] = {
    {"boot", nullptr, 0x10},
    {"boot_revision_0", nullptr, 0x00},
    {"handoff", "handoff", 0},
    {"bus", "bus", 0},
    {"semihosting_console", "semihosting", 0},
    {"calltrack_poll_with_calls", "calltrack", 0, "pollWithCalls", {40}},
    {"polls_trap_polls", "polls", 0, "trapPolls", {3}},
    {"weakcheck", "weakcheck", 0},
    {"spin_to_the_budget", "faults", 13, nullptr, {}, 30000},
    {"guest_exit", "endings", 0},
    {"code_rewritten_ahead", "selfrewrite", 0},
    // Past Engine::REWRITE_BOUND rewrites many times over.
    {"rewriting_to_the_budget", "selfrewrite", 0, "rewriteForever", {}, 30000},
    {"callee_rewritten_to_the_budget", "selfrewrite", 0, "rewriteCallee", {}, 30000},
};

INSTANTIATE_TEST_SUITE_P(Runs, Checkpoints,
                         ::testing::Combine(::testing::ValuesIn(CASES), ::testing::Bool()),
                         [](const auto &info) {
                             return std::string(std::get<0>(info.param).name) +
                                    (std::get<1>(info.param) ? "_counting_idle_passes"
                                                             : "_emulating_every_pass");
                         });

// A boot that rewrites the code it runs on into: restored at any cycle (between a store into
// code and that code, among others), the run goes on as the straight run did.
TEST(SelfRewritingCheckpoints, ARunRestoredAtEveryCycleGoesOnAsTheStraightRun) {
    const Case c{"code_rewritten_ahead", "selfrewrite", 0};
    Recorder want;
    RunSetup ref = setUp(c, true, want, false);
    sim::RunResult reference;
    {
        sim::Run run(*ref.image, *ref.symbols, ref.config);
        reference = run.boot();
    }
    ASSERT_EQ(reference.verdict.kind, sim::Verdict::Kind::HandOff) << reference.verdict.text;
    EXPECT_EQ(reference.r0, 40u * 41 / 2) << "each pass ran the instruction it wrote";

    Recorder got;
    RunSetup s = setUp(c, true, got, true);
    sim::Run run(*s.image, *s.symbols, s.config);
    std::vector<std::shared_ptr<const sim::Checkpoint>> every;
    run.startBoot();
    for (uint64_t cycle = 0; cycle < reference.cycles; ++cycle) {
        ASSERT_TRUE(run.runUntil(cycle));
        every.push_back(run.save());
    }
    EXPECT_FALSE(run.runUntil(sim::Run::NEVER));
    expectSameResult(reference, run.finish(), true);
    EXPECT_EQ(want.instructions, got.instructions);

    for (const auto &cp : every) {
        SCOPED_TRACE("from cycle " + std::to_string(cp->cycle));
        got.clear();
        run.restore(cp);
        EXPECT_FALSE(run.runUntil(sim::Run::NEVER));
        expectSameResult(reference, run.finish(), false);
        ASSERT_EQ(want.linesFrom(cp->cycle), got.lines);
        ASSERT_EQ(want.instructionsFrom(cp->cycle), got.instructions);
    }
}

// A comparison tells the processor, memory, chip registers and the rest apart.
TEST(CheckpointComparison, NamesWhatDiffers) {
    const sim::ElfImage *image = simtest::bootImage();
    ASSERT_NE(image, nullptr);
    sim::SymbolTable symbols(image->symbols);
    sim::SimConfig config;
    config.checkpoints = true;
    sim::Run run(*image, symbols, config);
    run.startBoot();
    ASSERT_TRUE(run.runUntil(200000));
    std::shared_ptr<const sim::Checkpoint> cp = run.save();

    sim::StateComparison same = run.compare(*cp);
    EXPECT_TRUE(same.whole());

    const uint32_t sp = run.reg(sim::REG_SP);
    uint32_t word = 0;
    ASSERT_TRUE(run.readMemory(sp, &word, 4));
    const uint32_t changed = ~word;
    ASSERT_TRUE(run.writeMemory(sp, &changed, 4));
    sim::StateComparison memory = run.compare(*cp);
    EXPECT_TRUE(memory.cpu && memory.cycle && memory.rest && memory.registers.empty());
    EXPECT_FALSE(memory.memory);
    ASSERT_TRUE(run.writeMemory(sp, &word, 4));
    EXPECT_TRUE(run.compare(*cp).whole()) << "the same bytes written back";

    run.setReg(0, run.reg(0) ^ 1);
    sim::StateComparison cpu = run.compare(*cp);
    EXPECT_FALSE(cpu.cpu);
    run.restore(cp);
    EXPECT_TRUE(run.compare(*cp).whole());

    run.chip().write(32, chip::GPIO_OUT_ADDR, run.chip().value(chip::GPIO_OUT_ADDR) ^ 4);
    sim::StateComparison regs = run.compare(*cp);
    EXPECT_TRUE(regs.machine());
    EXPECT_EQ(regs.registers, std::vector<uint32_t>{chip::GPIO_OUT_ADDR});
    run.restore(cp);
    EXPECT_TRUE(run.compare(*cp).whole());

    // A checkpoint keeps the pages written since the one before, sharing the rest.
    ASSERT_TRUE(run.runUntil(cp->cycle + 1000));
    std::shared_ptr<const sim::Checkpoint> next = run.save();
    size_t shared = 0;
    for (const auto &p : next->memory.pages)
        shared += cp->memory.find(p.first) == p.second.get();
    EXPECT_GT(shared, next->memory.pages.size() / 2);
}

// A run made once boots again from reset as often as asked, the same boot each time.
TEST(ReusableRun, BootsAgainWithTheSameEngine) {
    const sim::ElfImage *image = simtest::bootImage();
    ASSERT_NE(image, nullptr);
    sim::SymbolTable symbols(image->symbols);
    Recorder rec;
    sim::SimConfig config;
    config.checkpoints = true;
    config.observers.push_back(&rec);
    sim::Run run(*image, symbols, config);
    const sim::RunResult first = run.boot();
    ASSERT_TRUE(first.passed()) << first.verdict.text;
    const std::vector<Line> lines = rec.lines;
    for (int i = 0; i < 2; ++i) {
        rec.restart();
        expectSameResult(first, run.boot(), true);
        EXPECT_EQ(lines, rec.lines);
    }
}

// Without checkpoints a run goes once.
TEST(ReusableRun, NeedsCheckpointsToStartAgain) {
    const sim::ElfImage &image = simtest::program("handoff");
    sim::SymbolTable symbols(image.symbols);
    sim::SimConfig config;
    sim::Run run(image, symbols, config);
    EXPECT_TRUE(run.boot().passed());
    EXPECT_THROW(run.boot(), std::logic_error);
    EXPECT_THROW(run.save(), std::logic_error);
}

// ---- what a restore gives back

// What a run kept of its notices and idle passes, one line each.
std::vector<std::string> notices(const sim::RunResult &r) {
    std::vector<std::string> out;
    for (const std::string &w : r.warnings)
        out.push_back("warning " + w);
    for (const sim::ModelError &e : r.modelErrors)
        out.push_back("refusal " + e.text + " at " + std::to_string(e.pc) + " in " + e.function);
    out.push_back("warnings " + std::to_string(r.warningCount) + ", refusals " +
                  std::to_string(r.modelErrorCount) + ", passes counted " +
                  std::to_string(r.skippedPasses));
    return out;
}

// The line of `rec` that holds `part` for the `nth` time, from 0 (a test failure when there is
// none).
const Line *findLine(const Recorder &rec, const std::string &part, size_t nth = 0) {
    for (const Line &l : rec.lines)
        if (l.text.find(part) != std::string::npos && nth-- == 0)
            return &l;
    ADD_FAILURE() << "no line with " << part;
    return nullptr;
}

// A call of warnedWaits(3) (tests/sim/programs/checkpoints.S), counting idle passes: a refused
// read, a wait, a failed semihosting call, a wait.
struct WarnedWaits {
    const sim::ElfImage &image = simtest::program("checkpoints");
    sim::SymbolTable symbols{image.symbols};
    sim::FunctionEntry function = *symbols.function("warnedWaits");
    sim::CallSetup setup = [] {
        sim::CallSetup s;
        s.regs = {3};
        return s;
    }();

    sim::SimConfig config(Recorder &rec, bool checkpoints) const {
        sim::SimConfig c;
        c.checkpoints = checkpoints;
        c.observers.push_back(&rec);
        return c;
    }
};

struct ResumeCase {
    const char *name;
    // The checkpoint lies `after` cycles past the `nth` line that holds `line`.
    const char *line;
    size_t nth;
    uint64_t after;
};

void PrintTo(const ResumeCase &c, std::ostream *os) {
    *os << c.name;
}

class RestoreResumes : public ::testing::TestWithParam<std::tuple<ResumeCase, sim::Run::Restore>> {
};

// A run restored after it ended goes on from the checkpoint as the run without checkpoints did:
// with the warnings and refusals made before it, the passes counted before it, and the polling
// loop it was in (its last timer read and the instructions of the pass so far), so that the
// passes after it are counted as they were.
TEST_P(RestoreResumes, AsTheRunWithoutCheckpoints) {
    const ResumeCase &c = std::get<0>(GetParam());
    const sim::Run::Restore how = std::get<1>(GetParam());
    const WarnedWaits w;
    Recorder want;
    const sim::SimConfig refConfig = w.config(want, false);
    sim::RunResult reference;
    {
        sim::Run run(w.image, w.symbols, refConfig);
        reference = run.call(w.function, w.setup);
    }
    ASSERT_EQ(reference.verdict.kind, sim::Verdict::Kind::Returned) << reference.verdict.text;
    ASSERT_EQ(reference.warningCount, 2u);
    ASSERT_GT(reference.skippedPasses, 100u);
    const Line *at = findLine(want, c.line, c.nth);
    ASSERT_NE(at, nullptr);

    Recorder got;
    const sim::SimConfig config = w.config(got, true);
    sim::Run run(w.image, w.symbols, config);
    run.startCall(w.function, w.setup);
    ASSERT_TRUE(run.runUntil(at->cycle + c.after));
    std::shared_ptr<const sim::Checkpoint> cp = run.save();
    EXPECT_FALSE(run.runUntil(sim::Run::NEVER));
    const sim::RunResult whole = run.finish();
    EXPECT_EQ(notices(reference), notices(whole));

    got.restart();
    run.restore(cp, how);
    EXPECT_FALSE(run.runUntil(sim::Run::NEVER));
    const sim::RunResult again = run.finish();
    EXPECT_EQ(reference.verdict.text, again.verdict.text);
    EXPECT_EQ(reference.cycles, again.cycles);
    EXPECT_EQ(notices(reference), notices(again));
    if (how == sim::Run::Restore::Fresh) {
        EXPECT_EQ(want.linesFrom(cp->cycle), got.lines);
        EXPECT_EQ(want.instructionsFrom(cp->cycle), got.instructions);
    }
}

const ResumeCase RESUME_CASES[] = {
    {"after_the_refused_read", "0x0D800004", 0, 1},
    {"after_the_failed_semihosting_call", "semihost ", 0, 1},
    // Of the passes after the timer's first tick, the second is the first that repeats the one
    // before and is counted (the register the read loads into is written before anything reads
    // it: its older value decides nothing): the checkpoints lie in it, after its first and
    // second instruction.
    {"as_the_first_pass_to_count_begins", "0x0D800010 0x00000001", 0, 1},
    {"in_the_first_pass_to_count", "0x0D800010 0x00000001", 0, 2},
};

INSTANTIATE_TEST_SUITE_P(
    Checkpoints, RestoreResumes,
    ::testing::Combine(::testing::ValuesIn(RESUME_CASES),
                       ::testing::Values(sim::Run::Restore::Fresh, sim::Run::Restore::Quiet)),
    [](const auto &info) {
        return std::string(std::get<0>(info.param).name) +
               (std::get<1>(info.param) == sim::Run::Restore::Fresh ? "_fresh" : "_quiet");
    });

// ---- memory

// fillWords (tests/sim/programs/calls.S) fills two pages of RAM that nothing wrote before.
constexpr uint32_t FILL_ADDR = 0x00040000;
constexpr uint32_t FILL_BYTES = 2 * sim::PAGE_SIZE;

std::vector<uint8_t> filled(sim::Run &run) {
    std::vector<uint8_t> bytes(FILL_BYTES);
    EXPECT_TRUE(run.readMemory(FILL_ADDR, bytes.data(), FILL_BYTES));
    return bytes;
}

struct FillRun {
    const sim::ElfImage &image = simtest::program("calls");
    sim::SymbolTable symbols{image.symbols};
    sim::FunctionEntry function = *symbols.function("fillWords");
    sim::CallSetup setup = [] {
        sim::CallSetup s;
        s.regs = {FILL_ADDR, FILL_BYTES / 4, 0xA5C3E187};
        return s;
    }();
    sim::SimConfig config = [] {
        sim::SimConfig c;
        c.checkpoints = true;
        return c;
    }();
};

// A restore gives back the memory of its checkpoint, whichever checkpoint the run was at: the
// pages written after it read as zeros again, and those written before it as they were.
TEST(CheckpointMemory, RestoreGivesBackTheCheckpointsMemory) {
    FillRun f;
    // The memory an uninterrupted run has at the start, part way into the first page and at
    // the end.
    uint64_t end = 0;
    std::vector<uint8_t> atEnd;
    {
        sim::Run run(f.image, f.symbols, f.config);
        run.startCall(f.function, f.setup);
        EXPECT_FALSE(run.runUntil(sim::Run::NEVER));
        end = run.cycles();
        atEnd = filled(run);
    }
    const uint64_t part = end / 4;
    std::vector<uint8_t> atPart;
    {
        sim::Run run(f.image, f.symbols, f.config);
        run.startCall(f.function, f.setup);
        ASSERT_TRUE(run.runUntil(part));
        atPart = filled(run);
    }
    const std::vector<uint8_t> zeros(FILL_BYTES, 0);
    ASSERT_NE(atPart, zeros) << "the first page is written by then";
    ASSERT_TRUE(std::all_of(atPart.begin() + sim::PAGE_SIZE, atPart.end(), [](uint8_t b) {
        return b == 0;
    })) << "the second page is not written yet";
    ASSERT_EQ(std::count(atEnd.begin(), atEnd.end(), 0), 0);

    sim::Run run(f.image, f.symbols, f.config);
    run.startCall(f.function, f.setup);
    std::shared_ptr<const sim::Checkpoint> start = run.save();
    ASSERT_TRUE(run.runUntil(part));
    std::shared_ptr<const sim::Checkpoint> middle = run.save();
    EXPECT_FALSE(run.runUntil(sim::Run::NEVER));
    EXPECT_EQ(atEnd, filled(run));

    const struct {
        const char *name;
        std::shared_ptr<const sim::Checkpoint> cp;
        const std::vector<uint8_t> &memory;
    } steps[] = {
        {"from the end to the middle", middle, atPart},
        {"from the middle to the start", start, zeros},
        {"from the start to the middle", middle, atPart},
        {"from the middle to the middle", middle, atPart},
    };
    for (const auto &s : steps) {
        SCOPED_TRACE(s.name);
        run.restore(s.cp);
        EXPECT_EQ(s.memory, filled(run));
        EXPECT_TRUE(run.compare(*s.cp).whole());
    }
    // And on from the middle to the end as the run went.
    EXPECT_FALSE(run.runUntil(sim::Run::NEVER));
    EXPECT_EQ(atEnd, filled(run));
    EXPECT_EQ(end, run.cycles());
}

// A page written and then written back to zeros is, for a comparison and for the next
// checkpoint, as a page never written: a checkpoint keeps no page of zeros.
TEST(CheckpointMemory, APageWrittenBackToZerosComparesEqual) {
    FillRun f;
    sim::Run run(f.image, f.symbols, f.config);
    run.startCall(f.function, f.setup);
    ASSERT_TRUE(run.runUntil(2));
    std::shared_ptr<const sim::Checkpoint> before = run.save();
    const uint32_t page = FILL_ADDR / sim::PAGE_SIZE;
    ASSERT_EQ(before->memory.find(page), nullptr);

    const uint32_t word = 0x01020304, zero = 0;
    ASSERT_TRUE(run.writeMemory(FILL_ADDR + 8, &word, 4));
    EXPECT_FALSE(run.compare(*before).memory);
    std::shared_ptr<const sim::Checkpoint> written = run.save();
    ASSERT_NE(written->memory.find(page), nullptr);

    ASSERT_TRUE(run.writeMemory(FILL_ADDR + 8, &zero, 4));
    EXPECT_TRUE(run.compare(*before).whole());
    EXPECT_FALSE(run.compare(*written).memory);
    std::shared_ptr<const sim::Checkpoint> after = run.save();
    std::vector<uint32_t> pagesBefore, pagesAfter;
    for (const auto &p : before->memory.pages)
        pagesBefore.push_back(p.first);
    for (const auto &p : after->memory.pages)
        pagesAfter.push_back(p.first);
    EXPECT_EQ(pagesBefore, pagesAfter);
    EXPECT_EQ(before->memory.digest, after->memory.digest);
    EXPECT_TRUE(run.compare(*after).whole());
}

// ---- faults

// A read fault armed while paused changes the read it names in the run that goes on, and in no
// run started or restored after it (bus.S reads ACR 0x1D8 first, at cycle 1, and hands off only
// when it reads the preset value).
TEST(CheckpointFaults, AnArmedReadFaultDoesNotCarryIntoTheNextRun) {
    const sim::ElfImage &image = simtest::program("bus");
    sim::SymbolTable symbols(image.symbols);
    Recorder want;
    RunSetup ref = setUp(Case{"bus", "bus", 0}, true, want, false);
    sim::RunResult reference;
    {
        sim::Run run(image, symbols, ref.config);
        reference = run.boot();
    }
    ASSERT_TRUE(reference.passed()) << reference.verdict.text;
    const Line *read = findLine(want, "R32 0x0D8001D8 0x12345678");
    ASSERT_NE(read, nullptr);
    ASSERT_EQ(read->cycle, 1u);

    enum class Next { GoOn, Fresh, Quiet, StartAgain };
    const struct {
        const char *name;
        Next next;
    } rows[] = {
        {"the run goes on", Next::GoOn},
        {"restored afresh", Next::Fresh},
        {"restored quietly", Next::Quiet},
        {"started again", Next::StartAgain},
    };
    Recorder got;
    RunSetup s = setUp(Case{"bus", "bus", 0}, true, got, true);
    sim::Run run(image, symbols, s.config);
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        got.restart();
        run.startBoot();
        ASSERT_TRUE(run.runUntil(1));
        std::shared_ptr<const sim::Checkpoint> cp = run.save();
        run.corruptRead(0, 0xFFFFFFFF, 0x00FF0000);
        if (row.next == Next::Fresh || row.next == Next::Quiet) {
            run.restore(cp, row.next == Next::Fresh ? sim::Run::Restore::Fresh
                                                    : sim::Run::Restore::Quiet);
        } else if (row.next == Next::StartAgain) {
            got.restart();
            run.startBoot();
        }
        EXPECT_FALSE(run.runUntil(sim::Run::NEVER));
        const sim::RunResult r = run.finish();
        const Line *seen = findLine(got, "R32 0x0D8001D8");
        ASSERT_NE(seen, nullptr);
        if (row.next == Next::GoOn) {
            EXPECT_EQ(seen->text, "access R32 0x0D8001D8 0x12CB5678" +
                                      read->text.substr(read->text.find("0x12345678") + 10));
            EXPECT_NE(reference.verdict.text, r.verdict.text);
        } else {
            EXPECT_EQ(*read, *seen);
            EXPECT_EQ(reference.verdict.text, r.verdict.text);
            EXPECT_EQ(reference.cycles, r.cycles);
        }
    }
}

} // namespace

// ---- the state round trip

class StateRoundTrip : public ::testing::TestWithParam<std::tuple<Case, sim::Run::Restore>> {};

// At many instruction boundaries of a run: the checkpoint saved there holds the state the run has,
// part by part, and the run gone on from there and restored to it has that state again, every
// part read back from the engine and the parts themselves (all of memory, not what was saved of
// it). A run of its own from a checkpoint has no held stretch. The run then ends as the run that
// was never restored.
TEST_P(StateRoundTrip, RestoreGivesBackEveryPart) {
    const Case &c = std::get<0>(GetParam());
    const sim::Run::Restore how = std::get<1>(GetParam());
    Recorder want;
    RunSetup ref = setUp(c, true, want, false);
    ASSERT_NE(ref.image, nullptr);
    sim::RunResult reference;
    {
        sim::Run run(*ref.image, *ref.symbols, ref.config);
        reference = c.function ? run.call(*ref.function, ref.call) : run.boot();
    }
    constexpr size_t POINTS = 16;
    ASSERT_GT(want.instructions.size(), 4 * POINTS) << reference.verdict.text;
    std::vector<uint64_t> points;
    for (size_t i = 1; i <= POINTS; ++i)
        points.push_back(want.instructions[i * want.instructions.size() / (POINTS + 1)].first);

    Recorder got;
    RunSetup s = setUp(c, true, got, true);
    sim::Run run(*s.image, *s.symbols, s.config);
    start(run, s);
    for (size_t i = 0; i < points.size(); ++i) {
        SCOPED_TRACE("at cycle " + std::to_string(points[i]));
        ASSERT_TRUE(run.runUntil(points[i]));
        const sim::StateDigest here = run.stateDigest();
        std::shared_ptr<const sim::Checkpoint> cp = run.save();
        EXPECT_EQ(here.text(), cp->digest().text());
        run.runUntil(i + 2 < points.size() ? points[i + 2] : sim::Run::NEVER);
        ASSERT_NE(here.position, run.stateDigest().position) << "the run went on";
        run.restore(cp, how);
        sim::StateDigest expected = here;
        if (how == sim::Run::Restore::Fresh) {
            sim::IdleState idle = cp->idle;
            idle.held = sim::HeldStretch();
            expected.idle = idle.digest();
        }
        EXPECT_EQ(expected.text(), run.stateDigest().text());
    }
    EXPECT_FALSE(run.runUntil(sim::Run::NEVER));
    const bool quiet = how == sim::Run::Restore::Quiet;
    expectSameResult(reference, run.finish(), quiet);
    if (quiet) {
        EXPECT_EQ(want.lines, got.lines);
    }
}

const Case ROUND_TRIP_CASES[] = {
    {"boot", nullptr, 0x10},
    {"boot_revision_0", nullptr, 0x00},
    {"state_rounds", "checkpoints", 0, "stateRounds", {6}},
};

INSTANTIATE_TEST_SUITE_P(
    Runs, StateRoundTrip,
    ::testing::Combine(::testing::ValuesIn(ROUND_TRIP_CASES),
                       ::testing::Values(sim::Run::Restore::Fresh, sim::Run::Restore::Quiet)),
    [](const auto &info) {
        return std::string(std::get<0>(info.param).name) +
               (std::get<1>(info.param) == sim::Run::Restore::Fresh ? "_fresh" : "_quiet");
    });

// A run that has ended has its verdict, not a state to go on from: it is not saved, and it still
// goes back to a checkpoint taken before and on from there to the same end.
TEST(CheckpointOfAnEndedRun, IsRefused) {
    FillRun f;
    sim::Run run(f.image, f.symbols, f.config);
    run.startCall(f.function, f.setup);
    ASSERT_TRUE(run.runUntil(100));
    std::shared_ptr<const sim::Checkpoint> cp = run.save();
    EXPECT_FALSE(run.runUntil(sim::Run::NEVER));
    const uint64_t end = run.cycles();
    EXPECT_THROW(run.save(), std::runtime_error);
    run.restore(cp);
    EXPECT_FALSE(run.runUntil(sim::Run::NEVER));
    EXPECT_EQ(end, run.cycles());
    EXPECT_EQ(sim::Verdict::Kind::Returned, run.finish().verdict.kind);
}
