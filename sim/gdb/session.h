// A debugger on a run: the GDB server's target, driving the run in steps. The run goes on a
// thread of its own; whenever the core must stop (the first instruction, a breakpoint, a
// watchpoint, a step, the debugger's interrupt, the verdict) the run pauses at an instruction
// boundary and that thread waits while the debugger looks at the halted core, so the cycles and
// the timer stand still until the debugger lets it go on.
//
// The run's history (history/history.h) keeps checkpoints as it goes, so that the debugger can
// go back: to a cycle, one instruction, or the latest earlier breakpoint or watchpoint hit, each
// by restoring the checkpoint before it quietly and running forward to it. The session keeps the
// debugger's side (stops and why, breakpoints and watchpoints, the halt) and asks the history
// where to go. The outputs see the run once, in forward order.
//
// A change in the past, and a function the debugger calls (gdb sets pc, sp, lr and the
// arguments, with a breakpoint at the address in lr, and continues), run on a copy: a
// diversion, kept out of the history, the outputs and the verdict, and thrown away (the run put
// back as it was where the diversion began) when the debugger resumes or moves the run once no
// call of its own is unfinished. A change at the furthest cycle followed by anything else than
// such a call is the run's own and stays.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/checkpoint.h"
#include "core/run.h"
#include "core/run_events.h"
#include "core/simulator.h"
#include "gdb/server.h"
#include "gdb/socket.h"
#include "history/history.h"

