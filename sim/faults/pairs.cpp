#include "faults/pairs.h"

#include <algorithm>
#include <exception>
#include <mutex>
#include <thread>

#include "faults/report.h"
#include "image/symbols.h"

namespace sim::faults {

namespace {

// The run is paused at the site's cycle: makes the fault's changes (see Injection).
bool inject(Run &run, const Golden &golden, const Fault &f, uint64_t &settled) {
    Injection injection(golden.sites()[f.site], f);
    const bool going = injection.makeAll(run);
    settled = injection.settled();
    return going;
}

// Both faults of the pair made, each at its site's cycle, then the run to its verdict.
void runPair(Run &run, const Golden &golden, const Pair &p) {
    uint64_t settled = 0;
    if (inject(run, golden, p.first, settled) && inject(run, golden, p.second, settled))
        run.runUntil(Run::NEVER);
}

// The site index of the first site at or after cycle.
size_t siteAtOrAfter(const std::vector<Site> &sites, uint64_t cycle) {
    return static_cast<size_t>(
        std::lower_bound(sites.begin(), sites.end(), cycle,
                         [](const Site &s, uint64_t c) { return s.cycle < c; }) -
        sites.begin());
}

SimConfig workerConfig(SimConfig c, const Golden &golden) {
    c = golden.halting(c);
    c.maxCycles = golden.hangBudget();
    c.checkpoints = true;
    c.observers.clear();
    c.console = nullptr;
    c.warn = nullptr;
    c.progress = nullptr;
    c.onAccess = nullptr;
    c.onEvent = nullptr;
    c.keepEvents = false;
    return c;
}

} // namespace

PairPlan::PairPlan(const Golden &golden, const Plan &firsts, std::vector<ModelSpec> seconds,
                   std::optional<uint64_t> window)
    : golden_(golden), firsts_(firsts), seconds_(golden, std::move(seconds), false),
      window_(window) {
    const size_t models = seconds_.models().size();
    starts_.reserve(firsts_.size() + 1);
    uint64_t total = 0;
    for (uint64_t f = 0; f < firsts_.size(); ++f) {
        starts_.push_back(total);
        size_t lo = 0, hi = 0;
        secondSites(firsts_.at(f), lo, hi);
        for (size_t m = 0; m < models; ++m)
            total += seconds_.firstId(m, hi) - seconds_.firstId(m, lo);
    }
    starts_.push_back(total);
}

void PairPlan::secondSites(const Fault &first, size_t &lo, size_t &hi) const {
    const std::vector<Site> &sites = golden_.sites();
    const uint64_t c1 = sites[first.site].cycle;
    // A skip of N instructions covers the cycles up to the N-th after its site.
    lo = std::max(first.site + 1, siteAtOrAfter(sites, c1 + first.model.count));
    hi = window_ ? siteAtOrAfter(sites, c1 + *window_ + 1) : sites.size();
    hi = std::max(lo, hi);
}

uint64_t PairPlan::firstOf(uint64_t id) const {
    auto it = std::upper_bound(starts_.begin(), starts_.end(), id);
    return static_cast<uint64_t>(it - starts_.begin()) - 1;
}

Pair PairPlan::at(uint64_t id) const {
    Pair p;
    p.id = id;
    const uint64_t f = firstOf(id);
    p.first = firsts_.at(f);
    size_t lo = 0, hi = 0;
    secondSites(p.first, lo, hi);
    uint64_t offset = id - starts_[f];
    const size_t models = seconds_.models().size();
    size_t firstModel = 0;
    while (firstModel < firsts_.models().size() && !(firsts_.models()[firstModel] == p.first.model))
        ++firstModel;
    for (size_t m = 0; m < models; ++m) {
        const uint64_t from = seconds_.firstId(m, lo), to = seconds_.firstId(m, hi);
        if (offset < to - from) {
            p.second = seconds_.at(from + offset);
            p.row = firstModel * models + m;
            return p;
        }
        offset -= to - from;
    }
    return p;
}

std::vector<std::string> PairPlan::rowNames() const {
    std::vector<std::string> names;
    for (const ModelSpec &a : firsts_.models())
        for (const ModelSpec &b : seconds_.models())
            names.push_back(a.name() + "+" + b.name());
    return names;
}

SingleResults::SingleResults(const PairPlan &plan)
    : plan_(plan), results_(plan.seconds().size()),
      done_(std::make_unique<std::once_flag[]>(plan.seconds().size())) {}

const FaultResult &SingleResults::get(uint64_t id, Worker &worker) {
    std::call_once(done_[id], [&] {
        FaultResult r = worker.run(plan_.seconds().at(id));
        r.end.values.clear();
        r.end.waits.clear();
        results_[id] = std::move(r);
    });
    return results_[id];
}

// A state of the first-faulted run, saved at one of the golden run's checkpoint cycles (or the
// first boundary after it), with its waits and refused accesses so far.
struct Point {
    uint64_t cycle;
    std::shared_ptr<const Checkpoint> checkpoint;
    std::vector<Wait> waits;
    uint64_t refusals;
};

struct PairWorker::State final : CycleWatch {
    State(const ElfImage &image, const SimConfig &config, const Golden &golden,
          const PairPlan &plan, SingleResults *singles, bool fromReset)
        : image(image), golden(golden), plan(plan), singles(singles), fromReset(fromReset),
          symbols(image.symbols), config(workerConfig(config, golden)), baseConfig(config) {
        const auto &cps = golden.checkpoints();
        waitsBefore.reserve(cps.size());
        for (const auto &cp : cps) {
            size_t n = 0;
            for (const Wait &w : golden.end().waits)
                n += w.end < cp->cycle;
            waitsBefore.push_back(n);
        }
        pointAt.assign(cps.size(), NONE);
        make();
    }

