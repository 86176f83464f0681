#include "faults/why.h"

#include "faults/golden.h"
#include "image/memory_map.h"

namespace sim::faults {

StepRecorder::StepRecorder(const SymbolTable &symbols) {
    if (std::optional<FunctionEntry> f = symbols.function(BRING_UP_FUNCTION))
        callee_ = f->addr;
}

void StepRecorder::called(const Frame &f, size_t depth) {
    if (done_)
        return;
    if (depth_ == 0) {
        if (f.function == callee_)
            depth_ = depth;
        return;
    }
    if (depth == depth_ + 1) {
        open_ = steps_.size();
        steps_.push_back(
            BringUpStep{f.function, f.returnAddr, f.name ? *f.name : "", f.cycle, Run::NEVER});
    }
}

void StepRecorder::returned(const Frame &f, uint64_t, size_t depth) {
    if (depth_ != 0 && depth == depth_ && f.function == callee_) {
        depth_ = 0;
        done_ = true;
    }
}

void StepRecorder::instruction(uint64_t cycle, uint32_t pc, bool) {
    if (open_ != SIZE_MAX && pc == steps_[open_].returnAddr) {
        steps_[open_].returned = cycle;
        open_ = SIZE_MAX;
    }
}

WhyTracker::WhyTracker(const Golden &golden)
    : steps_(golden.steps()), marked_(ONCHIP_SIZE / 2, 0), entered_(steps_.size(), 0),
      returned_(steps_.size(), 0) {
    for (uint32_t slot = 0; slot < marked_.size(); ++slot)
        if (golden.executions(ONCHIP_BASE + 2 * slot) != 0)
            marked_[slot] = ON_PATH;
    for (size_t k = 0; k < steps_.size(); ++k)
        for (uint32_t addr : {steps_[k].callee, steps_[k].returnAddr}) {
            std::vector<size_t> &here = at_[addr];
            if (here.empty() || here.back() != k)
                here.push_back(k);
            if (inOnChip(addr))
                marked_[(addr - ONCHIP_BASE) / 2] |= STEP;
        }
}

void WhyTracker::arm(RunContext &run, uint64_t cycle) {
    run_ = &run;
    armed_ = true;
    offPath_.reset();
    for (size_t k = 0; k < steps_.size(); ++k) {
        entered_[k] = steps_[k].entered < cycle;
        returned_[k] = steps_[k].returned < cycle;
    }
}

void WhyTracker::offPath(uint32_t pc) {
    const uint32_t slot = (pc - ONCHIP_BASE) / 2;
    if (!offPath_ && (slot >= marked_.size() || !(marked_[slot] & ON_PATH)))
        offPath_ = pc;
}

void WhyTracker::instruction(uint64_t, uint32_t pc, bool) {
    if (!armed_)
        return;
    const uint32_t slot = (pc - ONCHIP_BASE) / 2;
    const uint8_t mark = slot < marked_.size() ? marked_[slot] : 0;
    if (mark & STEP) {
        const std::vector<size_t> &here = at_.find(pc)->second;
        // A call of a step enters the callee with the step's return address in lr: the first
        // such step not entered yet (a call the golden run makes more than once is as many
        // steps).
        bool entry = false, exit = false;
        for (size_t k : here) {
            const BringUpStep &s = steps_[k];
            if (!entry && s.callee == pc && !entered_[k] &&
                (run_->reg(REG_LR) & ~1u) == s.returnAddr) {
                entered_[k] = 1;
                entry = true;
            }
            if (!exit && s.returnAddr == pc && entered_[k] && !returned_[k]) {
                returned_[k] = 1;
                exit = true;
            }
        }
    }
    if (!offPath_ && !(mark & ON_PATH))
        offPath_ = pc;
}

void WhyTracker::idlePasses(uint64_t, uint64_t, const std::vector<uint32_t> &pcs) {
    if (!armed_)
        return;
    for (uint32_t pc : pcs)
        offPath(pc);
}

void WhyTracker::leftTo(uint32_t addr) {
    if (armed_ && !offPath_)
        offPath_ = addr;
}

Why WhyTracker::why(std::optional<uint64_t> metCycle) const {
    Why w;
    for (size_t k = 0; k < steps_.size(); ++k) {
        const BringUpStep &s = steps_[k];
        // From an early end on, the run does what the golden run does.
        const bool entered = entered_[k] || (metCycle && s.entered >= *metCycle);
        const bool returned =
            returned_[k] || (metCycle && s.returned != Run::NEVER && s.returned >= *metCycle);
        // A step the golden run does not return from either (the hand-off) is no step run in
        // part.
        if (!entered)
            w.notRun.push_back(k);
        else if (!returned && s.returned != Run::NEVER)
            w.inPart.push_back(k);
    }
    w.offPath = offPath_;
    return w;
}

} // namespace sim::faults
