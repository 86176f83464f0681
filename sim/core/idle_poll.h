// Idle polling loops: a loop that reads the timer again from the same instruction, with every
// register as at its last read, having stored and trapped nothing in between, repeats its last
// pass exactly until the timer ticks. Such passes can be counted instead of emulated.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace sim {

// r0..r12, sp, lr and the CPSR, compared between two reads of a polling loop.
constexpr size_t POLL_REG_COUNT = 16;
using PollRegs = std::array<uint32_t, POLL_REG_COUNT>;

// The machine as one timer read found it.
struct PollSnapshot {
    bool valid = false;
    bool looping = false; // read by the same instruction as the timer read before it
    uint32_t pc = 0;
    uint32_t value = 0;    // the timer value read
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
// instruction, value and registers, exactly one bus access (this read), no store, no trap.
bool repeatsLastPass(const PollSnapshot &last, const PollSnapshot &now);

// The first cycle at which the timer reads a new value: the next tick, or for a stuck timer
// never before the budget.
uint64_t nextTimerChange(uint64_t cycles, uint32_t cyclesPerTick, bool timerStuck,
                         uint64_t maxCycles);

// How many passes of `pass` cycles each can be counted at `cycles` so that every counted read
// still sees the same timer value (each pass's read lands before `change`) and the emulator is
// left at least one pass before the budget, so that a run ends where it would have ended.
uint64_t countablePasses(uint64_t cycles, uint64_t pass, uint64_t change, uint64_t maxCycles);

} // namespace sim
