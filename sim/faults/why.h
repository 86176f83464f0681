// Why a faulted run came to its outcome, as far as the golden run tells: which of the bring-up
// steps (initChip's direct calls in the golden run) it did not run or ran only in part, the
// cycle of its hand-off against the golden run's, and the first address it executed that the
// golden run never did.
//
// The golden run finds the steps (StepRecorder); a faulted run is followed from its fault on
// (WhyTracker): before its fault it is the golden run, and after an early end at a checkpoint it
// does what the golden run does from there, so both stretches are the golden run's steps.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/run.h"

namespace sim::faults {

// One call that initChip itself makes, in the golden run's order.
struct BringUpStep {
    uint32_t callee;     // its first instruction (bit 0 clear)
    uint32_t returnAddr; // the instruction after the call (bit 0 clear)
    std::string name;    // the callee's shown name
    uint64_t entered;    // the golden run's cycle of the callee's first instruction
    uint64_t returned;   // and of the instruction it returns to (NEVER: it did not return)
};

// The function whose direct calls are the bring-up steps.
constexpr const char *BRING_UP_FUNCTION = "initChip";

// In the golden run: the steps of the first call of initChip (none where the image has no such
// function or the run never calls it).
class StepRecorder final : public RunObserver {
  public:
    explicit StepRecorder(const SymbolTable &symbols);

    bool wantsCalls() const override { return callee_ != NONE; }
    bool wantsInstructions() const override { return callee_ != NONE; }
    bool wantsInstructionState() const override { return false; }
    void called(const Frame &f, size_t depth) override;
    void returned(const Frame &f, uint64_t cycle, size_t depth) override;
    void instruction(uint64_t cycle, uint32_t pc, bool thumb) override;

    std::vector<BringUpStep> take() { return std::move(steps_); }

  private:
    static constexpr uint32_t NONE = UINT32_MAX;
    uint32_t callee_ = NONE; // initChip's first instruction
    size_t depth_ = 0;       // of its frame, while it runs
    bool done_ = false;      // its first call returned
    std::vector<BringUpStep> steps_;
    size_t open_ = SIZE_MAX; // the step that has not returned yet
};

// What a record's why holds.
struct Why {
    std::vector<size_t> notRun; // steps, by index, never entered
    std::vector<size_t> inPart; // entered but never returned from
    // The first address the run executed off the golden run's path, from the fault on.
    std::optional<uint32_t> offPath;
};

class Golden;

// Follows a faulted run's steps and path from its fault on; an observer of the worker's run for
// good, armed by each run at its fault.
class WhyTracker final : public RunObserver {
  public:
    explicit WhyTracker(const Golden &golden);

    bool wantsInstructions() const override { return true; }
    bool wantsInstructionState() const override { return false; }
    void instruction(uint64_t cycle, uint32_t pc, bool thumb) override;
    // Counted passes of a polling loop go off the path where their instructions do; they make no
    // call.
    void idlePasses(uint64_t cycle, uint64_t passes, const std::vector<uint32_t> &pcs) override;

    // The run is paused at the fault's cycle (or ended before it, as the golden run): the steps
    // are the golden run's so far, and nothing is off its path yet.
    void arm(RunContext &run, uint64_t cycle);
    void disarm() { armed_ = false; }
    // Where the run left on-chip memory (its verdict's jump), off the path where nothing before
    // it was.
    void leftTo(uint32_t addr);
    // The why of the run, which ended, or met the golden run at metCycle and ended early.
    Why why(std::optional<uint64_t> metCycle) const;

  private:
    void offPath(uint32_t pc);

    const std::vector<BringUpStep> &steps_;
    // The steps whose callee or return is at an address, by address; marked per two bytes.
    std::unordered_map<uint32_t, std::vector<size_t>> at_;
    // Per two bytes of on-chip memory: STEP, and ON_PATH where the golden run executed there.
    static constexpr uint8_t STEP = 1, ON_PATH = 2;
    std::vector<uint8_t> marked_;
    RunContext *run_ = nullptr;
    bool armed_ = false;
    std::vector<uint8_t> entered_, returned_; // per step
    std::optional<uint32_t> offPath_;
};

} // namespace sim::faults
