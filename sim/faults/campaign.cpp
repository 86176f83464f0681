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

struct Entry {
    size_t model;
    const std::string *file;
    uint32_t line;
    bool outside; // the file lies outside the source tree
    Outcome outcome;
    bool endedEarly;
    uint64_t executed;
};

struct Chunk {
    std::string text;
    std::vector<Entry> entries;
    bool interrupted = false;
};

size_t modelIndex(const Plan &plan, const ModelSpec &m) {
    const auto &models = plan.models();
    return static_cast<size_t>(std::find(models.begin(), models.end(), m) - models.begin());
}

} // namespace

Campaign::Campaign(const ElfImage &image, const SimConfig &config, const CampaignOptions &options,
                   const LineTable &lines)
    : image_(image), config_(config), options_(options), lines_(lines),
      golden_(image, config, options.golden), plan_(golden_, options.models, options.permanent) {}

const std::string *Campaign::fileOf(const Site &s, uint32_t &line, bool &outside) const {
    std::optional<SourceLine> l = lines_.at(s.pc);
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
    return campaignFacts(golden_, plan_, sitesIn, {outside.begin(), outside.end()});
}

RunFacts Campaign::runFacts() const {
    return RunFacts{golden_.checkpoints().size(), golden_.checkpointBytes()};
}

FaultResult Campaign::runOne(const Fault &f) {
    Worker w(image_, config_, golden_, options_.fromReset);
    return w.run(f);
}

std::string Campaign::record(const Fault &f, const FaultResult &r) const {
    return RecordWriter(image_, golden_, lines_).record(f, r);
}

void Campaign::count(Tally &t, uint64_t id, Outcome o) const {
    const Fault f = plan_.at(id);
    uint32_t line = 0;
    bool outside = false;
    const std::string *file = fileOf(golden_.sites()[f.site], line, outside);
    t.add(modelIndex(plan_, f.model), file, line, outside, o, false, 0);
}

double Campaign::timeRuns(uint64_t count) {
    const uint64_t total = plan_.size();
    const uint64_t first = options_.shard.first(total), runs = options_.shard.end(total) - first;
    count = std::min(count, runs);
    if (count == 0)
        return 0;
    Worker w(image_, config_, golden_, options_.fromReset);
    const auto start = std::chrono::steady_clock::now();
    for (uint64_t k = 0; k < count; ++k)
        w.run(plan_.at(first + k * runs / count));
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() /
           static_cast<double>(count);
}

uint64_t Campaign::firstToRun() const {
    const uint64_t total = plan_.size();
    return next_ ? std::min(*next_, options_.shard.end(total)) : options_.shard.first(total);
}

unsigned Campaign::workers() const {
    const uint64_t chunks = (options_.shard.end(plan_.size()) - firstToRun() + CHUNK - 1) / CHUNK;
    return static_cast<unsigned>(std::max<uint64_t>(1, std::min<uint64_t>(options_.jobs, chunks)));
}

CampaignResult Campaign::run(std::ostream *out, const volatile std::sig_atomic_t *interrupt) {
    CampaignResult result;
    const uint64_t total = plan_.size();
    result.first = options_.shard.first(total);
    result.end = options_.shard.end(total);
    const uint64_t start = firstToRun();
    result.tally = seed_;
    const uint64_t chunks = (result.end - start + CHUNK - 1) / CHUNK;
    const unsigned jobs = workers();
    uint64_t runsWritten = start - result.first;
    const uint64_t window = WINDOW_PER_JOB * jobs;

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
                const uint64_t from = start + k * CHUNK;
                const uint64_t to = std::min(result.end, from + CHUNK);
                for (uint64_t id = from; id < to; ++id) {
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
                    chunk.entries.push_back(Entry{modelIndex(plan_, f.model), file, line, outside,
                                                  r.classification.outcome, r.endedEarly,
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
            for (const Entry &e : chunk.entries)
                result.tally.add(e.model, e.file, e.line, e.outside, e.outcome, e.endedEarly,
                                 e.executed);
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
