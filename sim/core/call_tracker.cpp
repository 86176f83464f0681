#include "core/call_tracker.h"

#include <algorithm>

namespace sim {

CallTracker::CallTracker(const ElfImage &image, const SymbolTable &symbols, Push push, Pop pop)
    : symbols_(symbols), onPush_(std::move(push)), onPop_(std::move(pop)) {
    for (const Symbol &s : image.symbols)
        if (s.kind == Symbol::Kind::Function)
            functionStarts_.push_back(s.value & ~1u);
    std::sort(functionStarts_.begin(), functionStarts_.end());
    functionStarts_.erase(std::unique(functionStarts_.begin(), functionStarts_.end()),
                          functionStarts_.end());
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

void CallTracker::restore(const State &s) {
    stack_.clear();
    outerSameReturn_.clear();
    innermostReturningTo_.clear();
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
    size_t outer = NO_FRAME;
    if (index > 0) {
        auto [it, fresh] = innermostReturningTo_.try_emplace(f.returnAddr, index);
        if (!fresh) {
            outer = it->second;
            it->second = index;
        }
    }
    outerSameReturn_.push_back(outer);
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
    if (depth > 1) {
        const size_t outer = outerSameReturn_.back();
        if (outer == NO_FRAME)
            innermostReturningTo_.erase(f.returnAddr);
        else
            innermostReturningTo_[f.returnAddr] = outer;
    }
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
            const auto it = innermostReturningTo_.find(pc);
            if (it != innermostReturningTo_.end())
                i = it->second;
        }
        if (i != NO_FRAME && reg(REG_SP) >= stack_[i].sp) {
            while (stack_.size() > i)
                pop(cycle);
            return;
        }
    }
    if ((reg(REG_LR) & ~1u) == prevNext_) {
        push(pc, prevNext_, reg(REG_SP), cycle);
    } else if (pc == regionStart_ && !stack_.empty() && stack_.back().function != pc) {
        const Frame top = stack_.back();
        pop(cycle);
        push(pc, top.returnAddr, top.sp, cycle);
    }
}

void CallTracker::finish(uint64_t cycle) {
    while (!stack_.empty())
        pop(cycle);
}

} // namespace sim
