// The history of a run: checkpoints kept as the run goes, so that it can be taken back to any
// cycle it has reached and run forward again from there, and the changes made to it from outside
// (a debugger) at the furthest cycle it has reached, kept so that going back before a change
// and forward past it again finds the run as the change made it.
//
// The history drives the run through Run::restore (quietly) and Run::runUntil; the one that
// watches the run's cycles (its CycleWatch) tells the history of each instruction boundary it
// is told of (boundary()) and asks it when the next checkpoint is due (nextCheckpoint()).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <vector>

#include "core/checkpoint.h"
#include "core/run.h"

namespace sim {

// Told by the history before it takes the run to a checkpoint.
class HistoryClient {
  public:
    virtual ~HistoryClient() = default;
    // The run is about to go to the checkpoint at `cycle`: back (or on) to it, what the run did
    // from there on to be done again; or, with `change`, to the change made at that cycle, the
    // run having just arrived there, so that what happened up to it stands.
    virtual void restoring(uint64_t cycle, bool change) = 0;
};

class History {
  public:
    // A checkpoint `interval` cycles after the last at first; when there are more than `most`,
    // or they hold more than `maxBytes` (each page they share counted once), every other one
    // goes (the first and those of changes kept) and the interval doubles, so that a run of any
    // length keeps a bounded number in bounded memory. The first stays: the run can always go
    // back to its start, the further the sparser the checkpoints, the longer the replay.
    struct Spacing {
        uint64_t interval = 1u << 16;
        size_t most = 2048;
        size_t maxBytes = size_t{256} << 20;
    };

    History();
    explicit History(Spacing spacing) : spacing_(spacing) {}

    // A history of the run from its start on, empty: its first checkpoint is kept at the first
    // boundary it is told of. The client (or nullptr) hears of every restore.
    void begin(Run &run, HistoryClient *client);

    // At an instruction boundary the run's watch is told of: keeps a checkpoint when one is due.
    // False where the run has arrived at the cycle of a change it has not taken yet: the watch
    // lets the run pause there, the change is taken and the watch is told of the cycle again.
    bool boundary();
    // The cycle the next checkpoint is due at (0 before the first).
    uint64_t nextCheckpoint() const;

    // The present (the run at the furthest cycle it has reached) was changed from outside: the
    // change becomes history at the next move, or at commit().
    void changed() { pending_ = true; }
    // Saves a pending change as the history from its cycle on: the checkpoints after it are let
    // go of (that run is no more), and its own is never thinned away.
    void commit();
    // Changes planned for the run (a fault; nullptr: none), after begin(): runOn makes each as
    // the run first reaches its cycle, and keeps it as a change, so that going back before it
    // and forward past it again finds the run as it made it.
    void plan(PlannedChanges *planned) { planned_ = planned; }

    // Runs as Run::runUntil does, the state at the cycle of each change it passes taken from
    // that change's checkpoint: the run from there on is the one the change made. A planned
    // change due on the way is made there, the client told of it as of a change.
    bool runOn(uint64_t cycle);
    // To the cycle (the first instruction boundary at or after it), from the nearest checkpoint
    // before it or from where the run is when that is nearer; false when the run has its verdict
    // there (or before).
    bool seek(uint64_t cycle);
    // Runs the stretches of the run before `from` again, the latest first, each from the
    // checkpoint it begins at to the next one (or to `from`): `starting` before each, with the
    // cycle it begins at; `done` after each, true ending the search there. False when every
    // stretch ran and none ended it. A stretch that ends at a change leaves the run as the
    // change made it.
    bool replayBack(uint64_t from, const std::function<void(uint64_t)> &starting,
                    const std::function<bool()> &done);

    // Where the run ends, once a move has run it to its verdict.
    std::optional<uint64_t> end() const { return end_; }
    bool empty() const { return checkpoints_.empty(); }
    // The cycle of the first checkpoint, where the history begins (not while empty).
    uint64_t start() const { return checkpoints_.front()->cycle; }
    // The cycles of the checkpoints kept, in order, and of those that hold a change.
    std::vector<uint64_t> checkpointCycles() const;
    const std::set<uint64_t> &changes() const { return changes_; }
    // What the checkpoints kept hold, each page once, and the interval between them now.
    size_t bytes() const { return bytes_; }
    uint64_t interval() const { return interval_; }

  private:
    // The latest checkpoint at or before the cycle (at most the latest before it with `before`).
    size_t latest(uint64_t cycle, bool before) const;
    void restoreTo(size_t index, bool change = false);
    void keep();
    void thin();
    void recount();

    Spacing spacing_;
    Run *run_ = nullptr;
    HistoryClient *client_ = nullptr;
    // By cycle, the first at the run's first instruction boundary.
    std::vector<std::shared_ptr<const Checkpoint>> checkpoints_;
    // The cycles of the checkpoints that hold a change, and the one a run going forward from
    // before it pauses at to take it.
    std::set<uint64_t> changes_;
    uint64_t changeAhead_ = Run::NEVER;
    PlannedChanges *planned_ = nullptr;
    // The cycle of the planned change a run going forward pauses at to make it.
    uint64_t plannedAhead_ = Run::NEVER;
    uint64_t interval_ = 0;
    size_t bytes_ = 0;
    bool failed_ = false; // a checkpoint could not be taken: the history ends there
    bool pending_ = false;
    std::optional<uint64_t> end_;
};

} // namespace sim
