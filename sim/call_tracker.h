// Follows calls and returns in the executed code, instruction by instruction, and keeps the call
// stack of the run. A call is an instruction that leaves the next one's address in lr and goes
// elsewhere (bl and blx in both states, mov lr, pc before a jump); a frame ends when execution
// reaches its return address with the stack popped back to where it was at the call (bx lr,
// pop {..., pc}, mov pc, lr); a jump to the first instruction of another function that is no
// call is a tail call, which takes the place of the current frame.
#pragma once

#include <cstdint>
#include <functional>
#include <unordered_set>
#include <vector>

#include "elf_image.h"
#include "run_events.h"
#include "symbols.h"

namespace sim {

class CallTracker {
  public:
    using Push = std::function<void(const Frame &, size_t depth)>;
    using Pop = std::function<void(const Frame &, uint64_t cycle, size_t depth)>;

    CallTracker(const ElfImage &image, const SymbolTable &symbols, Push push, Pop pop);

    // Before the instruction at pc (of size bytes) runs, at `cycle`, with lr and sp as they are.
    void instruction(uint64_t cycle, uint32_t pc, uint32_t size, bool thumb, uint32_t lr,
                     uint32_t sp);
    // The run is over at `cycle`: every open frame ends there, innermost first.
    void finish(uint64_t cycle);

    const std::vector<Frame> &stack() const { return stack_; }

  private:
    void push(uint32_t function, uint32_t returnAddr, uint32_t sp, uint64_t cycle);
    void pop(uint64_t cycle);

    const SymbolTable &symbols_;
    std::unordered_set<uint32_t> functionStarts_;
    Push onPush_;
    Pop onPop_;
    std::vector<Frame> stack_;
    bool havePrev_ = false;
    uint32_t prevNext_ = 0; // the address after the last instruction
    bool prevThumb_ = false;
};

} // namespace sim
