#include "faults/campaign.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <map>
#include <mutex>
#include <set>
#include <thread>

namespace sim::faults {

namespace {

// Runs a worker takes at a time, and how many such chunks may wait for the ones before them to
// be written, per worker.
constexpr uint64_t CHUNK = 32;
constexpr uint64_t WINDOW_PER_JOB = 4;
// Pairs a worker takes at a time, all of one first fault, and the chunks of them that may wait
// per worker: the time a chunk of pairs takes varies much more (a first fault that hangs the run
// makes pairs that run to the budget), and a slow one would hold the others up.
constexpr uint64_t PAIR_CHUNK = 256;
constexpr uint64_t PAIR_WINDOW_PER_JOB = 64;

struct Entry {
    size_t site; // in Golden::sites
    size_t model;
    const std::string *file;
    uint32_t line;
    bool outside; // the file lies outside the source tree
    Outcome outcome;
    bool endedEarly;
    uint64_t executed;
    bool pruned = false; // a pair stood in for by its second fault alone
};

// An interrupted chunk holds the runs completed before the interrupt, and these are still written.
struct Chunk {
    std::string text;
    std::vector<Entry> entries;
    bool interrupted = false;
};

// Gives the first equal model's position, or the number of models when there is none.
size_t modelIndex(const Plan &plan, const ModelSpec &m) {
    const auto &models = plan.models();
    return static_cast<size_t>(std::find(models.begin(), models.end(), m) - models.begin());
}

} // namespace

GoldenOptions goldenOptions(const CampaignOptions &options) {
    GoldenOptions o = options.golden;
    for (const ModelSpec &m : options.models)
        o.writes = o.writes || m.model == Model::Mem;
    return o;
}

Campaign::Campaign(const ElfImage &image, const SimConfig &config, const CampaignOptions &options,
                   const LineTable &lines)
    : image_(image), config_(config), options_(options), lines_(lines), symbols_(image.symbols),
      golden_(image, config, goldenOptions(options)),
      plan_(golden_, options.models, options.permanent) {
    if (options.order == 2) {
        if (options.permanent)
            throw CampaignError("pairs of faults take no --permanent");
        pairs_ = std::make_unique<PairPlan>(
            golden_, plan_, options.secondModels.empty() ? options.models : options.secondModels,
            options.window);
    }
}

const std::string *Campaign::fileOf(const Site &s, uint32_t &line, bool &outside) const {
    std::optional<SourceLine> l = lines_.siteAt(s.pc);
    if (!l)
        return nullptr;
    line = l->line;
    outside = l->outside;
    return l->file;
}

CampaignFacts Campaign::facts(const std::string &sitesIn) const {
    std::set<std::string> outside;
    for (const Site &s : golden_.sites()) {
        uint32_t line = 0;
        bool out = false;
        const std::string *file = fileOf(s, line, out);
        if (file && out)
            outside.insert(*file);
    }
    CampaignFacts f = campaignFacts(golden_, plan_, sitesIn, {outside.begin(), outside.end()});
    if (pairs_) {
        f.order = 2;
        for (const ModelSpec &m : pairs_->seconds().models())
            f.secondModels.push_back(m.name());
        f.window = pairs_->window();
        f.rows = pairs_->rowNames();
        f.runs = pairs_->size();
    }
    return f;
}

RunFacts Campaign::runFacts() const {
    return RunFacts{golden_.checkpoints().size(), golden_.checkpointBytes()};
}

std::string Campaign::functionOf(const Site &s) const {
    return functionOfLocation(symbols_.location(s.pc));
}

// Builds a new engine for each call, where run() keeps one per thread.
FaultResult Campaign::runOne(const Fault &f) {
    Worker w(image_, config_, golden_, options_.fromReset);
    return w.run(f);
}

std::string Campaign::record(const Fault &f, const FaultResult &r) const {
    return RecordWriter(image_, golden_, lines_).record(f, r);
}

void Campaign::count(Tally &t, uint64_t id, Outcome o) const {
    if (pairs_) {
        const Pair p = pairs_->at(id);
        uint32_t line = 0;
        bool outside = false;
        const std::string *file = fileOf(golden_.sites()[p.second.site], line, outside);
        t.add(p.row, file, line, outside, o, false, 0, functionOf(golden_.sites()[p.second.site]));
        return;
    }
    const Fault f = plan_.at(id);
    uint32_t line = 0;
    bool outside = false;
    const Site &s = golden_.sites()[f.site];
    const std::string *file = fileOf(s, line, outside);
    t.add(modelIndex(plan_, f.model), file, line, outside, o, false, 0, functionOf(s));
}

double Campaign::timeRuns(uint64_t count) {
    const uint64_t total = runs();
    const uint64_t first = options_.shard.first(total), runs = options_.shard.end(total) - first;
    count = std::min(count, runs);
    if (count == 0)
        return 0;
    if (pairs_) {
        // A few first faults' pairs, at most PAIRS_TIMED of each: a pair is timed with its share
        // of the first-faulted run.
        constexpr uint64_t FIRSTS_TIMED = 4, PAIRS_TIMED = 64;
        SingleResults singles(*pairs_);
        PairWorker w(image_, config_, golden_, *pairs_, &singles, options_.fromReset);
        const auto start = std::chrono::steady_clock::now();
        uint64_t timed = 0;
        for (uint64_t k = 0; k < std::min(count, FIRSTS_TIMED); ++k) {
            const uint64_t id = first + k * runs / std::min(count, FIRSTS_TIMED);
            const uint64_t to = std::min(pairs_->end(pairs_->firstOf(id)), id + PAIRS_TIMED);
            w.run(id, to, [&](const Pair &, const PairResult &) { ++timed; });
        }
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() /
               static_cast<double>(std::max<uint64_t>(1, timed));
    }
    Worker w(image_, config_, golden_, options_.fromReset);
    const auto start = std::chrono::steady_clock::now();
    for (uint64_t k = 0; k < count; ++k)
        w.run(plan_.at(first + k * runs / count));
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() /
           static_cast<double>(count);
}

uint64_t Campaign::firstToRun() const {
    const uint64_t total = runs();
    return next_ ? std::min(*next_, options_.shard.end(total)) : options_.shard.first(total);
}

std::vector<uint64_t> Campaign::chunkBounds() const {
    const uint64_t start = firstToRun(), end = options_.shard.end(runs());
    std::vector<uint64_t> bounds{start};
    if (pairs_) {
        // Pairs of one first fault at a time, which branch off one run, PAIR_CHUNK at most: a
        // first fault early in the run has thousands, which would hold up the writer.
        if (start < end)
            for (uint64_t f = pairs_->firstOf(start); f < pairs_->firsts().size(); ++f) {
                const uint64_t to = std::min(end, pairs_->end(f));
                for (uint64_t id = std::max(start, pairs_->begin(f)) + PAIR_CHUNK; id < to;
                     id += PAIR_CHUNK)
                    bounds.push_back(id);
                if (to >= end)
                    break;
                if (to > bounds.back())
                    bounds.push_back(to);
            }
    } else {
        for (uint64_t id = start + CHUNK; id < end; id += CHUNK)
            bounds.push_back(id);
    }
    if (end > bounds.back())
        bounds.push_back(end);
    return bounds;
}

unsigned Campaign::workers() const {
    const uint64_t chunks = chunkBounds().size() - 1;
    return static_cast<unsigned>(std::max<uint64_t>(1, std::min<uint64_t>(options_.jobs, chunks)));
}

CampaignResult Campaign::run(std::ostream *out, const volatile std::sig_atomic_t *interrupt) {
    CampaignResult result;
    const uint64_t total = runs();
    result.first = options_.shard.first(total);
    result.end = options_.shard.end(total);
    const uint64_t start = firstToRun();
    result.tally = seed_;
    const std::vector<uint64_t> bounds = chunkBounds();
    const uint64_t chunks = bounds.size() - 1;
    const unsigned jobs = workers();
    // The single second faults that pairs pruned stand for.
    std::unique_ptr<SingleResults> singles;
    if (pairs_)
        singles = std::make_unique<SingleResults>(*pairs_);
    uint64_t runsWritten = start - result.first;
    const uint64_t window = (pairs_ ? PAIR_WINDOW_PER_JOB : WINDOW_PER_JOB) * jobs;

    std::mutex mutex;
    std::condition_variable changed;
    uint64_t handedOut = 0, written = 0;
    std::map<uint64_t, Chunk> ready;
    bool stop = false;
    std::exception_ptr failure;

    const auto kept = [this](Outcome o) {
        return options_.kept.empty() ||
               std::find(options_.kept.begin(), options_.kept.end(), o) != options_.kept.end();
    };

    auto work = [&]() {
        try {
            SimConfig c = config_;
            c.interrupt = interrupt;
            Worker worker(image_, c, golden_, options_.fromReset);
            std::unique_ptr<PairWorker> pairWorker;
            if (pairs_)
                pairWorker = std::make_unique<PairWorker>(image_, c, golden_, *pairs_,
                                                          singles.get(), options_.fromReset);
            RecordWriter writer(image_, golden_, lines_);
            for (;;) {
                uint64_t k;
                {
                    std::unique_lock<std::mutex> lock(mutex);
                    changed.wait(lock, [&] {
                        return stop || handedOut >= chunks || handedOut < written + window;
                    });
                    if (stop || handedOut >= chunks)
                        return;
                    k = handedOut++;
                }
                Chunk chunk;
                const uint64_t from = bounds[k], to = bounds[k + 1];
                if (pairWorker) {
                    const bool done =
                        pairWorker->run(from, to, [&](const Pair &p, const PairResult &r) {
                            if (out && kept(r.fault.classification.outcome))
                                chunk.text += pairRecord(writer, p, r.fault);
                            uint32_t line = 0;
                            bool outside = false;
                            const std::string *file =
                                fileOf(golden_.sites()[p.second.site], line, outside);
                            chunk.entries.push_back(Entry{p.second.site, p.row, file, line, outside,
                                                          r.fault.classification.outcome,
                                                          r.fault.endedEarly, r.fault.executed,
                                                          r.pruned});
                        });
                    chunk.interrupted = !done || (interrupt && *interrupt);
                }
                for (uint64_t id = pairWorker ? to : from; id < to; ++id) {
                    if (interrupt && *interrupt) {
                        chunk.interrupted = true;
                        break;
                    }
                    const Fault f = plan_.at(id);
                    const FaultResult r = worker.run(f);
                    if (r.interrupted) {
                        chunk.interrupted = true;
                        break;
                    }
                    if (kept(r.classification.outcome))
                        chunk.text += writer.record(f, r);
                    uint32_t line = 0;
                    bool outside = false;
                    const std::string *file = fileOf(golden_.sites()[f.site], line, outside);
                    chunk.entries.push_back(Entry{f.site, modelIndex(plan_, f.model), file, line,
                                                  outside, r.classification.outcome, r.endedEarly,
                                                  r.executed});
                }
                std::lock_guard<std::mutex> lock(mutex);
                ready.emplace(k, std::move(chunk));
                changed.notify_all();
            }
        } catch (...) {
            std::lock_guard<std::mutex> lock(mutex);
            if (!failure)
                failure = std::current_exception();
            stop = true;
            changed.notify_all();
        }
    };

    std::vector<std::thread> threads;
    for (unsigned i = 0; i < jobs; ++i)
        threads.emplace_back(work);

    // The records go out in id order, chunk by chunk, as each completes.
    while (written < chunks) {
        Chunk chunk;
        {
            std::unique_lock<std::mutex> lock(mutex);
            changed.wait(lock, [&] { return failure || ready.count(written) != 0; });
            if (failure)
                break;
            chunk = std::move(ready[written]);
            ready.erase(written);
        }
        if (out && !chunk.text.empty()) {
            out->write(chunk.text.data(), static_cast<std::streamsize>(chunk.text.size()));
            out->flush();
            if (!*out)
                result.writeError = "the records could not be written";
        }
        if (result.writeError.empty())
            for (const Entry &e : chunk.entries) {
                result.tally.add(e.model, e.file, e.line, e.outside, e.outcome, e.endedEarly,
                                 e.executed, functionOf(golden_.sites()[e.site]));
                result.tally.pruned += e.pruned;
            }
        std::lock_guard<std::mutex> lock(mutex);
        if (chunk.interrupted || !result.writeError.empty()) {
            result.interrupted = chunk.interrupted;
            stop = true;
            changed.notify_all();
            break;
        }
        ++written;
        runsWritten += chunk.entries.size();
        changed.notify_all();
        if (progress_)
            progress_(runsWritten);
    }
    {
        std::lock_guard<std::mutex> lock(mutex);
        stop = true;
        changed.notify_all();
    }
    for (std::thread &t : threads)
        t.join();
    if (failure)
        std::rethrow_exception(failure);
    return result;
}

} // namespace sim::faults
