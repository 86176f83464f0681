// Follows calls and returns in the executed code, instruction by instruction, and keeps the call
// stack of the run.
//
// Only a jump (an instruction that does not follow the one before, or one that runs on into the
// first instruction of the next function: a branch to the next instruction, code that falls
// through) can call or return, so the registers are read at jumps alone, and only those that the
// jump's address leaves in question. A jump is:
// - a call when lr holds the address after the instruction before it (bl and blx in both states,
//   mov lr, pc before a jump); the state bit of lr is not looked at, so interworking calls are
//   calls like the others;
// - a return when it lands on the return address of the innermost frame that returns there, with
//   the stack popped back to where it was at that frame's call (bx lr, pop {..., pc}, mov pc, lr,
//   or any other register); when it leaves the function it was in for an outer frame's return
//   address, the frames above that one end there too, as when a callee left by a jump that was
//   not followed. The frames are found by their return address, so that a jump costs the same at
//   any depth;
// - a tail call when it lands on the first instruction of another function: the callee takes the
//   place of the current frame, with its return address and stack pointer.
// Any other jump (a loop, a branch) stays in the current frame. The run's last jump (the
// hand-off, or a call's return to its stop address) leaves the image, and finish() ends every
// frame there.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "core/run_events.h"
#include "image/elf.h"
#include "image/symbols.h"
#include "register_map.h"

namespace sim {

// Frame indexes by address: an open-addressing table of at most CAPACITY addresses at a time,
// so that it needs no memory of its own per entry.
class ReturnIndex {
  public:
    static constexpr size_t NONE = SIZE_MAX;
    static constexpr size_t CAPACITY = 4096;

    ReturnIndex() : slots_(SLOTS) {}
    // What addr stands for; NONE when nothing.
    size_t find(uint32_t addr) const;
    // addr now stands for `frame`; what it stood for before.
    size_t exchange(uint32_t addr, size_t frame);
    // addr stands for `frame`, or for nothing when that is NONE.
    void set(uint32_t addr, size_t frame);

  private:
    static constexpr size_t SLOTS = 2 * CAPACITY;
    static constexpr size_t MASK = SLOTS - 1;
    struct Slot {
        uint32_t addr = 0;
        uint32_t frame = 0; // the frame's index + 1; 0: empty
    };
    static size_t home(uint32_t addr) { return (addr * 2654435761u >> 7) & MASK; }
    size_t slotOf(uint32_t addr) const; // where addr is, or the empty slot it would take
    void erase(size_t slot);

    std::vector<Slot> slots_;
};

class CallTracker {
  public:
    using Push = std::function<void(const Frame &, size_t depth)>;
    using Pop = std::function<void(const Frame &, uint64_t cycle, size_t depth)>;

    // Frames deeper than this are not kept (runaway recursion would grow the stack with the
    // guest's); their calls and returns pass unseen, their cycles count for the deepest frame kept.
    static constexpr size_t MAX_DEPTH = 4096;
    static_assert(MAX_DEPTH <= ReturnIndex::CAPACITY, "each frame's address fits the index");

    CallTracker(const ElfImage &image, const SymbolTable &symbols, Push push, Pop pop);

    // Before the instruction at pc (of size bytes) runs, at `cycle`. reg(REG_LR) and
    // reg(REG_SP) give the registers as they are; they are asked for at jumps only.
    template <class Regs> void instruction(uint64_t cycle, uint32_t pc, uint32_t size, Regs &&reg) {
        if (pc != prevNext_ || pc >= nextStart_)
            jump(cycle, pc, RegisterRead(reg));
        prevNext_ = pc + size;
    }
    // The run is over at `cycle`: every open frame ends there, innermost first.
    void finish(uint64_t cycle);

    const std::vector<Frame> &stack() const { return stack_; }

    // Where the tracker is, to go back to.
    struct State {
        std::vector<Frame> stack;
        bool havePrev = false;
        uint32_t prevNext = 0;
        uint64_t regionStart = 0, nextStart = 0;
        bool operator==(const State &o) const;
        uint64_t digest() const;
    };
    State state() const { return State{stack_, havePrev_, prevNext_, regionStart_, nextStart_}; }
    void restore(const State &s);

  private:
    // A reference to the caller's register reader.
    class RegisterRead {
      public:
        template <class F>
        explicit RegisterRead(F &f)
            : reader_(&f),
              read_([](void *r, int index) -> uint32_t { return (*static_cast<F *>(r))(index); }) {}
        uint32_t operator()(int index) const { return read_(reader_, index); }

      private:
        void *reader_;
        uint32_t (*read_)(void *, int);
    };

    void jump(uint64_t cycle, uint32_t pc, RegisterRead reg);
    // Finds the function starts around pc.
    void locate(uint32_t pc);
    // Puts a frame on the stack and indexes it by its return address.
    void place(const Frame &f);
    void push(uint32_t function, uint32_t returnAddr, uint32_t sp, uint64_t cycle);
    void pop(uint64_t cycle);

    const SymbolTable &symbols_;
    std::vector<uint32_t> functionStarts_; // sorted

    Push onPush_;
    Pop onPop_;
    std::vector<Frame> stack_;
    static constexpr size_t NO_FRAME = ReturnIndex::NONE;
    // By return address, the innermost frame above the bottom one that returns there; for each
    // frame, the next one outwards with its return address (NO_FRAME when none).
    ReturnIndex innermostReturningTo_;
    std::vector<size_t> outerSameReturn_;
    bool havePrev_ = false;
    uint32_t prevNext_ = 0; // the address after the last instruction
    // The function starts around the last jump's target: the last at or below it (NO_START when
    // none) and the first above it (0 before the first instruction, which is a jump; past the
    // last start, above any address).
    static constexpr uint64_t NO_START = UINT64_MAX;
    uint64_t regionStart_ = NO_START;
    uint64_t nextStart_ = 0;
};

// For an observer of calls: whether the polling pass that ended with the last timer read made a
// call or a return. The run must emulate the passes of such a loop rather than count them, or
// their calls would be missing from what the observer saw (and differ from a run that emulates
// every pass).
class PassCalls {
  public:
    void callOrReturn() { ++sinceRead_; }
    void access(const chip::Access &a) {
        if (chip::isTimerRead(a)) {
            lastPass_ = sinceRead_;
            sinceRead_ = 0;
        }
    }
    bool allowsIdleSkip() const { return lastPass_ == 0; }

  private:
    uint64_t sinceRead_ = 0;
    uint64_t lastPass_ = 0;
};

} // namespace sim
