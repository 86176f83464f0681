// One emulated run: a processor, memory and chip model, from its start to its verdict. It
// counts the cycles, serves the register bus and the semihosting traps, counts idle polling
// passes, follows calls when asked, judges the ending and puts every event on the stream.
//
// A run is made once and may run many times (SimConfig::checkpoints): started, run up to a
// cycle, saved to a checkpoint, restored to one and run on from there, with exactly the events,
// cycles, accesses and verdict the run that made the checkpoint had from it. "Go to cycle C" is
// restore(the latest checkpoint at or before C, quiet) and runUntil(C): the outputs are told of
// nothing they saw before.
#pragma once

#include <algorithm>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "core/call_tracker.h"
#include "core/checkpoint.h"
#include "core/engine.h"
#include "core/event_stream.h"
#include "core/idle_poll.h"
#include "core/simulator.h"
#include "core/udelay_account.h"
#include "image/memory_map.h"
#include "semihost/dispatch.h"

namespace sim {

// What a call starts with: r0..r3, the words of its further arguments (from sp on at entry), the
// memory its buf: and str: arguments take, and the address it returns to.
struct CallSetup {
    std::vector<uint32_t> regs;
    std::vector<uint32_t> stack;
    std::vector<CallMemory> memory;
    uint32_t stopAddr = CALL_STOP_BASE;
};

class Run;

// Told of the run at the cycles it names, from inside the run: what a checkpoint saves is as it
// is then, and the run can be saved or compared, never restored.
class CycleWatch {
  public:
    virtual ~CycleWatch() = default;
    // The next cycle to be told of (Run::NEVER: none).
    virtual uint64_t nextCycle() const = 0;
    // At the first instruction boundary at or after nextCycle(); false pauses the run there.
    virtual bool reached(Run &run) = 0;
    // At the return of the open udelay call, where it returns (its stack is back), before the
    // account counts it as returned: a boundary as any other; false pauses the run there (and a
    // run that goes on from there is told of it again).
    virtual bool udelayReturns(Run & /*run*/) { return true; }
};

class Run final : public EngineClient, public RunContext, public GuestMemory {
  public:
    static constexpr uint64_t NEVER = UINT64_MAX;

    Run(const ElfImage &image, const SymbolTable &symbols, const SimConfig &config);
    ~Run() override;
    Run(const Run &) = delete;
    Run &operator=(const Run &) = delete;

    // From reset to the verdict, or a call to its verdict, in one go.
    RunResult boot();
    RunResult call(const FunctionEntry &f, const CallSetup &setup);

    // ---- A run in steps. Starting again, restoring and saving need SimConfig::checkpoints.

    // The processor, memory and chip model as at reset (as the run was made), set for a boot or
    // a call, and the observers told that the run started; nothing is executed yet.
    void startBoot();
    void startCall(const FunctionEntry &f, const CallSetup &setup);
    // Executes until the first instruction boundary at or after `cycle` (true: paused there,
    // before the instruction that would run next) or until the run has its verdict (false).
    // A semihosting call takes many cycles at once, so the boundary may lie past `cycle`.
    bool runUntil(uint64_t cycle);
    bool ended() const { return ended_; }
    // The verdict, once ended (before finish()).
    const Verdict &verdict() const { return verdict_; }
    // The result, once ended, and the observers told of the end.
    RunResult finish();

    // The whole state now, at an instruction boundary: while paused (or started), or from a
    // CycleWatch. Throws std::runtime_error where the state cannot be kept (a host file open).
    std::shared_ptr<const Checkpoint> save();
    // Back to a checkpoint of this run's image and set-up, paused there. Fresh: a run of its own
    // from there (the result starts afresh). Quiet: the same run gone back (a debugger): no
    // output is told of anything, and neither the console nor the warnings are passed on, until
    // the run is past the furthest cycle it had reached.
    enum class Restore { Fresh, Quiet };
    void restore(std::shared_ptr<const Checkpoint> cp, Restore how = Restore::Fresh);
    StateComparison compare(const Checkpoint &cp);
    // At a udelay return (CycleWatch::udelayReturns), how the run compares with cp, the state of
    // another run as its own open udelay call returns, at whatever cycle: `regs` are cp's r0..r12,
    // sp, lr and CPSR, and the registers of `ignored` (r0..r12 and lr as bits 0..14, the flags as
    // the CPSR holds them) may differ. The open calls are not compared: both are ending.
    StateComparison compareAtReturn(const Checkpoint &cp, const PollRegs &regs, uint32_t ignored);
    // The instruction a paused run goes on with (bit 0: Thumb state).
    uint32_t nextPc() const { return resumePc_; }
    // From here until the next restore the run is a diversion (a debugger's call or change in
    // the past, to be thrown away): quiet as a run gone back whatever cycle it reaches, and the
    // furthest cycle reached stays where it was. Needs SimConfig::checkpoints.
    void divert();
    // A digest of each part of the state now, read from the engine and the parts themselves
    // (all of memory, not what was saved of it): after restore(cp, Quiet), cp->digest().
    StateDigest stateDigest();

