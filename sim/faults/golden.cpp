#include "faults/golden.h"

#include <algorithm>
#include <stdexcept>

#include "core/run.h"
#include "faults/live_registers.h"
#include "image/memory_map.h"
#include "image/symbols.h"
#include "text.h"

namespace sim::faults {

namespace {

// Saves a checkpoint at each planned cycle (or the first boundary after it), and keeps the lot
// within the cap by dropping every other one, and every other planned one, when it is reached.
class Checkpointer final : public CycleWatch {
  public:
    // returnCycles: where the states of udelay's returns are saved as well (ascending).
    Checkpointer(std::vector<uint64_t> plan, size_t maxBytes, std::vector<uint64_t> returnCycles)
        : plan_(std::move(plan)), maxBytes_(maxBytes), returnCycles_(std::move(returnCycles)) {}

    uint64_t nextCycle() const override {
        const uint64_t planned = next_ < plan_.size() ? plan_[next_] : Run::NEVER;
        return std::min(planned, returns_.size() < returnCycles_.size()
                                     ? returnCycles_[returns_.size()]
                                     : Run::NEVER);
    }

    bool reached(Run &run) override {
        std::shared_ptr<const Checkpoint> saved;
        while (returns_.size() < returnCycles_.size() &&
               returnCycles_[returns_.size()] <= run.cycles()) {
            // A return the run has passed (a semihosting call's time) is kept as none.
            if (returnCycles_[returns_.size()] == run.cycles() && !saved) {
                try {
                    saved = run.save();
                } catch (const std::runtime_error &) {
                    // a host file open: no state to compare with
                }
            }
            returns_.push_back(returnCycles_[returns_.size()] == run.cycles() ? saved : nullptr);
        }
        if (next_ < plan_.size() && plan_[next_] <= run.cycles()) {
            take(run);
            while (next_ < plan_.size() && plan_[next_] <= run.cycles())
                ++next_;
        }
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
    std::vector<std::shared_ptr<const Checkpoint>> releaseReturns() { return std::move(returns_); }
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
    std::vector<uint64_t> returnCycles_;
    std::vector<std::shared_ptr<const Checkpoint>> returns_;
};

// Where the golden run's time shows: timer reads outside udelay, semihosting calls.
class TimeSeen final : public RunObserver {
  public:
    explicit TimeSeen(std::optional<CodeRange> udelay) : udelay_(udelay) {}
    void access(const BusRecord &r) override { timer(r, r.cycle + 1); }
    void repeatedAccess(const BusRecord &r, uint64_t count, uint64_t stride) override {
        timer(r, r.cycle + 1 + (count - 1) * stride);
    }
    void semihost(const SemihostRecord &r) override {
        until_ = std::max(until_, r.cycle + 1 + r.cost);
    }
    uint64_t until() const { return until_; }

  private:
    void timer(const BusRecord &r, uint64_t after) {
        const bool inUdelay = udelay_ && r.pc >= udelay_->start && r.pc < udelay_->end;
        if (r.access.addr == chip::TIMER_ADDR && !inUdelay)
            until_ = std::max(until_, after);
    }
    std::optional<CodeRange> udelay_;
    uint64_t until_ = 0;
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
    WriteRecorder writes(options.range, options.maxWrites);
    std::optional<FunctionEntry> udelay = symbols.function("udelay");
    TimeSeen time(udelay ? symbols.codeAt(udelay->addr) : std::nullopt);
    {
        SimConfig c = halting(config);
        c.checkpoints = false;
        c.observers = {&recorder, &steps, &time};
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
    if (writes.overflow() != 0)
        throw CampaignError("the golden run stores " +
                            std::to_string(writes.overflow() + options.maxWrites) +
                            " words to RAM, more than the " + std::to_string(options.maxWrites) +
                            " the mem model keeps: restrict them with --range");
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
    timeSeenUntil_ = time.until();
    timerStart_ = config.chip.timerStart;
    timerStuck_ = config.timerStuck;
    for (const Wait &w : end_.waits)
        longestWait_ = std::max({longestWait_, w.requiredTicks, w.waitedTicks});
    takeCheckpoints(image, config, options.maxCheckpointBytes);
    findDeadRegisters(image, config);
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
    // The waits of the golden run all kept: a faulted run's are its own and the golden run's.
    std::vector<uint64_t> returns;
    if (end_.waits.size() == result_.udelayCalls)
        for (const Wait &w : end_.waits)
            if (returns.size() < MAX_RETURN_POINTS)
                returns.push_back(w.end);
    Checkpointer checkpointer(std::move(plan), maxBytes, std::move(returns));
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
    std::vector<std::shared_ptr<const Checkpoint>> states = checkpointer.releaseReturns();
    for (size_t i = 0; i < states.size(); ++i) {
        ReturnPoint p;
        p.wait = i;
        p.cycle = end_.waits[i].end;
        p.state = std::move(states[i]);
        returns_.push_back(std::move(p));
    }
}

void Golden::findDeadRegisters(const ElfImage &image, const SimConfig &config) {
    if (returns_.empty())
        return;
    SymbolTable symbols(image.symbols);
    SimConfig c = config;
    c.checkpoints = true;
    c.observers.clear();
    Run run(image, symbols, c);
    for (ReturnPoint &p : returns_) {
        if (!p.state)
            continue;
        run.restore(p.state);
        for (size_t r = 0; r < POLL_REG_COUNT - 1; ++r)
            p.regs[r] = run.reg(static_cast<int>(r));
        p.regs[POLL_REG_COUNT - 1] = run.reg(REG_CPSR);
        constexpr uint32_t CANDIDATES = 0x1FFFu | regBit(14) | FLAGS;
        Liveness live(CANDIDATES);
        for (unsigned step = 0; step < LIVENESS_STEPS && !live.done(); ++step) {
            const uint32_t pc = run.nextPc();
            uint8_t b[4] = {0, 0, 0, 0};
            // ARM code is not followed: what is open there stays live.
            if ((pc & 1) == 0 || !run.readMemory(pc & ~1u, b, 2))
                break;
            run.readMemory((pc & ~1u) + 2, b + 2, 2);
            if (!live.step(thumbUse(chip::loadBe16(b), chip::loadBe16(b + 2))) ||
                !run.runUntil(run.cycles() + 1))
                break;
        }
        p.dead = live.dead();
    }
}

bool Golden::shiftKeepsTheEnd(const ReturnPoint &p, int64_t shift) const {
    if (shift == 0)
        return true;
    if (shift % static_cast<int64_t>(CYCLES_PER_TICK) != 0 || timerStuck_ ||
        p.cycle < timeSeenUntil_)
        return false;
    const int64_t end = static_cast<int64_t>(result_.cycles);
    if (end + shift >= static_cast<int64_t>(hangBudget()))
        return false;
    const int64_t ticks = shift / static_cast<int64_t>(CYCLES_PER_TICK);
    const int64_t lo =
        static_cast<int64_t>(timerStart_) + static_cast<int64_t>(p.cycle / CYCLES_PER_TICK);
    const int64_t hi = static_cast<int64_t>(timerStart_) + end / CYCLES_PER_TICK +
                       static_cast<int64_t>(longestWait_) + 1;
    if (lo + ticks < 0)
        return false;
    // Both runs' values lie in one half of the timer's range, the same one.
    const auto half = [](int64_t v) { return v >> 31; };
    return half(lo) == half(hi) && half(lo + ticks) == half(lo) && half(hi + ticks) == half(lo);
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
