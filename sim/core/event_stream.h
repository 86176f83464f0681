// The fan-out of a run's events to its observers, and the normalized form of its bus accesses
// (each run of timer reads folded into one wait) for those that read that form.
#pragma once

#include <string>
#include <vector>

#include "core/run_events.h"

namespace sim {

class EventStream {
  public:
    void add(RunObserver *o);
    const std::vector<RunObserver *> &observers() const { return all_; }
    // The observers that need each instruction.
    const std::vector<RunObserver *> &instructionObservers() const { return instructions_; }
    bool wantsInstructions() const { return !instructions_.empty(); }
    bool wantsInstructionState() const { return instructionState_; }
    bool wantsCalls() const { return calls_; }
    bool allowsIdleSkip() const;
    uint64_t idleStretchLimit() const;
    const std::vector<RunObserver *> &memoryObservers() const { return memory_; }

    void access(const BusRecord &r);
    void repeatedAccess(const BusRecord &r, uint64_t count, uint64_t stride);
    // Closes an open wait: the last events of the run.
    void finish();

  private:
    void emitEvents(const std::string &function);

    std::vector<RunObserver *> all_;
    std::vector<RunObserver *> instructions_;
    std::vector<RunObserver *> memory_;
    bool calls_ = false;
    bool instructionState_ = false;

    chip::Normalizer normalizer_;
    size_t emitted_ = 0;
    bool inWait_ = false;
    std::string waitFunction_;
};

} // namespace sim
