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
    bool wantsInstructions() const { return wantsInstructions_; }
    bool wantsInstructionState() const { return instructionState_; }
    bool wantsCalls() const { return calls_; }
    bool allowsIdleSkip() const;
    uint64_t idleStretchLimit() const;
    const std::vector<RunObserver *> &memoryObservers() const { return memory_; }
    bool wantsMemory() const { return wantsMemory_; }

    // While quiet, only the observers that see replays (RunObserver::seesReplays) are told of
    // anything: a run going over a stretch again that the others have seen.
    void setQuiet(bool quiet);
    bool quiet() const { return quiet_; }

    // The normalized form's progress, to go back to.
    struct State {
        chip::Normalizer normalizer;
        size_t emitted = 0;
        bool inWait = false;
        std::string waitFunction;
    };
    State state() const { return State{normalizer_, emitted_, inWait_, waitFunction_}; }
    void restore(const State &s) {
        normalizer_ = s.normalizer;
        emitted_ = s.emitted;
        inWait_ = s.inWait;
        waitFunction_ = s.waitFunction;
    }

    void access(const BusRecord &r);
    void repeatedAccess(const BusRecord &r, uint64_t count, uint64_t stride);
    // Closes an open wait: the last events of the run.
    void finish();

  private:
    void emitEvents(const std::string &function);

    // What each kind of event goes to now: every observer, or those that see replays.
    std::vector<RunObserver *> all_;
    std::vector<RunObserver *> instructions_;
    std::vector<RunObserver *> memory_;
    struct Lists {
        std::vector<RunObserver *> all, instructions, memory;
    };
    Lists every_, replays_;
    bool quiet_ = false;
    bool wantsInstructions_ = false;
    bool wantsMemory_ = false;
    bool calls_ = false;
    bool instructionState_ = false;

    chip::Normalizer normalizer_;
    size_t emitted_ = 0;
    bool inWait_ = false;
    std::string waitFunction_;
};

} // namespace sim
