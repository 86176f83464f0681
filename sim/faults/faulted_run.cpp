#include "faults/faulted_run.h"

#include <vector>

namespace sim::faults {

RunEnd endOf(Run &run, const RunResult &r) {
    RunEnd e;
    e.verdict = r.verdict;
    e.cycles = r.cycles;
    e.values = run.chip().values();
    e.waits = run.udelay().waits();
    e.refusals = r.modelErrorCount;
    return e;
}

// Whether none of the registers is read by the golden run from cycle on.
bool readNoMore(const Golden &golden, const std::vector<uint32_t> &registers, uint64_t cycle) {
    // A register that differs does not matter if the golden run never reads it again: with a last
    // read at 900, checkpoint 1000 passes, but a last read at 1000 does not. One absent from
    // uses() was not read.
    for (uint32_t r : registers) {
        auto it = golden.uses().find(r);
        if (it != golden.uses().end() && it->second.lastRead != RegisterUse::NEVER &&
            it->second.lastRead >= cycle)
            return false;
    }
    return true;
}

// The end of a run that met the golden run at checkpoint cp (see the header).
RunEnd endFrom(const Golden &golden, Run &run, const Checkpoint &cp,
               const std::vector<uint32_t> &registers) {
    // Starts from the golden end and puts in what differs. A differing register keeps the faulted
    // run's value unless the golden run writes it from the checkpoint on. The waits are the run's
    // own so far, then the golden ones that end at or after the checkpoint.
    RunEnd e = golden.end();
    for (uint32_t r : registers) {
        auto it = golden.uses().find(r);
        const bool writtenAgain = it != golden.uses().end() &&
                                  it->second.lastWrite != RegisterUse::NEVER &&
                                  it->second.lastWrite >= cp.cycle;
        if (!writtenAgain)
            e.values[r] = run.chip().value(r);
    }
    e.waits = run.udelay().waits();
    for (const Wait &w : golden.end().waits)
        if (w.end >= cp.cycle)
            e.waits.push_back(w);
    e.refusals = run.refusalCount();
    return e;
}

// The end of a run that met the golden run at return point p, `shift` cycles after it.
RunEnd endFromReturn(const Golden &golden, Run &run, const ReturnPoint &p, int64_t shift,
                     const std::vector<uint32_t> &registers, bool timerStuck) {
    RunEnd e = endFrom(golden, run, *p.state, registers);
    e.cycles = static_cast<uint64_t>(static_cast<int64_t>(golden.end().cycles) + shift);
    // The run's own waits, the one returning now among them, then the golden run's after it.
    UdelayAccount own = run.udelay();
    own.leave(run.cycles(), run.reg(REG_SP), timerStuck ? 0 : run.cycles() / CYCLES_PER_TICK);
    e.waits = own.waits();
    const std::vector<Wait> &waits = golden.end().waits;
    for (size_t i = p.wait + 1; i < waits.size() && e.waits.size() < UdelayAccount::MAX_KEPT_WAITS;
         ++i) {
        Wait w = waits[i];
        w.cycle = static_cast<uint64_t>(static_cast<int64_t>(w.cycle) + shift);
        w.end = static_cast<uint64_t>(static_cast<int64_t>(w.end) + shift);
        e.waits.push_back(w);
    }
    return e;
}

namespace {

// A run that left on-chip memory for anywhere but the hand-off, or fetched from unmapped memory,
// went off the golden run's path where it jumped to, unless it went off before.
void leftOnChip(Run &run, WhyTracker &why) {
    if (!run.ended())
        return;
    const Verdict &v = run.verdict();
    if (v.kind == Verdict::Kind::StrayJump || v.exception == Exception::PrefetchAbort)
        why.leftTo(run.reg(REG_PC) & ~1u);
}

} // namespace

Injection::Injection(const Site &site, const Fault &fault)
    : site_(site), fault_(fault), next_(site.cycle) {}

void Injection::makeChange(Run &run) {
    if (step_ == 0 && why_)
        why_->arm(run, site_.cycle);
    next_ = fault_.model.traits().inject(run, site_, fault_, step_++, words_, settled_);
}

bool Injection::makeAll(Run &run) {
    while (next_ != Run::NEVER) {
        if (!run.runUntil(next_)) {
            if (step_ == 0 && why_)
                why_->arm(run, site_.cycle);
            return false;
        }
        makeChange(run);
    }
    return true;
}

Worker::Worker(const ElfImage &image, const SimConfig &config, const Golden &golden, bool fromReset)
    : image_(image), golden_(golden), fromReset_(fromReset), symbols_(image.symbols),
      config_(golden.halting(config)), why_(golden) {
    config_.maxCycles = golden.hangBudget();
    config_.checkpoints = true;
    // A run from reset is the reference the others are checked against: every pass emulated.
    config_.countEndlessLoops = !fromReset;
    config_.observers.clear();
    config_.console = nullptr;
    config_.warn = nullptr;
    config_.progress = nullptr;
    config_.onAccess = nullptr;
    config_.onEvent = nullptr;
    config_.keepEvents = false;
    config_.observers = {&why_};
    run_ = std::make_unique<Run>(image, symbols_, config_);
}

// NEVER once next_ is past the list, which is how run() turns the comparison off.
uint64_t Worker::nextCycle() const {
    const auto &cps = golden_.checkpoints();
    return next_ < cps.size() ? cps[next_]->cycle : Run::NEVER;
}

// Returning false pauses the run at a matching checkpoint, with met_ set for run() to see.
// Otherwise next_ moves to a checkpoint at least one cycle later, so the same one is not compared
// twice.
bool Worker::reached(Run &run) {
    const auto &cps = golden_.checkpoints();
    const Checkpoint &cp = *cps[next_];
    if (run.cycles() == cp.cycle) {
        StateComparison c = run.compare(cp);
        if (c.machine() && readNoMore(golden_, c.registers, cp.cycle)) {
            met_ = &cp;
            metComparison_ = std::move(c);
            return false;
        }
    }
    next_ = golden_.atOrAfter(run.cycles() + 1);
    return true;
}

bool Worker::udelayReturns(Run &run) {
    if (fromReset_ || met_ || metReturn_ || run.cycles() < settled_ || run.udelay().calls() == 0)
        return true;
    const ReturnPoint *p = golden_.returnPoint(run.udelay().calls() - 1);
    if (!p || !p->state || p->state->pc != run.nextPc())
        return true;
    const int64_t shift = static_cast<int64_t>(run.cycles()) - static_cast<int64_t>(p->cycle);
    if (!golden_.shiftKeepsTheEnd(*p, shift))
        return true;
    StateComparison c = run.compareAtReturn(*p->state, p->regs, p->dead);
    if (!c.machine() || !readNoMore(golden_, c.registers, p->cycle))
        return true;
    metReturn_ = p;
    shift_ = shift;
    metComparison_ = std::move(c);
    return false;
}

FaultResult Worker::run(const Fault &f) {
    if (++runs_ > ENGINE_RUNS) {
        run_.reset();
        run_ = std::make_unique<Run>(image_, symbols_, config_);
        runs_ = 1;
    }
    const Site &s = golden_.sites()[f.site];
    const std::shared_ptr<const Checkpoint> &cp =
        fromReset_ ? golden_.checkpoints().front() : golden_.before(s.cycle);
    FaultResult out;
    Run &run = *run_;
    run.restore(cp);
    met_ = nullptr;
    Injection injection(s, f);
    injection.tellAtSite(&why_);
    metReturn_ = nullptr;
    bool going = injection.makeAll(run);
    const uint64_t settled = injection.settled();
    settled_ = settled;
    if (going) {
        next_ = !fromReset_ && settled != Run::NEVER ? golden_.atOrAfter(settled)
                                                     : golden_.checkpoints().size();
        run.setWatch(this);
        going = run.runUntil(Run::NEVER);
        run.setWatch(nullptr);
    }
    if (going && met_) {
        out.end = endFrom(golden_, run, *met_, metComparison_.registers);
        out.endedEarly = true;
        out.executed = met_->cycle - cp->cycle;
        out.why = why_.why(met_->cycle);
    } else if (going && metReturn_) {
        out.end = endFromReturn(golden_, run, *metReturn_, shift_, metComparison_.registers,
                                config_.timerStuck);
        out.endedEarly = true;
        out.atReturn = metReturn_->wait;
        out.shift = shift_;
        out.executed = run.cycles() - cp->cycle;
        out.why = why_.why(metReturn_->state->cycle);
    } else {
        leftOnChip(run, why_);
        out.why = why_.why(std::nullopt);
        const RunResult r = run.finish();
        out.end = endOf(run, r);
        out.interrupted = r.verdict.kind == Verdict::Kind::Interrupted;
        out.executed = r.cycles - cp->cycle;
    }
    why_.disarm();
    out.classification = classify(golden_.end(), out.end);
    return out;
}

Replay replay(const ElfImage &image, const SimConfig &config, const Golden &golden,
              const Fault &f) {
    SymbolTable symbols(image.symbols);
    SimConfig c = golden.halting(config);
    c.maxCycles = golden.hangBudget();
    // A driver keeps checkpoints of its own (a debugger's history).
    if (!c.driver)
        c.checkpoints = false;
    WhyTracker why(golden);
    c.observers.push_back(&why);
    Run run(image, symbols, c);
    Injection injection(golden.sites()[f.site], f);
    injection.tellAtSite(&why);
    Replay r;
    if (c.driver) {
        r.result = c.driver->drive(
            run, [&run] { run.startBoot(); }, &injection);
        leftOnChip(run, why);
        r.fault.why = why.why(std::nullopt);
    } else {
        run.startBoot();
        if (injection.makeAll(run))
            run.runUntil(Run::NEVER);
        leftOnChip(run, why);
        r.fault.why = why.why(std::nullopt);
        r.result = run.finish();
    }
    r.fault.end = endOf(run, r.result);
    r.fault.interrupted = r.result.verdict.kind == Verdict::Kind::Interrupted;
    r.fault.executed = r.result.cycles;
    r.fault.classification = classify(golden.end(), r.fault.end);
    return r;
}

} // namespace sim::faults