    static constexpr size_t NONE = SIZE_MAX;

    void make() {
        run.reset();
        run = std::make_unique<Run>(image, symbols, config);
        runs = 0;
    }
    Run &engine() {
        if (++runs > Worker::ENGINE_RUNS)
            make();
        return *run;
    }

    // ---- CycleWatch: the golden run's checkpoints from next on.
    enum class Mode { First, Pair };
    uint64_t nextCycle() const override {
        const auto &cps = golden.checkpoints();
        return next < cps.size() ? cps[next]->cycle : Run::NEVER;
    }
    bool reached(Run &r) override {
        const auto &cps = golden.checkpoints();
        const Checkpoint &cp = *cps[next];
        const bool aligned = r.cycles() == cp.cycle;
        if (mode == Mode::First && r.cycles() <= limit) {
            // Saved for the pairs to branch off, and compared with the golden run's whole state.
            if (points.empty() || points.back().cycle != r.cycles())
                points.push_back(Point{r.cycles(), r.save(), r.udelay().waits(), r.refusalCount()});
            pointAt[next] = aligned ? points.size() - 1 : NONE;
            if (aligned) {
                StateComparison c = r.compare(cp);
                const std::vector<Wait> &waits = r.udelay().waits();
                const std::vector<Wait> &golden = this->golden.end().waits;
                if (c.whole() && r.refusalCount() == 0 && waits.size() == waitsBefore[next] &&
                    std::equal(waits.begin(), waits.end(), golden.begin())) {
                    met = &cp;
                    metRegisters.clear();
                    merged = cp.cycle;
                    return false;
                }
            }
        } else if (aligned) {
            StateComparison c = r.compare(cp);
            if (c.machine() && readNoMore(golden, c.registers, cp.cycle)) {
                met = &cp;
                metRegisters = std::move(c.registers);
                return false;
            }
            const size_t k = mode == Mode::Pair ? pointAt[next] : NONE;
            if (k != NONE) {
                const Point &p = points[k];
                if (r.compare(*p.checkpoint).whole() && r.refusalCount() == p.refusals &&
                    r.udelay().waits() == p.waits) {
                    metFirst = true;
                    return false;
                }
            }
        }
        next = golden.atOrAfter(r.cycles() + 1);
        return true;
    }

