/*
 * Turns the stream of executed instructions into push and pop events on a stack of frames. An
 * instruction that starts where the last one ended changes nothing; any other pc is tested as a
 * return, then a call, then a tail call, and ignored if it is none of them.
 */
#include "call_tracker.h"

namespace sim {

namespace {
// A bound on the stack the tracker keeps: deeper calls are not followed (runaway recursion
// would otherwise grow it with the guest).
constexpr size_t MAX_DEPTH = 4096;
} // namespace

CallTracker::CallTracker(const ElfImage &image, const SymbolTable &symbols, Push push, Pop pop)
    : symbols_(symbols), onPush_(std::move(push)), onPop_(std::move(pop)) {
    // In ARM symbols bit 0 marks Thumb code; it is cleared so that a plain pc can be looked up.
    for (const Symbol &s : image.symbols)
        if (s.kind == Symbol::Kind::Function)
            functionStarts_.insert(s.value & ~1u);
}

void CallTracker::push(uint32_t function, uint32_t returnAddr, uint32_t sp, uint64_t cycle) {
    if (stack_.size() >= MAX_DEPTH)
        return;
    stack_.push_back(Frame{function, returnAddr, sp, cycle, &symbols_.functionAt(function)});
    if (onPush_)
        onPush_(stack_.back(), stack_.size());
}

void CallTracker::pop(uint64_t cycle) {
    // The stack must not be empty. The depth is taken before the removal, so it equals the one
    // push reported.
    Frame f = stack_.back();
    size_t depth = stack_.size();
    stack_.pop_back();
    if (onPop_)
        onPop_(f, cycle, depth);
}

void CallTracker::instruction(uint64_t cycle, uint32_t pc, uint32_t size, bool thumb, uint32_t lr,
                              uint32_t sp) {
    if (!havePrev_) {
        push(pc, 0, sp, cycle);
    } else if (pc != prevNext_) {
        bool returned = false;
        // One jump may end several frames. The sp test keeps a deeper recursive call from ending
        // an outer frame.
        while (stack_.size() > 1 && stack_.back().returnAddr == pc && sp >= stack_.back().sp) {
            pop(cycle);
            returned = true;
        }
        if (!returned) {
            // After a Thumb bl ending at 0x104, lr is 0x105.
            if (lr == (prevNext_ | (prevThumb_ ? 1u : 0u))) {
                push(pc, prevNext_, sp, cycle);
            } else if (functionStarts_.count(pc) && !stack_.empty() &&
                       stack_.back().function != pc) {
                Frame top = stack_.back();
                pop(cycle);
                push(pc, top.returnAddr, top.sp, cycle);
            }
        }
    }
    havePrev_ = true;
    prevNext_ = pc + size;
    prevThumb_ = thumb;
}

void CallTracker::finish(uint64_t cycle) {
    while (!stack_.empty())
        pop(cycle);
}

} // namespace sim
