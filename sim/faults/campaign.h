// A fault campaign: the golden run, then every faulted run of a shard, on `jobs` workers (threads,
// each with an engine of its own), the records written in id order as they complete, so that
// the output is the same for any number of workers and holds at most a window of runs in memory.
#pragma once

#include <csignal>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "core/simulator.h"
#include "faults/faulted_run.h"
#include "faults/golden.h"
#include "faults/pairs.h"
#include "faults/plan.h"
#include "faults/report.h"
#include "image/line_table.h"
#include "image/symbols.h"

namespace sim::faults {

struct CampaignOptions {
    std::vector<ModelSpec> models;
    bool permanent = false;
    GoldenOptions golden;
    unsigned jobs = 1;
    Shard shard;
    // Every faulted run from reset to its verdict, without checkpoints or early end (for
    // comparison: much slower).
    bool fromReset = false;
    // The outcomes whose records are written; empty: every one. The tally counts every run.
    std::vector<Outcome> kept;
    // 2: pairs of faults, the first of models, the second of secondModels (empty: models) at a
    // later site within window cycles of the first (nullopt: up to the hand-off); see pairs.h.
    unsigned order = 1;
    std::optional<uint64_t> window;
    std::vector<ModelSpec> secondModels;
};

// The golden run's options for a campaign's models: with the writes of RAM for mem.
GoldenOptions goldenOptions(const CampaignOptions &options);

struct CampaignResult {
    Tally tally;
    uint64_t first = 0, end = 0; // the shard's ids
    bool interrupted = false;
    std::string writeError; // the records could not be written: why
};

class Campaign {
  public:
    // Runs the golden run (see Golden for what it throws).
    Campaign(const ElfImage &image, const SimConfig &config, const CampaignOptions &options,
             const LineTable &lines);

    const Golden &golden() const { return golden_; }
    const Plan &plan() const { return plan_; }
    // The pairs of a campaign of order 2 (nullptr: single faults).
    const PairPlan *pairs() const { return pairs_.get(); }
    // The runs the ids number: the faults, or the pairs.
    uint64_t runs() const { return pairs_ ? pairs_->size() : plan_.size(); }

    // Runs the shard's faults, each record to out (nullptr: none) in id order. Ends early,
    // with what completed in order written, when *interrupt is set or a write fails.
    CampaignResult run(std::ostream *out, const volatile std::sig_atomic_t *interrupt);
    // Makes run go on from id next (in the shard), its tally from seed: a campaign resumed.
    void resumeAt(uint64_t next, Tally seed) {
        next_ = next;
        seed_ = std::move(seed);
    }
    // Counts the run of that id with its outcome in t, as run does (not as ended early).
    void count(Tally &t, uint64_t id, Outcome o) const;
    // Called by run after each chunk of records is written, with the runs written so far.
    void onProgress(std::function<void(uint64_t written)> f) { progress_ = std::move(f); }
    // The seconds a faulted run takes on average, timed on count runs spread over the shard, one
    // after another on one worker made beforehand (none: 0).
    double timeRuns(uint64_t count);
    // The workers run takes: the jobs asked, no more than the chunks of runs it has to run (from
    // the id a resumed campaign goes on at).
    unsigned workers() const;

    // One faulted run, its record and its result.
    FaultResult runOne(const Fault &f);
    std::string record(const Fault &f, const FaultResult &r) const;
    // What the summary tells of the golden run and the plan, the sites' range named as sitesIn;
    // and of how the runs are run.
    CampaignFacts facts(const std::string &sitesIn) const;
    RunFacts runFacts() const;

    // The call site of a site in the image's own function (LineTable::siteAt; nullptr file where
    // the image has no line).
    const std::string *fileOf(const Site &s, uint32_t &line, bool &outside) const;
    // The function of a site, as Tally counts it (functionOfLocation).
    std::string functionOf(const Site &s) const;

  private:
    // The id run starts at: the shard's first, or where a resumed campaign goes on.
    uint64_t firstToRun() const;
    // The chunks of ids run takes, one after another: chunk k is [bounds[k], bounds[k + 1]).
    std::vector<uint64_t> chunkBounds() const;

    const ElfImage &image_;
    SimConfig config_;
    CampaignOptions options_;
    const LineTable &lines_;
    SymbolTable symbols_; // read by the thread that counts the records only
    Golden golden_;
    Plan plan_;
    std::unique_ptr<PairPlan> pairs_;
    std::function<void(uint64_t)> progress_;
    std::optional<uint64_t> next_;
    Tally seed_;
};

} // namespace sim::faults
