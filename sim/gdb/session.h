// A debugger on a run: the GDB server's target, driven by the run's event stream. The run goes
// on a thread of its own; whenever the core must stop (the first instruction, a breakpoint, a
// watchpoint, a step, the debugger's interrupt, the verdict) that thread waits inside the event
// it was handling while the debugger looks at the halted core, so the cycles and the timer stand
// still until the debugger lets it go on.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/run_events.h"
#include "gdb/server.h"
#include "gdb/socket.h"

namespace sim {

class GdbSession final : public RunObserver, private gdb::DebugTarget {
  public:
    // Listens on the endpoint; throws gdb::SocketError when it cannot.
    explicit GdbSession(const gdb::Endpoint &where);
    ~GdbSession() override;

    // "127.0.0.1:PORT" as listened on.
    std::string address() const { return listener_.address(); }
    // Waits for a debugger, then runs `run` (which returns the run's exit status) on a thread
    // of its own under it until the session ends; returns that status. `note` hears of
    // debuggers turned away and of how the session ended.
    int debug(const std::function<int()> &run,
              const std::function<void(const std::string &)> &note);

    // RunObserver, on the run's thread.
    bool wantsInstructions() const override { return true; }
    bool wantsInstructionState() const override { return false; }
    bool wantsMemory() const override { return true; }
    bool allowsIdleSkip() const override;
    uint64_t idleStretchLimit() const override;
    void started(RunContext &ctx) override { ctx_ = &ctx; }
    void instruction(uint64_t cycle, uint32_t pc, bool thumb) override;
    void access(const BusRecord &r) override;
    void repeatedAccess(const BusRecord &r, uint64_t count, uint64_t stride) override;
    void memory(uint32_t addr, int size, bool write) override;
    void ended(RunContext &ctx, const Verdict &v) override;

  private:
    enum class State { Running, Halted, Finished };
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

    // On the run's thread: report the stop and wait until the debugger lets the core go on.
    void halt(const gdb::StopReason &why);
    // Halts the core before the instruction at pc when the debugger asked for a stop there.
    void stopIfAsked(uint32_t pc);
    void watched(uint32_t addr, uint32_t len, bool write);
    // After a detach: the next debugger that calls, or null once the run has ended.
    std::unique_ptr<gdb::Connection> nextDebugger();
    // Lets a halted run go on without the debugger, or end it with a verdict.
    void release(std::optional<std::string> endText);

    gdb::Listener listener_;
    RunContext *ctx_ = nullptr;

    std::mutex mutex_;
    std::condition_variable changed_;
    State state_ = State::Running;
    gdb::StopReason stop_;
    int exitStatus_ = 0;

    // Set by the debugger's thread while the core is halted, read by the run's.
    gdb::Resume how_ = gdb::Resume::Continue;
    gdb::InterruptPoll *interrupt_ = nullptr;
    bool first_ = true; // the core has not stopped yet
    // The debugger moved the PC here while the core was halted: the engine's next instruction.
    std::optional<uint32_t> resumedAt_;
    bool detached_ = false;
    std::optional<std::string> endText_; // end the run with this verdict
    std::set<uint32_t> breakpoints_;
    std::vector<Watch> watches_;
    std::optional<gdb::StopReason> pendingWatch_;

    // The last bus accesses, for "monitor trace": a ring, formatted when asked for.
    struct Recent {
        chip::Access access;
        const std::string *function;
        uint64_t count; // the same access this many times in a row
    };
    void remember(const BusRecord &r, uint64_t count);
    std::vector<Recent> recent_;
    size_t recentNext_ = 0;
    std::optional<Verdict> verdict_;
};

} // namespace sim
