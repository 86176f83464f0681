#include "faults/golden.h"

#include <algorithm>

#include "core/run.h"
#include "image/memory_map.h"
#include "image/symbols.h"
#include "text.h"

namespace sim::faults {

namespace {

// Saves a checkpoint at each planned cycle (or the first boundary after it), and keeps the lot
// within the cap by dropping every other one, and every other planned one, when it is reached.
class Checkpointer final : public CycleWatch {
  public:
    Checkpointer(std::vector<uint64_t> plan, size_t maxBytes)
        : plan_(std::move(plan)), maxBytes_(maxBytes) {}

    uint64_t nextCycle() const override { return next_ < plan_.size() ? plan_[next_] : Run::NEVER; }

    bool reached(Run &run) override {
        take(run);
        while (next_ < plan_.size() && plan_[next_] <= run.cycles())
            ++next_;
        return true;
    }

    void take(Run &run) {
        std::shared_ptr<const Checkpoint> cp = run.save();
        bytes_ += cp->bytesBeside(kept_.empty() ? nullptr : kept_.back().get());
        kept_.push_back(std::move(cp));
        if (bytes_ > maxBytes_ || kept_.size() > MAX_CHECKPOINTS)
            thin();
    }

    std::vector<std::shared_ptr<const Checkpoint>> release() { return std::move(kept_); }
    size_t bytes() const { return bytes_; }

  private:
    void thin() {
        std::vector<std::shared_ptr<const Checkpoint>> kept;
        for (size_t i = 0; i < kept_.size(); i += 2)
            kept.push_back(std::move(kept_[i]));
        kept_ = std::move(kept);
        std::vector<uint64_t> plan(plan_.begin(), plan_.begin() + static_cast<long>(next_));
        for (size_t i = next_; i < plan_.size(); i += 2)
            plan.push_back(plan_[i]);
        plan_ = std::move(plan);
        bytes_ = checkpointBytes(kept_);
    }

