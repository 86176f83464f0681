// The event stream of a run: every bus access, counted polling pass, semihosting call, function
// call and return, and the verdict, stamped with the cycle and the PC. The outputs of a run (the
// trace, the timeline, the profile, the waveforms, the coverage, the debugger) subscribe to it as
// observers; the run loop knows none of them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/verdict.h"
#include "trace.h"

namespace chip {
class ChipModel;
}

namespace sim {

class SymbolTable;

// One bus access as the run saw it.
struct BusRecord {
    uint64_t cycle; // the cycle of the instruction that made it
    uint32_t pc;    // that instruction
    chip::Access access;
    const std::string &function; // the function that pc lies in ("" when none)
};

// One semihosting call.
struct SemihostRecord {
    uint64_t cycle;
    uint32_t pc; // the trap instruction
    uint32_t op;
    uint32_t param;
    std::optional<uint32_t> result;
    uint64_t cost; // cycles the call took
};

// One frame of the call stack.
struct Frame {
    uint32_t function;   // the first instruction of the callee (bit 0 clear)
    uint32_t returnAddr; // where it returns to (bit 0 clear), 0 for the bottom frame
    uint32_t sp;         // the stack pointer at the call
    uint64_t cycle;      // the cycle of the callee's first instruction
    const std::string *name;
};

// Processor registers as observers see them: r0..r15, then the CPSR.
constexpr int REG_COUNT = 17;
constexpr int REG_SP = 13;
constexpr int REG_LR = 14;
constexpr int REG_PC = 15;
constexpr int REG_CPSR = 16;
// The current mode's SPSR, through RunContext::reg and setReg (not counted in REG_COUNT).
constexpr int REG_SPSR = 17;

// What an observer may see of the run, and the few things it may do to it.
class RunContext {
  public:
    virtual ~RunContext() = default;
    virtual uint64_t cycles() const = 0;
    virtual uint32_t reg(int index) = 0; // 0..15, REG_CPSR
    virtual void setReg(int index, uint32_t value) = 0;
    // On-chip memory and RAM only; false when any byte is not mapped.
    virtual bool readMemory(uint32_t addr, void *dst, uint32_t len) = 0;
    virtual bool writeMemory(uint32_t addr, const void *src, uint32_t len) = 0;
    // The chip model; reading it through value() has no side effect.
    virtual chip::ChipModel &chip() = 0;
    virtual const SymbolTable &symbols() const = 0;
    // The call stack, innermost last (empty unless some observer wants calls); once the run has
    // ended, the frames that were open at its end.
    virtual const std::vector<Frame> &callStack() const = 0;
    // The system clock in MHz now (0: undefined).
    virtual uint32_t clockMhz() = 0;
    // Ends the run with this verdict (once the current instruction is done).
    virtual void endRun(Verdict::Kind kind, const std::string &text) = 0;
    // The CP15 control register (c1), when the context has a processor to read it from.
    virtual std::optional<uint32_t> controlRegister() { return std::nullopt; }
};

class RunObserver {
  public:
    virtual ~RunObserver() = default;

    // What the observer needs beyond bus accesses; each costs time per instruction.
    virtual bool wantsInstructions() const { return false; }
    // Whether instruction() needs its thumb argument (reading the state costs a register read).
    virtual bool wantsInstructionState() const { return true; }
    virtual bool wantsCalls() const { return false; }
    // Loads and stores to RAM and on-chip memory (each costs a hook call).
    virtual bool wantsMemory() const { return false; }
    // Bus accesses (access, repeatedAccess) and the normalized form (event): an observer that
    // needs neither is told of neither, and with no observer that needs the normalized form the
    // run does not make it.
    virtual bool wantsAccesses() const { return true; }
    virtual bool wantsEvents() const { return true; }
    // False while counting idle polling passes would hide something from it (a breakpoint
    // inside the loop).
    virtual bool allowsIdleSkip() const { return true; }
    // The most cycles one counted stretch of idle passes may cover.
    virtual uint64_t idleStretchLimit() const { return UINT64_MAX; }
    // Whether it is told of a stretch that the run executes again after going back to a
    // checkpoint (a debugger, which may stop in it). Others see the run once, in forward order:
    // nothing from the restored checkpoint up to the furthest cycle the run had reached.
    virtual bool seesReplays() const { return false; }

    virtual void started(RunContext &) {}
    // Before each instruction runs (cycle: the instructions executed before it), with
    // wantsInstructions.
    virtual void instruction(uint64_t /*cycle*/, uint32_t /*pc*/, bool /*thumb*/) {}
    // Passes of an idle polling loop that were counted rather than emulated, each the
    // instructions in pcs: `passes` passes from `cycle` on, pcs.size() cycles each. Without
    // counting, each pass's instructions would have arrived through instruction().
    virtual void idlePasses(uint64_t /*cycle*/, uint64_t /*passes*/,
                            const std::vector<uint32_t> & /*pcs*/) {}
    virtual void access(const BusRecord &) {}
    // count identical accesses, the first at record.cycle, each `stride` cycles after the last.
    virtual void repeatedAccess(const BusRecord &, uint64_t /*count*/, uint64_t /*stride*/) {}
    // The normalized form: an access, or a run of timer reads folded into one wait.
    virtual void event(const chip::Event &, const std::string & /*function*/) {}
    virtual void semihost(const SemihostRecord &) {}
    // With wantsMemory: a data access to RAM or on-chip memory, as the instruction makes it.
    virtual void memory(uint32_t /*addr*/, int /*size*/, bool /*write*/) {}
    // With wantsCalls: a frame was pushed (the callee's first instruction is about to run) or
    // popped (its return lands at `cycle`). depth: the stack's size with the frame on it.
    virtual void called(const Frame &, size_t /*depth*/) {}
    virtual void returned(const Frame &, uint64_t /*cycle*/, size_t /*depth*/) {}
    // The run has its verdict; the processor is as it ended.
    virtual void ended(RunContext &, const Verdict &) {}
    // What a bound left out of the observer's output, as one phrase that names the output
    // ("the timeline holds the run's first 2000000 events; 12 more are left out"); empty while
    // the output is whole.
    virtual std::string cutNote() const { return std::string(); }
};

} // namespace sim