    // The watch told of cycles (nullptr: none); it must outlive the runs it watches.
    void setWatch(CycleWatch *watch);

    // A fault, while paused: the read of the register bus number `index` (0: the first) that
    // the next instruction makes returns (value & keep) ^ flip. (Memory and registers are
    // written through RunContext.)
    void corruptRead(unsigned index, uint32_t keep, uint32_t flip);

    // The account of the waits and the refused accesses so far.
    const UdelayAccount &udelay() const { return udelay_; }
    uint64_t refusalCount() const { return book_.refusals.total(); }
    // The furthest cycle the run has reached (over restores).
    uint64_t reached() const { return diverted_ ? reached_ : std::max(reached_, cycles_); }

    // RunContext
    uint64_t cycles() const override { return cycles_; }
    uint32_t reg(int index) override { return engine_->reg(index); }
    // A register or memory written from outside the guest's own instructions (a debugger, a
    // fault) may make the next pass of a polling loop differ from the last even where its
    // registers look the same (a patched instruction loads another register): the pass after
    // such a write is never counted.
    void setReg(int index, uint32_t value) override {
        idle_.poll.valid = false;
        pathInputs_.valid = false;
        engine_->setReg(index, value);
        // A paused run goes on from a PC set meanwhile (bit 0: Thumb state).
        if (index == REG_PC && paused_ && !running_)
            resumePc_ = value;
    }
    bool readMemory(uint32_t addr, void *dst, uint32_t len) override {
        return engine_->read(addr, dst, len);
    }
    bool writeMemory(uint32_t addr, const void *src, uint32_t len) override {
        idle_.poll.valid = false;
        pathInputs_.valid = false;
        return engine_->write(addr, src, len);
    }
    chip::ChipModel &chip() override { return model_; }
    const SymbolTable &symbols() const override { return symbols_; }
    const std::vector<Frame> &callStack() const override;
    uint32_t clockMhz() override;
    void endRun(Verdict::Kind kind, const std::string &text) override;
    std::optional<uint32_t> controlRegister() override { return engine_->controlRegister(); }

  private:
    // EngineClient
    void instruction(uint32_t addr, uint32_t size) override;
    void interrupt(uint32_t number) override;
    void unmapped(bool fetch, bool write, uint32_t addr, int size) override;
    void windowAccess(bool write, uint32_t addr, int size) override;
    uint32_t busRead(uint32_t addr, unsigned size) override;
    void busWrite(uint32_t addr, unsigned size, uint32_t value) override;
    void stored() override { ++idle_.stores; }
    void memoryAccess(bool write, uint32_t addr, int size) override {
        for (RunObserver *o : stream_.memoryObservers())
            o->memory(addr, size, write);
    }

    // GuestMemory, for the semihosting host.
    bool read(uint32_t addr, void *dst, uint32_t len) override {
        return engine_->read(addr, dst, len);
    }
    bool write(uint32_t addr, const void *src, uint32_t len) override {
        return engine_->write(addr, src, len);
    }

    // The run is set to start at pc with these arguments.
    void begin(uint32_t pc, bool thumb, const std::vector<uint32_t> &args);
    // Back to reset when the run was started before.
    void rewind();
    // Executes from where the run stands until it pauses or ends.
    void emulate();
    void end(Verdict v);
    // A warning kept in full (see RunBook).
    void warn(const std::string &text);
    // At a multiple of PROGRESS_INTERVAL cycles and at the budget: ends the run for the budget or
    // an interrupt (true), else reports the progress.
    bool progressCheck(uint32_t addr);
    void setNextCheck();
    // At nextBoundary_: a watch, a pause, a quiet stretch ending; false when the run pauses.
    bool boundary(uint32_t addr);
    void pause();
    void setNextBoundary();
    // The memory last saved or restored (none before the first), the pages written since (by
    // number), and a reader of the engine's pages.
    const MemoryImage &baseMemory() const;
    std::vector<uint32_t> writtenPages() const;
    PageReader pageReader();
    void consoleText(ConsoleStream s, const std::string &text);
    bool waitForInterrupt(uint32_t addr);
    uint32_t readInstruction(uint32_t addr, bool thumb);
    // Whether the halfwords at addr and addr + 2 are the prefix and the suffix of a bl or blx.
    bool splitBlPair(uint32_t addr);
    bool thumb() { return (engine_->reg(REG_CPSR) & CPSR_T) != 0; }
    // Whether the guest changed the byte order since the run began (see CP15_BIG_ENDIAN); then
    // the run ends with the verdict that says so, seen at pc.
    bool byteOrderChanged(uint32_t pc);
    void semihostTrap();
    void timerPolled(uint32_t value);
    // Counts passes that every observer lets the run count, telling them all at once.
    void countForAll(uint32_t value, uint64_t pass, uint64_t passes);
    // The cycles and the timer reads of counted passes.
    void skipPasses(uint32_t value, uint64_t pass, uint64_t passes);
    // The outputs hear of counted passes, `first` the timer read that ends the first of them.
    void tellOutputsOfPasses(const BusRecord &first, uint64_t pass, uint64_t passes,
                             const std::vector<uint32_t> &pcs);
    void countPasses(uint32_t value, uint64_t pass, uint64_t countable);
    void releaseHeld();
    // The ticks the timer has counted (what its reads add to the start value).
    uint64_t timerTicks() const;
    void busAccess(const chip::Access &a);
    // Endless loops (SimConfig::countEndlessLoops): looked for from the instruction at addr, where
    // a progress check found the run; and at each later visit of that instruction, whether the
    // run is back in the state it had there, when its passes up to the budget are counted.
    void watchForLoop(uint32_t addr);
    bool loopVisited(); // true: counted
    // symbols_.functionAt(pc), remembered for the last pc asked about: a polling loop's accesses
    // come from one instruction.
    const std::string &functionOf(uint32_t pc) {
        if (functionName_ == nullptr || pc != functionPc_) {
            functionPc_ = pc;
            functionName_ = &symbols_.functionAt(pc);
        }
        return *functionName_;
    }