    // Runs on with the watch from the checkpoint at or after `from`; the end, or false where
    // interrupted.
    bool finishRun(Run &r, uint64_t from, uint64_t start, FaultResult &out) {
        met = nullptr;
        metFirst = false;
        next = from != Run::NEVER ? golden.atOrAfter(from) : golden.checkpoints().size();
        r.setWatch(this);
        const bool going = r.runUntil(Run::NEVER);
        r.setWatch(nullptr);
        if (going && met) {
            out.end = endFrom(golden, r, *met, metRegisters);
            out.endedEarly = true;
            out.executed = met->cycle - start;
        } else if (going && metFirst) {
            out.end = firstEnd;
            out.endedEarly = true;
            out.executed = r.cycles() - start;
        } else {
            const RunResult res = r.finish();
            out.end = endOf(r, res);
            out.interrupted = res.verdict.kind == Verdict::Kind::Interrupted;
            out.executed = res.cycles - start;
        }
        out.classification = classify(golden.end(), out.end);
        return !out.interrupted;
    }

    // The pair from `start` (reset, or the golden run's checkpoint before the first site) to its
    // verdict without early end.
    FaultResult direct(const Pair &p, const std::shared_ptr<const Checkpoint> &start) {
        Run &r = engine();
        r.restore(start);
        runPair(r, golden, p);
        FaultResult out;
        const RunResult res = r.finish();
        out.end = endOf(r, res);
        out.interrupted = res.verdict.kind == Verdict::Kind::Interrupted;
        out.executed = res.cycles - start->cycle;
        out.classification = classify(golden.end(), out.end);
        return out;
    }

    // The first-faulted run: its points up to limit, where it merged, and its end. False: it is
    // to be run pair by pair (its fault does not settle), or it was interrupted (interrupted set).
    bool runFirst(const Fault &first) {
        points.clear();
        std::fill(pointAt.begin(), pointAt.end(), NONE);
        merged = Run::NEVER;
        Run &r = engine();
        const Site &s = golden.sites()[first.site];
        const std::shared_ptr<const Checkpoint> &cp = golden.before(s.cycle);
        r.restore(cp);
        bool going = r.runUntil(s.cycle);
        uint64_t settled = Run::NEVER;
        if (going)
            going = inject(r, golden, first, settled);
        if (going && settled == Run::NEVER)
            return false;
        if (going && r.cycles() < settled)
            going = r.runUntil(settled);
        FaultResult end;
        if (going) {
            points.push_back(Point{r.cycles(), r.save(), r.udelay().waits(), r.refusalCount()});
            mode = Mode::First;
            finishRun(r, r.cycles(), cp->cycle, end);
        } else {
            const RunResult res = r.finish();
            end.end = endOf(r, res);
            end.interrupted = res.verdict.kind == Verdict::Kind::Interrupted;
        }
        interrupted = end.interrupted;
        firstEnd = end.end;
        return !interrupted;
    }

    PairResult branch(const Pair &p) {
        PairResult out;
        const uint64_t c2 = golden.sites()[p.second.site].cycle;
        if (c2 >= merged) {
            if (!single)
                single = std::make_unique<Worker>(image, baseConfig, golden);
            out.fault = singles->get(p.second.id, *single);
            out.fault.endedEarly = false;
            out.fault.executed = 0;
            out.pruned = true;
            return out;
        }
        auto it = std::upper_bound(points.begin(), points.end(), c2,
                                   [](uint64_t c, const Point &pt) { return c < pt.cycle; });
        if (it == points.begin()) {
            out.fault = direct(p, golden.before(golden.sites()[p.first.site].cycle));
            return out;
        }
        const Point &from = *(it - 1);
        Run &r = engine();
        r.restore(from.checkpoint);
        bool going = r.runUntil(c2);
        uint64_t settled = Run::NEVER;
        if (going)
            going = inject(r, golden, p.second, settled);
        if (going) {
            mode = Mode::Pair;
            finishRun(r, settled, from.cycle, out.fault);
            return out;
        }
        const RunResult res = r.finish();
        out.fault.end = endOf(r, res);
        out.fault.interrupted = res.verdict.kind == Verdict::Kind::Interrupted;
        out.fault.executed = res.cycles - from.cycle;
        out.fault.classification = classify(golden.end(), out.fault.end);
        return out;
    }

