// The account of the image's waits: how often udelay ran, the cycles from each call's first
// instruction to its return, and the ticks each call had to wait at the clock of that moment.
#pragma once

#include <cstdint>

namespace sim {

class UdelayAccount {
  public:
    static constexpr uint32_t NONE = 0xFFFFFFFF;

    explicit UdelayAccount(uint32_t entry = NONE) : entry_(entry) {}

    // Whether the instruction at addr is the return of the open call, or udelay's entry with no
    // call open. Cheap; the registers are read only when one says so.
    bool returnsAt(uint32_t addr) const { return open_ && addr == return_; }
    bool entersAt(uint32_t addr) const { return addr == entry_ && !open_; }

    // The open call's return is reached, with sp as it is: it ends there when the stack is back
    // where it was at the call.
    void leave(uint64_t cycles, uint32_t sp) {
        if (sp == sp_) {
            open_ = false;
            cycles_ += cycles - start_;
        }
    }
    // udelay's first instruction, with no call open (a call made from inside an open one belongs
    // to it): sp and lr as they are, and the ticks the call's argument needs.
    void enter(uint64_t cycles, uint32_t sp, uint32_t lr, uint64_t ticks) {
        open_ = true;
        start_ = cycles;
        return_ = lr & ~1u;
        sp_ = sp;
        ++calls_;
        requiredTicks_ += ticks;
    }

    unsigned calls() const { return calls_; }
    uint64_t cycles() const { return cycles_; }
    uint64_t requiredTicks() const { return requiredTicks_; }

  private:
    uint32_t entry_;
    bool open_ = false;
    uint64_t start_ = 0;
    uint32_t return_ = 0;
    uint32_t sp_ = 0;
    unsigned calls_ = 0;
    uint64_t cycles_ = 0;
    uint64_t requiredTicks_ = 0;
};

} // namespace sim
