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

#include "core/run.h"
#include "faults/golden.h"
#include "faults/outcome.h"
#include "faults/plan.h"
#include "image/symbols.h"

namespace sim::faults {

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
};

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

// The faulted run from reset, with config's observers (the outputs of a boot), without early end.
struct Replay {
    FaultResult fault;
    RunResult result;
};
Replay replay(const ElfImage &image, const SimConfig &config, const Golden &golden, const Fault &f);

} // namespace sim::faults