    const ElfImage &image;
    const Golden &golden;
    const PairPlan &plan;
    SingleResults *singles;
    bool fromReset;
    SymbolTable symbols;
    SimConfig config;
    SimConfig baseConfig;
    std::unique_ptr<Worker> single; // runs the single second faults pruned pairs take
    std::unique_ptr<Run> run;
    unsigned runs = 0;
    std::vector<size_t> waitsBefore; // golden waits ended before each checkpoint

    // The first-faulted run.
    std::vector<Point> points;
    std::vector<size_t> pointAt;  // by golden checkpoint: the point saved there, or NONE
    uint64_t merged = Run::NEVER; // the cycle it met the golden run's whole state at
    uint64_t limit = 0;           // the last second site's cycle
    RunEnd firstEnd;
    bool interrupted = false;

    // The watch.
    Mode mode = Mode::First;
    size_t next = 0;
    const Checkpoint *met = nullptr;
    std::vector<uint32_t> metRegisters;
    bool metFirst = false;
};

PairWorker::PairWorker(const ElfImage &image, const SimConfig &config, const Golden &golden,
                       const PairPlan &plan, SingleResults *singles, bool fromReset)
    : state_(std::make_unique<State>(image, config, golden, plan, singles, fromReset)) {}

PairWorker::~PairWorker() = default;

bool PairWorker::run(uint64_t from, uint64_t to,
                     const std::function<void(const Pair &, const PairResult &)> &each) {
    State &s = *state_;
    if (from >= to)
        return true;
    const uint64_t first = s.plan.firstOf(from);
    bool branching = false;
    if (!s.fromReset) {
        // The first-faulted run's states are saved up to the latest second site of these pairs.
        s.limit = 0;
        for (uint64_t id = from; id < to; ++id)
            s.limit = std::max(s.limit, s.golden.sites()[s.plan.at(id).second.site].cycle);
        branching = s.runFirst(s.plan.firsts().at(first));
        if (s.interrupted)
            return false;
    }
    for (uint64_t id = from; id < to; ++id) {
        const Pair p = s.plan.at(id);
        PairResult r;
        if (branching)
            r = s.branch(p);
        else
            r.fault =
                s.direct(p, s.fromReset ? s.golden.checkpoints().front()
                                        : s.golden.before(s.golden.sites()[p.first.site].cycle));
        if (r.fault.interrupted)
            return false;
        each(p, r);
    }
    return true;
}

std::string pairRecord(const RecordWriter &writer, const Pair &p, const FaultResult &r) {
    std::string out = "{";
    numberField(out, "id", p.id);
    stringField(out, "model", p.first.model.name() + "+" + p.second.model.name());
    stringField(out, "function", writer.function(p.second));
    stringField(out, "line", writer.line(p.second));
    stringField(out, "site", writer.site(p.second));
    std::string first = "{", second = "{";
    writer.faultFields(first, p.first);
    writer.faultFields(second, p.second);
    field(out, "first");
    out += first + "}";
    field(out, "second");
    out += second + "}";
    writer.resultFields(out, r);
    out += "}\n";
    return out;
}

Replay replayPair(const ElfImage &image, const SimConfig &config, const Golden &golden,
                  const Pair &p) {
    SymbolTable symbols(image.symbols);
    SimConfig c = golden.halting(config);
    c.maxCycles = golden.hangBudget();
    c.checkpoints = false;
    Run run(image, symbols, c);
    run.startBoot();
    runPair(run, golden, p);
    Replay r;
    r.result = run.finish();
    r.fault.end = endOf(run, r.result);
    r.fault.interrupted = r.result.verdict.kind == Verdict::Kind::Interrupted;
    r.fault.executed = r.result.cycles;
    r.fault.classification = classify(golden.end(), r.fault.end);
    return r;
}

} // namespace sim::faults
