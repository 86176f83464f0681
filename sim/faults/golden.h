// The golden run of a campaign: the boot without a fault, what every faulted run is compared
// with (its verdict and hand-off, the chip registers it leaves, its waits, the cycle of the last
// read and write of each register), its fault sites, and the checkpoints faulted runs start
// from. It runs twice: once to find the sites, then again to take checkpoints at a site every
// CHECKPOINT_SITES sites and at least every CHECKPOINT_INTERVAL cycles, within a memory cap.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/checkpoint.h"
#include "core/simulator.h"
#include "faults/outcome.h"
#include "faults/sites.h"
#include "faults/why.h"
#include "faults/writes.h"
#include "image/elf.h"

namespace sim::faults {

// The campaign cannot be made from what it was given (exit status 2).
class CampaignError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// The golden run does not hand off correctly: no campaign (exit status 1).
class GoldenFailed : public std::runtime_error {
  public:
    GoldenFailed(const std::string &what, Verdict v) : std::runtime_error(what), verdict(v) {}
    Verdict verdict;
};

constexpr uint64_t CHECKPOINT_INTERVAL = 4096;
constexpr size_t CHECKPOINT_SITES = 32;
// What the checkpoints of one campaign may hold, and how many there may be: past either, every
// other one is dropped and those still to come are taken half as often.
constexpr size_t MAX_CHECKPOINT_BYTES = size_t{256} << 20;
constexpr size_t MAX_CHECKPOINTS = 65536;
// A campaign keeps at most this many sites (24 bytes each).
constexpr size_t MAX_SITES = 4000000;
// A faulted run hangs past the golden run's cycles, as many again and this many more.
constexpr uint64_t HANG_MARGIN = 65536;
// The budget of a faulted run against a golden run of that many cycles.
constexpr uint64_t hangBudget(uint64_t goldenCycles) {
    return 2 * goldenCycles + HANG_MARGIN;
}

// The image's fail-closed routine: a run that reaches its first instruction halts there, detected
// (the routine never hands off).
struct FailClosed {
    uint32_t addr = 0; // bit 0 clear
    std::string name;
};

// The symbol by which an image marks its fail-closed routine.
constexpr const char *FAIL_CLOSED_SYMBOL = "__fail_closed";

// The fail-closed routine of image: the one `symbol` names, or with symbol empty the one the
// image marks by a global FAIL_CLOSED_SYMBOL (nullopt where it has none). Throws CampaignError
// when the image has no code symbol of that name in on-chip memory.
std::optional<FailClosed> failClosedOf(const ElfImage &image, const std::string &symbol);

// The golden run's udelay returns kept as states to compare faulted runs with, at most this many.
constexpr size_t MAX_RETURN_POINTS = 1024;
// Instructions followed from a return to find its dead registers.
constexpr unsigned LIVENESS_STEPS = 64;

// A return of one of the golden run's udelay calls: the run's state as the call returns (its
// account not yet told), its r0..r12, sp, lr and CPSR then, and the registers dead there (see
// live_registers.h) among r0..r12, lr and the flags.
struct ReturnPoint {
    size_t wait = 0;    // the index of the call's wait in the golden run's end
    uint64_t cycle = 0; // the wait's end
    std::shared_ptr<const Checkpoint> state;
    PollRegs regs{};
    uint32_t dead = 0;
};

struct GoldenOptions {
    std::optional<AddressRange> range;
    std::optional<FailClosed> failClosed;
    // Record the words of RAM each site writes (the mem model's sites).
    bool writes = false;
    bool allPasses = false;
    size_t maxSites = MAX_SITES;
    size_t maxWrites = MAX_WRITES; // with writes
    size_t maxCheckpointBytes = MAX_CHECKPOINT_BYTES;
};

class Golden {
  public:
    // Runs the boot of image with config (its chip, budget and idle counting). Throws
    // GoldenFailed when it does not hand off correctly (it reaches the fail-closed routine, say)
    // or has refused accesses, CampaignError
    // when it has more sites than maxSites or none, std::runtime_error when the engine fails.
    Golden(const ElfImage &image, const SimConfig &config, const GoldenOptions &options);