    std::vector<uint64_t> plan_;
    size_t next_ = 0;
    size_t maxBytes_;
    size_t bytes_ = 0;
    std::vector<std::shared_ptr<const Checkpoint>> kept_;
};

} // namespace

std::optional<FailClosed> failClosedOf(const ElfImage &image, const std::string &symbol) {
    const std::string name = symbol.empty() ? FAIL_CLOSED_SYMBOL : symbol;
    const Symbol *found = nullptr;
    for (const Symbol &s : image.symbols)
        if (s.name == name && s.defined && (!symbol.empty() || s.global) &&
            (!found || (s.global && !found->global)))
            found = &s;
    if (!found) {
        if (symbol.empty())
            return std::nullopt;
        throw CampaignError("\"" + symbol + "\" is no symbol of the image");
    }
    if (found->kind == Symbol::Kind::Object)
        throw CampaignError("\"" + name + "\" is data, not a routine");
    const uint32_t addr = found->value & ~1u;
    if (!inOnChip(addr))
        throw CampaignError("\"" + name + "\" lies at " + chip::hex(addr) +
                            ", outside on-chip memory, where no routine of the image runs");
    return FailClosed{addr, name};
}

Golden::Golden(const ElfImage &image, const SimConfig &config, const GoldenOptions &options)
    : failClosed_(options.failClosed) {
    SymbolTable symbols(image.symbols);
    SiteRecorder recorder(image, options.range, options.allPasses, options.maxSites);
    StepRecorder steps(symbols);
    WriteRecorder writes;
    {
        SimConfig c = halting(config);
        c.checkpoints = false;
        c.observers = {&recorder, &steps};
        if (options.writes)
            c.observers.push_back(&writes);
        Run run(image, symbols, c);
        result_ = run.boot();
        end_.values = run.chip().values();
        end_.waits = run.udelay().waits();
    }
    end_.verdict = result_.verdict;
    end_.cycles = result_.cycles;
    end_.refusals = result_.modelErrorCount;
    if (result_.verdict.kind == Verdict::Kind::Interrupted)
        throw GoldenFailed("the golden run was interrupted", result_.verdict);
    if (result_.verdict.kind == Verdict::Kind::Halted)
        throw GoldenFailed("the golden run reaches the fail-closed routine " + failClosed_->name +
                               " (" + result_.verdict.text +
                               "): it must hand off, and only faulted runs reach the routine",
                           result_.verdict);
    if (!result_.verdict.ok || result_.verdict.kind != Verdict::Kind::HandOff)
        throw GoldenFailed("the golden run does not hand off correctly: " + result_.verdict.text,
                           result_.verdict);
    if (result_.modelErrorCount != 0)
        throw GoldenFailed(
            "the golden run makes " + std::to_string(result_.modelErrorCount) +
                " accesses the chip model refuses (the first: " +
                (result_.modelErrors.empty() ? std::string("?") : result_.modelErrors[0].text) +
                ")",
            result_.verdict);
    if (recorder.overflow() != 0)
        throw CampaignError("the golden run has " +
                            std::to_string(recorder.sites().size() + recorder.overflow()) +
                            " fault sites, more than the " + std::to_string(options.maxSites) +
                            " a campaign keeps: restrict them with --range");
    sites_ = recorder.takeSites();
    reads_ = recorder.takeReads();
    hits_ = recorder.takeHits();
    folding_ = recorder.folding();
    uses_ = recorder.uses();
    steps_ = steps.take();
    // The writes of the sites only: those of folded passes and of instructions outside the range
    // are no fault's.
    for (SiteWrite &w : writes.takeWrites()) {
        auto site =
            std::lower_bound(sites_.begin(), sites_.end(), w.cycle,
                             [](const Site &st, uint64_t cycle) { return st.cycle < cycle; });
        if (site != sites_.end() && site->cycle == w.cycle)
            writes_.push_back(w);
    }
    if (sites_.empty())
        throw CampaignError(options.range ? "the golden run executes no instruction in the range"
                                          : "the golden run executes no instruction");
    takeCheckpoints(image, config, options.maxCheckpointBytes);
}

uint32_t Golden::executions(uint32_t pc) const {
    const uint32_t slot = (pc - ONCHIP_BASE) / 2;
    return slot < hits_.size() ? hits_[slot] : 0;
}

void Golden::takeCheckpoints(const ElfImage &image, const SimConfig &config, size_t maxBytes) {
    std::vector<uint64_t> plan;
    for (size_t i = CHECKPOINT_SITES; i < sites_.size(); i += CHECKPOINT_SITES)
        plan.push_back(sites_[i].cycle);
    for (uint64_t c = CHECKPOINT_INTERVAL; c < result_.cycles; c += CHECKPOINT_INTERVAL)
        plan.push_back(c);
    std::sort(plan.begin(), plan.end());
    plan.erase(std::unique(plan.begin(), plan.end()), plan.end());

    SymbolTable symbols(image.symbols);
    SimConfig c = halting(config);
    c.checkpoints = true;
    c.observers.clear();
    Run run(image, symbols, c);
    Checkpointer checkpointer(std::move(plan), maxBytes);
    run.startBoot();
    checkpointer.take(run);
    run.setWatch(&checkpointer);
    run.runUntil(Run::NEVER);
    run.setWatch(nullptr);
    const RunResult again = run.finish();
    if (again.cycles != result_.cycles || again.verdict.text != result_.verdict.text)
        throw std::runtime_error("the golden run did not run the same twice (" +
                                 std::to_string(result_.cycles) + " and " +
                                 std::to_string(again.cycles) + " cycles)");
    checkpoints_ = checkpointer.release();
    checkpointBytes_ = checkpointer.bytes();
}

void Golden::writesAt(uint64_t cycle, size_t &first, size_t &count) const {
    auto from = std::lower_bound(writes_.begin(), writes_.end(), cycle,
                                 [](const SiteWrite &w, uint64_t c) { return w.cycle < c; });
    auto to = std::upper_bound(from, writes_.end(), cycle,
                               [](uint64_t c, const SiteWrite &w) { return c < w.cycle; });
    first = static_cast<size_t>(from - writes_.begin());
    count = static_cast<size_t>(to - from);
}

SimConfig Golden::halting(SimConfig config) const {
    if (failClosed_) {
        config.haltAt = failClosed_->addr;
        config.haltName = failClosed_->name;
    }
    return config;
}

const std::shared_ptr<const Checkpoint> &Golden::before(uint64_t cycle) const {
    auto it = std::upper_bound(
        checkpoints_.begin(), checkpoints_.end(), cycle,
        [](uint64_t c, const std::shared_ptr<const Checkpoint> &cp) { return c < cp->cycle; });
    return *(it == checkpoints_.begin() ? it : it - 1);
}

size_t Golden::atOrAfter(uint64_t cycle) const {
    auto it = std::lower_bound(
        checkpoints_.begin(), checkpoints_.end(), cycle,
        [](const std::shared_ptr<const Checkpoint> &cp, uint64_t c) { return cp->cycle < c; });
    return static_cast<size_t>(it - checkpoints_.begin());
}

} // namespace sim::faults
