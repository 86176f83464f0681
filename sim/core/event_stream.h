// The fan-out of a run's events to its observers, and the normalized form of its bus accesses
// (each run of timer reads folded into one wait) for those that read that form.
#pragma once

#include <string>
#include <vector>

#include "core/run_events.h"

namespace sim {

class EventStream {
  public:
    EventStream() = default;
    // It points into its own lists.
    EventStream(const EventStream &) = delete;
    EventStream &operator=(const EventStream &) = delete;

    void add(RunObserver *o);
    const std::vector<RunObserver *> &observers() const { return now_->all; }
    // The observers that need each instruction.
    const std::vector<RunObserver *> &instructionObservers() const { return now_->instructions; }
    bool wantsInstructions() const { return wantsInstructions_; }
    bool wantsInstructionState() const { return instructionState_; }
    bool wantsCalls() const { return calls_; }
    // Whether every observer, or every one that sees the run once (the outputs), lets idle
    // passes be counted.
    bool allowsIdleSkip() const;
    bool outputsAllowIdleSkip() const;
    uint64_t idleStretchLimit() const;
    const std::vector<RunObserver *> &memoryObservers() const { return now_->memory; }
    bool wantsMemory() const { return wantsMemory_; }
    // Whether any observer is told of bus accesses or of the normalized form: without one, a
    // bus access costs the stream nothing.
    bool wantsAccesses() const { return wantsAccesses_ || wantsEvents_; }

    // While quiet, only the observers that see replays (RunObserver::seesReplays) are told of
    // anything: a run going over a stretch again that the others have seen.
    void setQuiet(bool quiet);
    bool quiet() const { return quiet_; }
    // While held, the same: the run goes over passes that the outputs are told of as counted
    // (see HeldStretch); its accesses then leave the normalized form alone.
    void setHeld(bool held);

    // The observers that see replays (a debugger), to be told of what the run does even where
    // the outputs are not; and the outputs' instruction observers (none while quiet).
    const std::vector<RunObserver *> &replayObservers() const { return replays_.all; }
    const std::vector<RunObserver *> &replayInstructionObservers() const {
        return replays_.instructions;
    }
    const std::vector<RunObserver *> &outputInstructionObservers() const;
    // Counted accesses for the outputs alone (told only while not quiet), in the normalized form
    // too.
    void outputsRepeatedAccess(const BusRecord &r, uint64_t count, uint64_t stride);

    // The normalized form's progress, to go back to.
    struct State {
        chip::Normalizer normalizer;
        size_t emitted = 0;
        bool inWait = false;
        std::string waitFunction;
        uint64_t digest() const;
    };
    State state() const { return State{normalizer_, emitted_, inWait_, waitFunction_}; }
    void restore(const State &s) {
        normalizer_ = s.normalizer;
        emitted_ = s.emitted;
        inWait_ = s.inWait;
        waitFunction_ = s.waitFunction;
    }

    void access(const BusRecord &r);
    // Closes an open wait: the last events of the run.
    void finish();

  private:
    void emitEvents(const std::string &function);

    struct Lists {
        std::vector<RunObserver *> all, instructions, memory, accesses, events;
    };
    void choose();

    Lists every_, replays_, outputs_;
    // What each kind of event goes to now: every observer, or those that see replays.
    const Lists *now_ = &every_;
    bool quiet_ = false;
    bool held_ = false;
    bool wantsInstructions_ = false;
    bool wantsMemory_ = false;
    bool wantsAccesses_ = false;
    bool wantsEvents_ = false;
    bool calls_ = false;
    bool instructionState_ = false;

    chip::Normalizer normalizer_;
    size_t emitted_ = 0;
    bool inWait_ = false;
    std::string waitFunction_;
};

} // namespace sim
