// The account of the image's waits: how often udelay ran, the cycles from each call's first
// instruction to its return, the ticks each call had to wait at the clock of that moment, and
// each wait on its own: where it was called from, the ticks it needed and the ticks it saw pass.
#pragma once

#include <cstdint>
#include <vector>

#include "core/digest.h"

namespace sim {

// One udelay call that returned.
struct Wait {
    uint32_t caller;        // the address it returned to
    uint64_t cycle;         // of its first instruction
    uint64_t end;           // the cycle of the instruction it returned to
    uint64_t requiredTicks; // what its argument needed at the clock of the call
    uint64_t waitedTicks;   // the timer ticks from its first instruction to its return
    bool operator==(const Wait &o) const {
        return caller == o.caller && cycle == o.cycle && end == o.end &&
               requiredTicks == o.requiredTicks && waitedTicks == o.waitedTicks;
    }
};

class UdelayAccount {
  public:
    static constexpr uint32_t NONE = 0xFFFFFFFF;
    // Waits kept one by one; later ones count in the totals only.
    static constexpr size_t MAX_KEPT_WAITS = 4096;

    explicit UdelayAccount(uint32_t entry = NONE) : entry_(entry) {}

    // Whether the instruction at addr is the return of the open call, or udelay's entry with no
    // call open. Cheap; the registers are read only when one says so.
    bool returnsAt(uint32_t addr) const { return open_ && addr == return_; }
    bool entersAt(uint32_t addr) const { return addr == entry_ && !open_; }

    // The open call's return is reached, with sp as it is and the timer's ticks so far: it ends
    // there when the stack is back where it was at the call.
    void leave(uint64_t cycles, uint32_t sp, uint64_t ticks) {
        if (sp == sp_) {
            open_ = false;
            cycles_ += cycles - start_;
            if (waits_.size() < MAX_KEPT_WAITS)
                waits_.push_back(Wait{return_, start_, cycles, openTicks_, ticks - startTicks_});
        }
    }
    // udelay's first instruction, with no call open (a call made from inside an open one belongs
    // to it): sp and lr as they are, the ticks the call's argument needs and the timer's ticks
    // so far.
    void enter(uint64_t cycles, uint32_t sp, uint32_t lr, uint64_t required, uint64_t ticks) {
        open_ = true;
        start_ = cycles;
        return_ = lr & ~1u;
        sp_ = sp;
        startTicks_ = ticks;
        openTicks_ = required;
        ++calls_;
        requiredTicks_ += required;
    }

    // Whether the open call ends at its return with the stack at sp.
    bool closes(uint32_t sp) const { return open_ && sp == sp_; }

    unsigned calls() const { return calls_; }
    // The cycles inside the calls that returned.
    uint64_t cycles() const { return cycles_; }
    // The same with the open call counted up to `now` (a run that ends inside one).
    uint64_t cyclesUpTo(uint64_t now) const { return cycles_ + (open_ ? now - start_ : 0); }
    uint64_t requiredTicks() const { return requiredTicks_; }
    // The calls that returned, in order (the first MAX_KEPT_WAITS of them).
    const std::vector<Wait> &waits() const { return waits_; }
    bool open() const { return open_; }

    // The same account, wait by wait; openEquals compares only what decides the waits to come
    // (the open call), not the waits done.
    bool operator==(const UdelayAccount &o) const {
        return openEquals(o) && calls_ == o.calls_ && cycles_ == o.cycles_ &&
               requiredTicks_ == o.requiredTicks_ && waits_ == o.waits_;
    }
    uint64_t digest() const {
        Digest d;
        d.add(entry_).add(open_).add(start_).add(return_).add(sp_).add(startTicks_);
        d.add(openTicks_).add(calls_).add(cycles_).add(requiredTicks_).add(waits_.size());
        for (const Wait &w : waits_)
            d.add(w.caller).add(w.cycle).add(w.end).add(w.requiredTicks).add(w.waitedTicks);
        return d.value();
    }
    bool openEquals(const UdelayAccount &o) const {
        return entry_ == o.entry_ && open_ == o.open_ &&
               (!open_ || (start_ == o.start_ && return_ == o.return_ && sp_ == o.sp_ &&
                           startTicks_ == o.startTicks_ && openTicks_ == o.openTicks_));
    }

  private:
    uint32_t entry_;
    bool open_ = false;
    uint64_t start_ = 0;
    uint32_t return_ = 0;
    uint32_t sp_ = 0;
    uint64_t startTicks_ = 0;
    uint64_t openTicks_ = 0;
    unsigned calls_ = 0;
    uint64_t cycles_ = 0;
    uint64_t requiredTicks_ = 0;
    std::vector<Wait> waits_;
};

} // namespace sim