namespace sim {

class GdbSession final : public RunObserver,
                         public RunDriver,
                         private CycleWatch,
                         private HistoryClient,
                         private gdb::DebugTarget {
  public:
    // Listens on the endpoint; throws gdb::SocketError when it cannot.
    explicit GdbSession(const gdb::Endpoint &where);
    ~GdbSession() override;

    // Puts the session on the runs of the config: it observes them and drives them, and they
    // keep checkpoints; "monitor goto" refuses cycles past the config's budget.
    void attachTo(SimConfig &config) {
        config.observers.push_back(this);
        config.driver = this;
        config.checkpoints = true;
        budget_ = config.maxCycles;
        userInterrupt_ = config.interrupt;
    }

    // Told on the run's thread when the core halts for the debugger (true) and when it goes on
    // (false): a progress line is not shown meanwhile.
    std::function<void(bool)> onHold;

    // "127.0.0.1:PORT" as listened on.
    std::string address() const { return listener_.address(); }
    uint16_t port() const { return listener_.port(); }
    // Waits for a debugger, then runs `run` (which returns the run's exit status) on a thread
    // of its own under it until the session ends; returns that status. `note` hears of
    // debuggers turned away and of how the session ended.
    int debug(const std::function<int()> &run,
              const std::function<void(const std::string &)> &note);

    // RunDriver, on the run's thread: the run from its start to its end under the debugger,
    // the planned changes made as it first reaches each (its history keeps them).
    RunResult drive(Run &run, const std::function<void()> &start, PlannedChanges *planned) override;

    // RunObserver, on the run's thread.
    bool wantsMemory() const override { return true; }
    bool allowsIdleSkip() const override;
    uint64_t idleStretchLimit() const override;
    bool seesReplays() const override { return true; }
    void access(const BusRecord &r) override;
    void repeatedAccess(const BusRecord &r, uint64_t count, uint64_t stride) override;
    void memory(uint32_t addr, int size, bool write) override;
    void ended(RunContext &ctx, const Verdict &v) override;

  private:
    enum class State { Running, Halted, Finished };
    // What the debugger asked of the halted run.
    struct Command {
        enum class Kind { Resume, Goto, Release, End } kind = Kind::Resume;
        gdb::Resume how = gdb::Resume::Continue;
        uint64_t cycle = 0;
        std::string endText;
        Verdict::Kind endKind = Verdict::Kind::Error;
    };
    // How the run goes between two stops: to the debugger's next stop, searching a stretch of
    // its past for hits, to a cycle, or on its own after a detach.
    enum class Mode { Forward, Scan, Navigate, Detached };
    struct Watch {
        gdb::WatchKind kind;
        uint32_t addr, len;
    };

    // DebugTarget, on the debugger's thread while the core is halted.
    gdb::Registers readRegisters() override;
    bool writeRegisters(const gdb::Registers &regs, std::string &why) override;
    bool readMemory(uint32_t addr, uint8_t *dst, uint32_t len) override;
    bool writeMemory(uint32_t addr, const uint8_t *src, uint32_t len) override;
    bool insertBreakpoint(gdb::BreakType type, uint32_t addr, gdb::BreakKind kind) override;
    bool removeBreakpoint(gdb::BreakType type, uint32_t addr, gdb::BreakKind kind) override;
    bool insertWatchpoint(gdb::WatchKind kind, uint32_t addr, uint32_t len) override;
    bool removeWatchpoint(gdb::WatchKind kind, uint32_t addr, uint32_t len) override;
    gdb::StopReason resume(gdb::Resume how, gdb::InterruptPoll &interrupt) override;
    std::string monitorCycles() override;
    std::string monitorTrace(unsigned count) override;
    std::string monitorChip(uint32_t addr, std::optional<uint32_t> value) override;
    std::string monitorVerdict() override;
    std::vector<gdb::MemoryRegion> memoryMap() override;
    std::optional<uint32_t> readExtraRegister(unsigned index) override;
    bool writeExtraRegister(unsigned index, uint32_t value, std::string &why) override;
    bool reversible() override { return true; }
    bool monitorGoto(uint64_t cycle, std::string &text) override;

    // On the debugger's thread: hands the command to the run and waits for its next stop.
    gdb::StopReason command(const Command &c);
    // Before the debugger changes the core: why it may not, or nothing (the change then goes to
    // the run, or to a diversion begun for it in the past).
    std::optional<std::string> beginChange();
    // On the run's thread, before a command: the debugger's changes since the last stop become
    // the run's own, or begin a diversion (a call); a diversion ends unless the command goes on
    // with an unfinished call.
    void settle(const Command &c);
    void endDiversion();

    // CycleWatch, on the run's thread.
    uint64_t nextCycle() const override { return next_; }
    bool reached(Run &run) override;
    bool forwardStop(uint64_t cycle, uint32_t pc);
    void scanned(uint64_t cycle, uint32_t pc);
    uint64_t nextAfter(uint64_t cycle) const;

    // HistoryClient, on the run's thread.
    void restoring(uint64_t cycle, bool change) override;

    // On the run's thread: report the stop and wait for the debugger's command.
    Command halt(const gdb::StopReason &why);
    // Runs the core until its next stop for the debugger (or its verdict).
    gdb::StopReason goForward(bool step);
    // Back to the latest earlier hit (or one instruction back), or the start of the run.
    gdb::StopReason goBack(bool step);
    // To the cycle (or the first instruction boundary at or after it).
    gdb::StopReason moveTo(uint64_t cycle, bool interruptible = false);
    // Runs without the debugger until one attaches or the run ends.
    gdb::StopReason runDetached();
    gdb::StopReason stopHere() const;
    void watched(uint32_t addr, uint32_t len, bool write);
    // After a detach: the next debugger that calls, or null once the run has ended.
    std::unique_ptr<gdb::Connection> nextDebugger();
    // Lets a halted run go on without the debugger, or end it with a verdict.
    void release(std::optional<std::string> endText, Verdict::Kind endKind = Verdict::Kind::Error);
    bool userInterrupted() const { return userInterrupt_ && *userInterrupt_; }

    gdb::Listener listener_;
    Run *run_ = nullptr;
    RunContext *ctx_ = nullptr;
    uint64_t budget_ = UINT64_MAX;
    // The user's Ctrl-C (SimConfig::interrupt): while bootsim waits for a debugger or one holds
    // the core, it ends the run.
    const volatile std::sig_atomic_t *userInterrupt_ = nullptr;

    std::mutex mutex_;
    std::condition_variable changed_;
    State state_ = State::Running;
    gdb::StopReason stop_;
    int exitStatus_ = 0;

    // Set by the debugger's thread while the core is halted, read by the run's.
    Command command_;
    gdb::InterruptPoll *interrupt_ = nullptr;
    bool pcWritten_ = false; // the debugger moved the PC: a breakpoint there stops the core
    bool detached_ = false;
    std::atomic<bool> attachPending_{false}; // a debugger attached after a detach
    std::set<uint32_t> breakpoints_;
    std::vector<Watch> watches_;
    // The cycle "monitor goto" armed: the next continue or reverse-continue goes there.
    std::optional<uint64_t> gotoArmed_;
    // The debugger changed the core since the last stop; at the furthest cycle, the run as it
    // was before (null when it could not be saved).
    bool written_ = false;
    std::shared_ptr<const Checkpoint> beforeWrites_;
    // A diversion: the run as it was where it began, and the return addresses of the
    // debugger's calls in it that have not returned yet.
    struct Diversion {
        std::shared_ptr<const Checkpoint> origin;
        std::vector<uint32_t> calls;
    };
    std::optional<Diversion> diversion_;

    // The run's side.
    Mode mode_ = Mode::Forward;
    uint64_t next_ = 0;        // the next cycle the watch is told of
    bool first_ = true;        // the core has not stopped yet
    bool stepping_ = false;    // forward: one instruction
    uint64_t resumeCycle_ = 0; // forward: where the resume began
    std::optional<gdb::StopReason> forwardStop_;
    std::optional<gdb::StopReason> pendingWatch_;
    // Scan: hits before scanBefore_, the latest in scanHit_ with its stop.
    uint64_t scanBefore_ = 0;
    bool scanEvery_ = false; // every instruction boundary is a hit (one instruction back)
    std::optional<uint64_t> scanHit_;
    gdb::StopReason scanStop_;
    bool scanInterrupted_ = false;
    bool navInterruptible_ = false; // navigate: the debugger's interrupt stops the move
    bool navInterrupted_ = false;
    // The checkpoints, where the run goes back and forth among them, and the debugger's
    // changes to the present.
    History history_;

    // The last bus accesses, for "monitor trace": a ring, formatted when asked for; each line
    // names its function cut at MAX_SHOWN_NAME bytes, so that a reply stays below about 100 KB
    // whatever the image's names and the count asked.
    static constexpr size_t RECENT_ACCESSES = 256;
    struct Recent {
        chip::Access access;
        const std::string *function;
        uint64_t count;  // the same access this many times in a row
        uint64_t cycle;  // of the first
        uint64_t stride; // cycles from one to the next, when there are more than one
    };
    void remember(const BusRecord &r, uint64_t count, uint64_t stride);
    // Drops the accesses at or after the cycle (the run went back before them).
    void forgetFrom(uint64_t cycle);
    std::vector<Recent> recent_;
    size_t recentNext_ = 0;
    std::optional<Verdict> verdict_;
};

} // namespace sim
