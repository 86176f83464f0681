// Idle polling loops: a loop that reads the timer again from the same instruction, with every
// register as at its last read, having stored and trapped nothing in between, repeats its last
// pass exactly until the timer ticks. Such passes can be counted instead of emulated.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace sim {

// r0..r12, sp, lr and the CPSR, compared between two reads of a polling loop.
constexpr size_t POLL_REG_COUNT = 16;
using PollRegs = std::array<uint32_t, POLL_REG_COUNT>;
// A set of them: bit i for PollRegs[i] (r0..r12, sp and lr by number, the CPSR as bit 15).
using PollRegSet = uint32_t;
constexpr PollRegSet ALL_POLL_REGS = 0xFFFF;
constexpr PollRegSet POLL_CPSR = 1u << 15;

// The machine as one timer read found it.
struct PollSnapshot {
    bool valid = false;
    bool looping = false; // read by the same instruction as the timer read before it
    bool thumb = false;   // the reading instruction ran in Thumb state
    uint32_t pc = 0;
    uint32_t value = 0; // the timer value read
    // Only when looping: the registers compared for the pass that ended with this read (see
    // passInputs); regs holds their values (the others 0).
    PollRegSet live = ALL_POLL_REGS;
    uint64_t cycles = 0;   // instructions executed, the reading one included
    uint64_t accesses = 0; // bus accesses, this read included
    uint64_t stores = 0;   // stores to memory so far
    uint64_t traps = 0;    // semihosting traps so far
    PollRegs regs{};       // only when looping
};

// Passes of an idle polling loop that the outputs are told of as counted, as a run with no
// debugger counts them: `passes` passes of `pass` cycles from cycle `first` on, each reading
// `value` at `pc`. The run itself may meanwhile emulate them or count them in pieces (for a
// debugger's breakpoints, watchpoints or stretch limit); the outputs hear of them once the run is
// past them, so that they see the same run however it was stepped.
struct HeldStretch {
    bool open = false;
    uint64_t first = 0;
    uint64_t pass = 0;
    uint64_t passes = 0;
    uint32_t pc = 0;
    uint32_t value = 0;
    const std::string *function = nullptr; // held by the symbol table
    std::vector<uint32_t> pcs;             // a pass's instructions, for observers of instructions
    uint64_t end() const { return first + passes * pass; }
};

// Whether the pass that ends with `now` repeats the one that ended with `last`: the same reading
// instruction, state and value, the same values of the registers compared for the pass
// (now.live, all of them read at `last` too), exactly one bus access (this read), no store, no
// trap. The pass is then a function of the registers it reads (the same at both reads: those it
// may write compared, the others left alone by it), of memory that nothing wrote and of the
// timer's value: the next one runs the same instructions with the same results, and leaves every
// register as this one did.
bool repeatsLastPass(const PollSnapshot &last, const PollSnapshot &now);

// Reads the instruction at an address: a halfword in Thumb state, a word in ARM state, as the
// core reads it; false when it cannot.
using InstructionFetch = std::function<bool(uint32_t addr, bool thumb, uint32_t &insn)>;

// The registers to compare at a timer read for the pass to the next read by the same
// instruction to repeat: those whose values decide the pass and that it may write (one it never
// writes is at the next read as it was at this one). The pass ran `path`, the instructions since
// the last timer read, its last one the instruction that read the timer again (at `readPc`), which
// read it the last time too; the core was in Thumb state or not at both reads. The pass is the end
// of that instruction after its read, the instructions before it, and its start up to its read:
// what those read before they write it. Decoded conservatively: any instruction of another kind
// than plain register arithmetic, loads and branches without link (a store, a call, a jump to a
// register, a change of mode or state, a coprocessor), or a path that does not end at readPc, gives
// every register. Every instruction is decoded in the state of the two reads: the first instruction
// of the pass that could change the state ran in that state, and is one that gives every register.
PollRegSet passInputs(const std::vector<uint32_t> &path, uint32_t readPc, bool thumb,
                      const InstructionFetch &fetch);

// The first cycle at which the timer reads a new value: the next tick, or for a stuck timer
// never before the budget.
uint64_t nextTimerChange(uint64_t cycles, uint32_t cyclesPerTick, bool timerStuck,
                         uint64_t maxCycles);

// How many passes of `pass` cycles each can be counted at `cycles` so that every counted read
// still sees the same timer value (each pass's read lands before `change`) and the emulator is
// left at least one pass before the budget, so that a run ends where it would have ended.
uint64_t countablePasses(uint64_t cycles, uint64_t pass, uint64_t change, uint64_t maxCycles);

} // namespace sim
