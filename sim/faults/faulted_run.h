// One faulted run: from the golden run's latest checkpoint before the site, run to the site, make
// the fault, and go on to the verdict, or stop early where the run's state is the golden run's at
// one of its checkpoints but for chip registers the golden run reads no more: from there on it
// does what the golden run does, and its outcome is the golden run's end with those registers
// (unless the golden run writes them again) and its own waits and refusals so far. It stops
// early as well at a udelay return in the golden run's state at the same return but for
// registers dead there, at the same cycle or at a shift the golden run's end is proven to take
// unchanged but for its time (Golden::shiftKeepsTheEnd): the end is then the golden run's,
// shifted.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "core/run.h"
#include "faults/golden.h"
#include "faults/outcome.h"
#include "faults/plan.h"
#include "faults/why.h"
#include "image/symbols.h"

namespace sim::faults {

// A fault of a run as its model makes it: changes, each at the first instruction boundary at
// or after the cycle it names, the first at the site's cycle.
class Injection final : public PlannedChanges {
  public:
    Injection(const Site &site, const Fault &fault);
    uint64_t nextChange() const override { return next_; }
    void makeChange(Run &run) override;
    // Every change, the run paused at (or before) the site's cycle: false when it ended on the
    // way.
    bool makeAll(Run &run);
    // The first cycle from which the fault has done all it does, once every change is made;
    // Run::NEVER for a fault that stays.
    uint64_t settled() const { return settled_; }
    // Arms why at the site's cycle, before the first change (or when the run ends before it).
    void tellAtSite(WhyTracker *why) { why_ = why; }

  private:
    const Site &site_;
    const Fault &fault_;
    WhyTracker *why_ = nullptr;
    unsigned step_ = 0;
    uint64_t next_;
    uint64_t settled_ = Run::NEVER;
    std::vector<SavedWord> words_;
};

struct FaultResult {
    Classification classification;
    RunEnd end;
    bool endedEarly = false; // by the state at a checkpoint or at a udelay return
    // Ended early at the golden run's return of the wait of this index (SIZE_MAX: not at one),
    // this many cycles after it (before it, below 0).
    size_t atReturn = SIZE_MAX;
    int64_t shift = 0;
    bool interrupted = false; // the campaign was interrupted during it
    uint64_t executed = 0;    // cycles from the checkpoint to the end or the early end
    Why why;
};

// How a run that reached its verdict ended (r: its result).
RunEnd endOf(Run &run, const RunResult &r);
// Whether none of the registers is read by the golden run from cycle on.
bool readNoMore(const Golden &golden, const std::vector<uint32_t> &registers, uint64_t cycle);
// The end of a run that met the golden run at checkpoint cp, its state the golden run's but for
// the chip registers named (see above).
RunEnd endFrom(const Golden &golden, Run &run, const Checkpoint &cp,
               const std::vector<uint32_t> &registers);

// A worker's engine, made once and used for each of its faults, and made again after every
// ENGINE_RUNS of them: the code an engine translates again after a fault wrote over code stays in
// its code buffer, which only a new engine gives back. config: the golden run's set-up; the
// worker takes the hang budget, checkpoints and no observers. fromReset: each run starts at reset
// and goes to its verdict.
class Worker final : private CycleWatch {
  public:
    Worker(const ElfImage &image, const SimConfig &config, const Golden &golden,
           bool fromReset = false);
    FaultResult run(const Fault &f);

    static constexpr unsigned ENGINE_RUNS = 2048;

  private:
    uint64_t nextCycle() const override;
    bool reached(Run &run) override;
    bool udelayReturns(Run &run) override;

    const ElfImage &image_;
    const Golden &golden_;
    bool fromReset_;
    SymbolTable symbols_;
    SimConfig config_;
    WhyTracker why_; // an observer of run_
    std::unique_ptr<Run> run_;
    unsigned runs_ = 0;               // on this engine
    size_t next_ = 0;                 // the next checkpoint to compare with
    const Checkpoint *met_ = nullptr; // the one the run met
    StateComparison metComparison_;
    // The fault has settled from this cycle on (Run::NEVER: it never does).
    uint64_t settled_ = Run::NEVER;
    // The golden run's udelay return the run met, at this many cycles from it.
    const ReturnPoint *metReturn_ = nullptr;
    int64_t shift_ = 0;
};

// The faulted run from reset, with config's observers (the outputs of a boot), without early
// end; with config's driver (a debugger), driven by it, which makes the fault's changes.
struct Replay {
    FaultResult fault;
    RunResult result;
};
Replay replay(const ElfImage &image, const SimConfig &config, const Golden &golden, const Fault &f);

} // namespace sim::faults
