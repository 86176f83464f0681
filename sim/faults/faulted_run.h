// One faulted run: from the golden run's latest checkpoint before the site, run to the site, make
// the fault, and go on to the verdict, or stop early where the run's state is the golden run's at
// one of its checkpoints but for chip registers the golden run reads no more: from there on it
// does what the golden run does, and its outcome is the golden run's end with those registers
// (unless the golden run writes them again) and its own waits and refusals so far.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "core/run.h"
#include "faults/golden.h"
#include "faults/outcome.h"
#include "faults/plan.h"
#include "image/symbols.h"

namespace sim::faults {

struct FaultResult {
    Classification classification;
    RunEnd end;
    bool endedEarly = false;  // by the state at a checkpoint
    bool interrupted = false; // the campaign was interrupted during it
    uint64_t executed = 0;    // cycles from the checkpoint to the end or the early end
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
};

// The faulted run from reset, with config's observers (the outputs of a boot), without early end.
struct Replay {
    FaultResult fault;
    RunResult result;
};
Replay replay(const ElfImage &image, const SimConfig &config, const Golden &golden, const Fault &f);

} // namespace sim::faults
