/*
 * Rebuilds the guest's call stack from its jumps. After the first, which opens the bottom frame, a
 * jump is tried as a return, then a call, then a tail call. The frame stack, outerSameReturn_ and
 * the ReturnIndex table change together in place() and pop(), so the frame that returns to an
 * address is found without walking the stack.
 */
#include "core/call_tracker.h"

#include <algorithm>

#include "core/digest.h"

namespace sim {

CallTracker::CallTracker(const ElfImage &image, const SymbolTable &symbols, Push push, Pop pop)
    : symbols_(symbols), onPush_(std::move(push)), onPop_(std::move(pop)) {
    // Bit 0 of an ARM function symbol marks Thumb code; clearing it leaves the address.
    for (const Symbol &s : image.symbols)
        if (s.kind == Symbol::Kind::Function)
            functionStarts_.push_back(s.value & ~1u);
    std::sort(functionStarts_.begin(), functionStarts_.end());
    functionStarts_.erase(std::unique(functionStarts_.begin(), functionStarts_.end()),
                          functionStarts_.end());
}

uint64_t CallTracker::State::digest() const {
    Digest d;
    d.add(stack.size());
    for (const Frame &f : stack)
        d.add(f.function).add(f.returnAddr).add(f.sp).add(f.cycle).add(f.name ? *f.name : "");
    d.add(havePrev).add(prevNext).add(regionStart).add(nextStart);
    return d.value();
}

bool CallTracker::State::operator==(const State &o) const {
    if (havePrev != o.havePrev || prevNext != o.prevNext || stack.size() != o.stack.size())
        return false;
    for (size_t i = 0; i < stack.size(); ++i) {
        const Frame &a = stack[i], &b = o.stack[i];
        if (a.function != b.function || a.returnAddr != b.returnAddr || a.sp != b.sp ||
            a.cycle != b.cycle)
            return false;
    }
    return true;
}

// Linear probing from the home slot. The loop ends because at most CAPACITY of the 2 * CAPACITY
// slots are taken, which leaves an empty one.
size_t ReturnIndex::slotOf(uint32_t addr) const {
    size_t i = home(addr);
    while (slots_[i].frame != 0 && slots_[i].addr != addr)
        i = (i + 1) & MASK;
    return i;
}

size_t ReturnIndex::find(uint32_t addr) const {
    const Slot &s = slots_[slotOf(addr)];
    return s.frame == 0 ? NONE : s.frame - 1;
}

size_t ReturnIndex::exchange(uint32_t addr, size_t frame) {
    Slot &s = slots_[slotOf(addr)];
    const size_t before = s.frame == 0 ? NONE : s.frame - 1;
    s.addr = addr;
    s.frame = static_cast<uint32_t>(frame + 1);
    return before;
}

void ReturnIndex::set(uint32_t addr, size_t frame) {
    const size_t i = slotOf(addr);
    if (frame != NONE) {
        slots_[i].addr = addr;
        slots_[i].frame = static_cast<uint32_t>(frame + 1);
    } else if (slots_[i].frame != 0) {
        erase(i);
    }
}

// Empties the slot and moves up the entries after it that would no longer be found.
void ReturnIndex::erase(size_t slot) {
    slots_[slot].frame = 0;
    for (size_t j = (slot + 1) & MASK; slots_[j].frame != 0; j = (j + 1) & MASK) {
        const size_t k = home(slots_[j].addr);
        // An entry stays if its home lies after the hole and up to j, counted round the table's
        // end when j < slot. With homes 5, 5 and 7 in slots 5, 6 and 7, emptying 5 moves slot 6
        // into it; slot 7 stays, as 7 is past the new hole 6.
        const bool stays = slot < j ? (k > slot && k <= j) : (k > slot || k <= j);
        if (stays)
            continue;
        slots_[slot] = slots_[j];
        slots_[j].frame = 0;
        slot = j;
    }
}

void CallTracker::restore(const State &s) {
    // Clears the index through the old frames, so it must come before the stack is cleared. The
    // bottom frame is skipped because place() never indexes it.
    for (size_t i = 1; i < stack_.size(); ++i)
        innermostReturningTo_.set(stack_[i].returnAddr, NO_FRAME);
    stack_.clear();
    outerSameReturn_.clear();
    for (const Frame &f : s.stack)
        place(f);
    havePrev_ = s.havePrev;
    prevNext_ = s.prevNext;
    regionStart_ = s.regionStart;
    nextStart_ = s.nextStart;
}

void CallTracker::place(const Frame &f) {
    const size_t index = stack_.size();
    stack_.push_back(f);
    // If frames 2 and 3 both return to 0x8010, the index holds 3 and outerSameReturn_[3] holds 2,
    // which pop() puts back.
    outerSameReturn_.push_back(index > 0 ? innermostReturningTo_.exchange(f.returnAddr, index)
                                         : NO_FRAME);
}

void CallTracker::push(uint32_t function, uint32_t returnAddr, uint32_t sp, uint64_t cycle) {
    if (stack_.size() >= MAX_DEPTH)
        return;
    place(Frame{function, returnAddr, sp, cycle, &symbols_.functionAt(function)});
    if (onPush_)
        onPush_(stack_.back(), stack_.size());
}

void CallTracker::pop(uint64_t cycle) {
    Frame f = stack_.back();
    size_t depth = stack_.size();
    if (depth > 1)
        innermostReturningTo_.set(f.returnAddr, outerSameReturn_.back());
    stack_.pop_back();
    outerSameReturn_.pop_back();
    if (onPop_)
        onPop_(f, cycle, depth);
}

void CallTracker::locate(uint32_t pc) {
    const auto after = std::upper_bound(functionStarts_.begin(), functionStarts_.end(), pc);
    nextStart_ = after == functionStarts_.end() ? UINT64_MAX : *after;
    regionStart_ = after == functionStarts_.begin() ? NO_START : *(after - 1);
}

void CallTracker::jump(uint64_t cycle, uint32_t pc, RegisterRead reg) {
    // Judged by the bounds from the last jump, before locate() replaces them, to tell whether this
    // jump leaves that function.
    const bool inRegion = pc >= regionStart_ && pc < nextStart_;
    if (!inRegion)
        locate(pc);
    if (!havePrev_) {
        havePrev_ = true;
        push(pc, 0, reg(REG_SP), cycle);
        return;
    }
    // The innermost frame that returns here; the bottom frame has nothing to return to. A jump
    // inside one function returns from the innermost frame only (a recursive call's).
    if (stack_.size() > 1) {
        size_t i = NO_FRAME;
        if (inRegion) {
            if (stack_.back().returnAddr == pc)
                i = stack_.size() - 1;
        } else {
            i = innermostReturningTo_.find(pc);
        }
        // The guest's stack grows down, so a lower sp than at the call means the frame is still in
        // use. With i = 2 and five frames, frames 4, 3 and 2 end and two remain.
        if (i != NO_FRAME && reg(REG_SP) >= stack_[i].sp) {
            while (stack_.size() > i)
                pop(cycle);
            return;
        }
    }
    // instruction() moves prevNext_ on only after this call. A 4-byte bl at 0x100 leaves lr at
    // 0x104, or 0x105 from Thumb, and both match prevNext_ 0x104.
    if ((reg(REG_LR) & ~1u) == prevNext_) {
        push(pc, prevNext_, reg(REG_SP), cycle);
    } else if (pc == regionStart_ && !stack_.empty() && stack_.back().function != pc) {
        // The callee takes the frame's place, with its return address: where the frames are
        // found by their return addresses stays as it is.
        const Frame top = stack_.back();
        // The pop and the push report the same depth, and the stack does not grow, so MAX_DEPTH
        // needs no check.
        const size_t depth = stack_.size();
        stack_.pop_back();
        if (onPop_)
            onPop_(top, cycle, depth);
        stack_.push_back(Frame{pc, top.returnAddr, top.sp, cycle, &symbols_.functionAt(pc)});
        if (onPush_)
            onPush_(stack_.back(), depth);
    }
}

void CallTracker::finish(uint64_t cycle) {
    while (!stack_.empty())
        pop(cycle);
}

} // namespace sim