    const ElfImage &image_;
    const SymbolTable &symbols_;
    const SimConfig &config_;
    chip::ChipModel model_;
    std::unique_ptr<Semihost> semihost_;
    std::unique_ptr<Engine> engine_;
    EventStream stream_;
    std::vector<std::unique_ptr<RunObserver>> owned_;
    std::optional<CallTracker> calls_;
    UdelayAccount udelay_;

    // The run's own state, saved and restored whole (see RunBook).
    RunBook book_;
    uint64_t cycles_ = 0;
    uint64_t nextCheck_ = 0; // the cycle of the next checkpoint
    uint32_t pc_ = 0;        // the instruction being executed
    // The suffix of a bl/blx pair split by the engine, due right after its prefix ran (NO_PAIR:
    // none). Never set at a boundary, so neither saved nor restored.
    static constexpr uint32_t NO_PAIR = 1; // no instruction lies at an odd address
    uint32_t pairSuffix_ = NO_PAIR;
    uint32_t functionPc_ = 0;
    const std::string *functionName_ = nullptr;

    // Running in steps.
    bool started_ = false;
    bool running_ = false;
    bool paused_ = false;
    uint32_t resumePc_ = 0; // the instruction at the boundary: where a paused run goes on
    uint64_t pauseAt_ = NEVER;
    uint64_t nextBoundary_ = NEVER;
    CycleWatch *watch_ = nullptr;
    uint64_t watchNext_ = NEVER;
    bool quiet_ = false;
    bool diverted_ = false; // see divert()
    uint64_t reached_ = 0;  // the furthest cycle before the last restore
    // The memory last saved or restored: the engine holds it but for the pages written since.
    std::shared_ptr<const Checkpoint> base_;
    std::shared_ptr<const Checkpoint> reset_;
    struct ReadFault {
        bool armed = false;
        uint64_t cycle = 0;
        unsigned index = 0;
        unsigned seen = 0;
        uint32_t keep = 0, flip = 0;
    } readFault_;
    std::optional<uint32_t> corrupted_; // the value the bus read being served returns

    // The instruction an endless loop is looked for at (NO_PAIR: none) and the run as it was
    // there. Never saved: a restore ends the look.
    struct LoopWatch {
        uint32_t pc = NO_PAIR;
        uint64_t cycle = 0, stores = 0, accesses = 0, traps = 0;
        unsigned udelayCalls = 0, visits = 0;
        size_t waits = 0;
        bool udelayOpen = false;
        PollRegs regs{};
        CpuContext cpu;
    } loop_;

    // What idle polling has seen, saved and restored whole (see IdleState).
    IdleState idle_;
    // The registers that decide a pass (see passInputs) as last found, for a pass of the same
    // instructions while the code cannot have changed: nothing stored or trapped since, nothing
    // written from outside the guest, no restore.
    struct PathInputs {
        bool valid = false;
        std::vector<uint32_t> path;
        uint64_t stores = 0;
        uint64_t traps = 0;
        bool thumb = false;
        PollRegSet live = ALL_POLL_REGS;
    } pathInputs_;
    // The registers that decide the pass that ends with a timer read at pc_, in that state.
    PollRegSet passInputsNow(bool thumb);
    // The last instruction the run saw was a 16-bit one: it ran in Thumb state (a 4-byte one is
    // an ARM instruction or a Thumb bl or blx pair, which reads no memory).
    bool lastThumb_ = false;

    bool ended_ = false;
    std::optional<Verdict> pendingEnd_;
    // The frames open as the run ended, for callStack() once the tracker has closed them.
    std::optional<std::vector<Frame>> stackAtEnd_;
    Verdict verdict_;
    RunResult result_;
};

} // namespace sim
