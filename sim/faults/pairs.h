// Pairs of faults (--order 2): a first fault of the first models at any site, then a second
// fault of the second models at a later site, within a window of cycles of the first (or up to
// the hand-off). The second fault is made at its site's cycle in the first-faulted run, as a
// single fault is made there: where the first fault has not taken the run elsewhere by then, on
// the site's own instruction.
//
// Numbering: for each first fault in the order of the single campaign of the first models (its
// id), for each second model in the order given, for each later site in the window, each of
// that model's faults of the site. A pair's number depends only on the image, the chip, the
// models, the window and the sites.
//
// How a first fault's pairs are run: the first-faulted run once, from the golden run's latest
// checkpoint before the first site, saving its state at each of the golden run's checkpoint
// cycles; each second fault branches off the latest of those before its site. Where the
// first-faulted run's state at a checkpoint is the golden run's whole state (processor, memory,
// chip registers, waits so far, no refused access), every pair whose second site comes at or
// after that checkpoint does what the second fault alone does from reset: those pairs are not
// run, their result is the single second fault's (pruned). Pairs before it are run, each ending
// early where its state meets the golden run's (as a single faulted run ends) or the
// first-faulted run's own at one of its saved states (it then ends as that run does).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "faults/faulted_run.h"
#include "faults/plan.h"

namespace sim::faults {

class RecordWriter;

struct Pair {
    uint64_t id = 0;
    Fault first;    // its id: the single campaign's of the first models
    Fault second;   // its id: the single campaign's of the second models
    size_t row = 0; // first model's index * second models + second model's index
};

class PairPlan {
  public:
    // firsts: the single campaign of the first models (not permanent). window: cycles from the
    // first site's to the second's at most (nullopt: up to the hand-off).
    PairPlan(const Golden &golden, const Plan &firsts, std::vector<ModelSpec> seconds,
             std::optional<uint64_t> window);

    uint64_t size() const { return starts_.back(); }
    Pair at(uint64_t id) const;
    // The first fault (its id in firsts()) whose pairs hold id < size(), and the ids of a first
    // fault's pairs: [begin(f), end(f)).
    uint64_t firstOf(uint64_t id) const;
    uint64_t begin(uint64_t first) const { return starts_[first]; }
    uint64_t end(uint64_t first) const { return starts_[first + 1]; }

    const Plan &firsts() const { return firsts_; }
    const Plan &seconds() const { return seconds_; }
    std::optional<uint64_t> window() const { return window_; }
    // The rows of the summary by models: "skip+skip", ...
    std::vector<std::string> rowNames() const;

  private:
    // The sites [lo, hi) a first fault's seconds may be at.
    void secondSites(const Fault &first, size_t &lo, size_t &hi) const;

    const Golden &golden_;
    const Plan &firsts_;
    Plan seconds_;
    std::optional<uint64_t> window_;
    std::vector<uint64_t> starts_; // the first pair id of each first fault, and the end
};

// What a pair came to: its run's result, or the single second fault's where pruned.
struct PairResult {
    FaultResult fault;
    bool pruned = false;
};

// The single second faults' results, by their ids in plan.seconds(), that pruned pairs take:
// each run once, by the first worker that needs it, and kept without the chip registers and
// waits, which records do not show.
class SingleResults {
  public:
    explicit SingleResults(const PairPlan &plan);
    const FaultResult &get(uint64_t id, Worker &worker);

  private:
    const PairPlan &plan_;
    std::vector<FaultResult> results_;
    std::unique_ptr<std::once_flag[]> done_;
};

// A worker's engine for pairs: see the top of this file. singles: shared by the workers (nullptr
// with fromReset). fromReset: each pair from reset to its verdict, neither pruned nor ended
// early.
class PairWorker {
  public:
    PairWorker(const ElfImage &image, const SimConfig &config, const Golden &golden,
               const PairPlan &plan, SingleResults *singles, bool fromReset);
    ~PairWorker();
    // The pairs of ids [from, to), all of one first fault's, each told in id order. False where
    // the run was interrupted (the pairs told before are complete).
    bool run(uint64_t from, uint64_t to,
             const std::function<void(const Pair &, const PairResult &)> &each);

  private:
    struct State;
    std::unique_ptr<State> state_;
};

// A pair's record: {"id":..,"model":"skip+skip","line": the second's,"first":{..},"second":{..},
// then the run's fields from "outcome" on (see RecordWriter)} and a newline.
std::string pairRecord(const RecordWriter &writer, const Pair &p, const FaultResult &r);

// The pair run from reset with config's observers (the outputs of a boot), without early end.
Replay replayPair(const ElfImage &image, const SimConfig &config, const Golden &golden,
                  const Pair &p);

} // namespace sim::faults
