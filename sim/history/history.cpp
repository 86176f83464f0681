#include "history/history.h"

#include <algorithm>
#include <set>
#include <stdexcept>

namespace sim {

History::History() : History(Spacing{}) {}

void History::begin(Run &run, HistoryClient *client) {
    run_ = &run;
    client_ = client;
    checkpoints_.clear();
    changes_.clear();
    changeAhead_ = Run::NEVER;
    planned_ = nullptr;
    plannedAhead_ = Run::NEVER;
    interval_ = spacing_.interval;
    bytes_ = 0;
    failed_ = false;
    pending_ = false;
    end_.reset();
}

bool History::boundary() {
    const uint64_t cycle = run_->cycles();
    // The run here is not yet as the change made it: runOn takes the change, then the watch is
    // told of this cycle.
    if (cycle == changeAhead_ || cycle >= plannedAhead_)
        return false;
    if (checkpoints_.empty() || cycle > checkpoints_.back()->cycle)
        keep();
    return true;
}

uint64_t History::nextCheckpoint() const {
    return checkpoints_.empty() ? 0 : checkpoints_.back()->cycle + interval_;
}

void History::keep() {
    const uint64_t cycle = run_->cycles();
    if (failed_)
        return;
    if (!checkpoints_.empty() && cycle < checkpoints_.back()->cycle + interval_)
        return;
    std::shared_ptr<const Checkpoint> cp;
    try {
        cp = run_->save();
    } catch (const std::runtime_error &) {
        // A host file is open: the history ends with the checkpoints kept so far.
        failed_ = true;
        return;
    }
    bytes_ += cp->bytesBeside(checkpoints_.empty() ? nullptr : checkpoints_.back().get());
    checkpoints_.push_back(std::move(cp));
    if (checkpoints_.size() > spacing_.most || bytes_ > spacing_.maxBytes)
        thin();
}

void History::thin() {
    // Every other one, the first and those of the changes kept, at twice the interval from now
    // on; again while they still hold too much and there is one to let go of.
    for (;;) {
        std::vector<std::shared_ptr<const Checkpoint>> kept;
        for (size_t i = 0; i < checkpoints_.size(); ++i)
            if (i % 2 == 0 || changes_.count(checkpoints_[i]->cycle))
                kept.push_back(checkpoints_[i]);
        const bool fewer = kept.size() < checkpoints_.size();
        checkpoints_ = std::move(kept);
        interval_ *= 2;
        recount();
        if (!fewer || (checkpoints_.size() <= spacing_.most && bytes_ <= spacing_.maxBytes))
            return;
    }
}

void History::recount() {
    bytes_ = checkpointBytes(checkpoints_);
}

void History::commit() {
    if (!pending_)
        return;
    pending_ = false;
    // An ended run cannot be changed (nor saved): nothing to keep.
    if (run_->ended())
        return;
    // The history from here on is the run as it was changed.
    const uint64_t cycle = run_->cycles();
    while (!checkpoints_.empty() && checkpoints_.back()->cycle >= cycle)
        checkpoints_.pop_back();
    changes_.erase(changes_.lower_bound(cycle), changes_.end());
    if (failed_)
        return;
    try {
        checkpoints_.push_back(run_->save());
        changes_.insert(cycle);
    } catch (const std::runtime_error &) {
        failed_ = true;
    }
    recount();
}

size_t History::latest(uint64_t cycle, bool before) const {
    size_t i = checkpoints_.size();
    while (i > 1 &&
           (before ? checkpoints_[i - 1]->cycle >= cycle : checkpoints_[i - 1]->cycle > cycle))
        --i;
    return i - 1;
}

void History::restoreTo(size_t index, bool change) {
    const std::shared_ptr<const Checkpoint> &cp = checkpoints_[index];
    if (client_)
        client_->restoring(cp->cycle, change);
    run_->restore(cp, Run::Restore::Quiet);
}

std::vector<uint64_t> History::checkpointCycles() const {
    std::vector<uint64_t> cycles;
    for (const std::shared_ptr<const Checkpoint> &cp : checkpoints_)
        cycles.push_back(cp->cycle);
    return cycles;
}

bool History::runOn(uint64_t cycle) {
    commit();
    Run &run = *run_;
    for (;;) {
        const auto change = changes_.upper_bound(run.cycles());
        // A planned change lies past every cycle the run has reached, and so past every change.
        const uint64_t planned = planned_ ? planned_->nextChange() : Run::NEVER;
        if (planned <= cycle && (change == changes_.end() || planned < *change)) {
            plannedAhead_ = planned;
            const bool paused = run.runUntil(planned);
            plannedAhead_ = Run::NEVER;
            if (!paused) {
                end_ = run.cycles();
                return false;
            }
            // A stop for the watch before the change.
            if (run.cycles() < planned)
                return true;
            planned_->makeChange(run);
            changed();
            commit();
            // The watch is told of this cycle again, the run as the change made it.
            if (client_)
                client_->restoring(run.cycles(), true);
            continue;
        }
        if (change == changes_.end() || *change > cycle) {
            if (run.runUntil(cycle))
                return true;
            end_ = run.cycles();
            return false;
        }
        const uint64_t at = *change;
        changeAhead_ = at;
        const bool paused = run.runUntil(at);
        changeAhead_ = Run::NEVER;
        if (!paused) {
            end_ = run.cycles();
            return false;
        }
        // A stop for the watch before the change.
        if (run.cycles() != at)
            return true;
        const size_t i = latest(at, false);
        if (checkpoints_[i]->cycle != at) {
            // No checkpoint holds the change any more: the run goes on as it is.
            changes_.erase(at);
            continue;
        }
        restoreTo(i, true);
    }
}

bool History::seek(uint64_t cycle) {
    commit();
    Run &run = *run_;
    if (cycle == run.cycles())
        return !run.ended();
    if (checkpoints_.empty()) {
        // Not one checkpoint could be taken: the run goes only forward, from where it is.
        if (run.ended() || cycle < run.cycles())
            return !run.ended();
        return runOn(cycle);
    }
    const size_t i = latest(cycle, false);
    // Forward from here when no checkpoint lies nearer.
    if (cycle < run.cycles() || checkpoints_[i]->cycle > run.cycles() || run.ended())
        restoreTo(i);
    return runOn(cycle);
}

bool History::replayBack(uint64_t from, const std::function<void(uint64_t)> &starting,
                         const std::function<bool()> &done) {
    commit();
    if (checkpoints_.empty())
        return false;
    Run &run = *run_;
    for (size_t i = latest(from, true);; --i) {
        const uint64_t begin = checkpoints_[i]->cycle;
        const uint64_t end =
            i + 1 < checkpoints_.size() ? std::min(from, checkpoints_[i + 1]->cycle) : from;
        restoreTo(i);
        starting(begin);
        run.runUntil(end);
        if (run.cycles() == end && changes_.count(end))
            restoreTo(latest(end, false));
        if (done())
            return true;
        if (i == 0)
            return false;
    }
}

} // namespace sim
