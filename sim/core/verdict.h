// How a run ended, and the rules that judge each ending from the processor's state.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace sim {

class SymbolTable;

// Exception numbers the emulator reports.
enum class Exception : uint32_t {
    Undefined = 1,
    SoftwareInterrupt = 2,
    PrefetchAbort = 3,
    DataAbort = 4,
    Irq = 5,
    Fiq = 6,
    Breakpoint = 7,
};

struct Verdict {
    enum class Kind {
        HandOff,     // execution reached 0x00100000
        Returned,    // a called operation returned
        Exception,   // undefined instruction, software interrupt, prefetch or data abort
        Unmapped,    // a data access outside mapped memory
        StrayJump,   // execution left on-chip memory for anywhere but the hand-off
        Budget,      // the cycle budget ran out
        Exit,        // the guest asked to end the run (SYS_EXIT, SYS_EXIT_EXTENDED)
        Sleep,       // a wait for interrupt that nothing would end
        Interrupted, // the user stopped the run
        Unmodelled,  // the image changed what bootsim does not model (the byte order)
        Error,       // the emulator failed
        Halted,      // execution reached the routine the run halts at (SimConfig::haltAt)
    };
    Kind kind = Kind::Error;
    bool ok = false;  // a correct hand-off, a clean return, or a guest's successful exit
    std::string text; // one line
    uint32_t pc = 0;
    std::string function;
    // For Kind::Exception: the exception the core would take.
    std::optional<Exception> exception;
    // The state of the instruction at pc (Thumb or ARM) where the run knows it: that
    // instruction was executing when the run ended.
    std::optional<bool> thumb;

    // "OK: TEXT" or "FAILED: TEXT".
    std::string line() const { return (ok ? "OK: " : "FAILED: ") + text; }
};

// The verdicts, each from the state that decides it. `symbols` names the addresses.
namespace verdicts {

// Execution reached the hand-off from `from`: correct when in ARM state, with the hand-off's
// stack pointer, in supervisor mode, with the interrupt masks as they were at entry.
Verdict handOff(const SymbolTable &symbols, uint32_t from, uint32_t cpsr, uint32_t sp,
                uint32_t entryCpsr);
// A called operation returned from `from`: clean when the state is the one the caller expects,
// as at a hand-off: ARM state, the stack pointer back where it was at the call, supervisor mode
// and the interrupt masks as they were at the call.
Verdict returned(const SymbolTable &symbols, uint32_t from, uint32_t cpsr, uint32_t sp,
                 uint32_t entrySp, uint32_t entryCpsr);
// Execution went to `to`, outside on-chip memory, from `from`.
Verdict strayJump(const SymbolTable &symbols, uint32_t to, uint32_t from);
// A call's function at `entry` lies outside on-chip memory.
Verdict entryOutside(const SymbolTable &symbols, uint32_t entry);
Verdict budget(const SymbolTable &symbols, uint64_t maxCycles, uint32_t pc);
// The guest's exit call at pc; `what` says what it asked for, ok whether that is a successful
// exit.
Verdict guestExit(const SymbolTable &symbols, uint32_t pc, const std::string &what, bool ok);
// A wait for interrupt at pc (the ARMv5 cp15 operation): no interrupt source exists, so the core
// would sleep for ever; cpsr tells whether the guest even left interrupts unmasked.
Verdict waitForInterrupt(const SymbolTable &symbols, uint32_t pc, uint32_t cpsr);
// The user stopped the run before the instruction at pc, after `cycles` cycles.
Verdict interrupted(const SymbolTable &symbols, uint32_t pc, uint64_t cycles);
// An undefined instruction (its bits: 16 in Thumb state, else 32).
Verdict undefinedInstruction(const SymbolTable &symbols, uint32_t pc, uint32_t insn, bool thumb);
// A software interrupt that is not the semihosting trap (its number: 8 bits in Thumb state, else
// 24).
Verdict softwareInterrupt(const SymbolTable &symbols, uint32_t pc, uint32_t number, bool thumb);
// Any other exception the emulator reports, at pc.
Verdict exception(const SymbolTable &symbols, Exception e, uint32_t pc);
Verdict fetchUnmapped(const SymbolTable &symbols, uint32_t addr, uint32_t after);
Verdict dataUnmapped(const SymbolTable &symbols, uint32_t addr, int size, bool write, uint32_t pc);
// A register-block access of the wrong width or alignment.
Verdict busAbort(const SymbolTable &symbols, uint32_t addr, int size, bool write, uint32_t pc);
// The image cleared the B bit of the CP15 control register (now `control`), seen at pc: the core
// would run little-endian from there on, which bootsim does not model.
Verdict byteOrderChanged(const SymbolTable &symbols, uint32_t pc, uint32_t control);
Verdict error(const SymbolTable &symbols, const std::string &text, uint32_t pc);
// Execution reached pc, the first instruction of the routine the run halts at (called `name`),
// from `from`, or at the run's start where from is none.
Verdict halted(const SymbolTable &symbols, uint32_t pc, const std::string &name,
               std::optional<uint32_t> from);

// v, on an instruction that was executing in that state (Thumb or ARM) as the run ended.
Verdict inState(Verdict v, bool thumb);

} // namespace verdicts

} // namespace sim