    const RunResult &result() const { return result_; }
    const RunEnd &end() const { return end_; }
    const std::map<uint32_t, RegisterUse> &uses() const { return uses_; }
    const std::vector<Site> &sites() const { return sites_; }
    const std::vector<SiteRead> &reads() const { return reads_; }
    // The words of RAM the sites wrote, by cycle (with GoldenOptions::writes; else none), and
    // those of the site at that cycle: writes()[first, first + count).
    const std::vector<SiteWrite> &writes() const { return writes_; }
    void writesAt(uint64_t cycle, size_t &first, size_t &count) const;
    const Folding &folding() const { return folding_; }
    // The bring-up steps (see why.h).
    const std::vector<BringUpStep> &steps() const { return steps_; }
    // n: how often the instruction at pc ran.
    uint32_t executions(uint32_t pc) const;
    // The fail-closed routine every run halts at, where one is known.
    const std::optional<FailClosed> &failClosed() const { return failClosed_; }
    // config, halting at the fail-closed routine where one is known.
    SimConfig halting(SimConfig config) const;
    // The budget of a faulted run.
    uint64_t hangBudget() const { return faults::hangBudget(result_.cycles); }

    const std::vector<std::shared_ptr<const Checkpoint>> &checkpoints() const {
        return checkpoints_;
    }
    size_t checkpointBytes() const { return checkpointBytes_; }
    // The return of the wait of this index (nullptr: not kept).
    const ReturnPoint *returnPoint(size_t wait) const {
        return wait < returns_.size() ? &returns_[wait] : nullptr;
    }
    // Whether a run in the state of return point p but `shift` cycles later (earlier, below 0)
    // goes on as the golden run does, but for the shift: its cycles, its waits' cycles, and
    // nothing else. So where the shift is 0; else where the shift is a whole number of timer
    // ticks, the timer is read from p on only by udelay, with no semihosting call (whose time
    // the guest may see), the values udelay reads and aims at from p on neither cross the
    // timer's top bit nor wrap, shifted or not, and the shifted end lies within the budget.
    bool shiftKeepsTheEnd(const ReturnPoint &p, int64_t shift) const;
    // The latest checkpoint at or before cycle.
    const std::shared_ptr<const Checkpoint> &before(uint64_t cycle) const;
    // The index of the first checkpoint at or after cycle (checkpoints().size(): none).
    size_t atOrAfter(uint64_t cycle) const;

  private:
    void takeCheckpoints(const ElfImage &image, const SimConfig &config, size_t maxBytes);
    // The dead registers of each return point, from the golden run's own instructions after it.
    void findDeadRegisters(const ElfImage &image, const SimConfig &config);

    std::optional<FailClosed> failClosed_;
    RunResult result_;
    RunEnd end_;
    std::map<uint32_t, RegisterUse> uses_;
    std::vector<Site> sites_;
    std::vector<SiteRead> reads_;
    std::vector<SiteWrite> writes_;
    Folding folding_;
    std::vector<BringUpStep> steps_;
    std::vector<uint32_t> hits_; // per two bytes of on-chip memory
    std::vector<std::shared_ptr<const Checkpoint>> checkpoints_;
    size_t checkpointBytes_ = 0;
    std::vector<ReturnPoint> returns_;
    // What the time of the run reaches from then on: the cycle after the last timer read outside
    // udelay or the end of the last semihosting call (0: none).
    uint64_t timeSeenUntil_ = 0;
    uint64_t longestWait_ = 0; // in ticks, needed or waited
    uint32_t timerStart_ = 0;
    bool timerStuck_ = false;
};

} // namespace sim::faults
