// Speed of fault campaigns on the boot image:
// - throughput: the default campaign's faulted runs per second on one worker (a sample of every
//   STRIDE-th run), against plain boots per second in process (goal: at least 20 faulted runs for
//   the cost of one boot from reset), with the share of runs that ended early and the mean
//   instructions a faulted run executed;
// - scaling: the same sample on N workers, N up to the machine's cores (goal: at least 0.7 N
//   times one worker's rate);
// - the whole default campaign on every core: its size and wall time (goal: under a minute on a
//   machine of 15 cores).
//
//   bench_faults_speed [boot.elf] [stride]

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <exception>
#include <string>
#include <thread>
#include <vector>

#include "bench_support.h"
#include "faults/campaign.h"

namespace {

namespace faults = sim::faults;
using bench::Clock;
using bench::seconds;

constexpr char TOOL[] = "bench_faults_speed";
constexpr double RUNS_PER_BOOT_GOAL = 20;
constexpr double SCALING_GOAL = 0.7;
constexpr double WHOLE_CAMPAIGN_GOAL_S = 60;
constexpr int DEFAULT_STRIDE = 16;
constexpr int BOOT_RUNS = 15;

struct Sample {
    double seconds = 0;
    uint64_t runs = 0, endedEarly = 0, executed = 0;
};

// The sample's runs on `jobs` workers, each with an engine of its own (made before the clock
// starts), taking the next run as they finish one.
Sample runSample(const sim::ElfImage &image, const faults::Golden &golden, const faults::Plan &plan,
                 const std::vector<uint64_t> &ids, unsigned jobs) {
    std::vector<std::unique_ptr<faults::Worker>> workers;
    for (unsigned i = 0; i < jobs; ++i)
        workers.push_back(std::make_unique<faults::Worker>(image, sim::SimConfig{}, golden));
    std::atomic<size_t> next{0};
    std::atomic<uint64_t> early{0}, executed{0};
    const auto start = Clock::now();
    std::vector<std::thread> threads;
    for (unsigned i = 0; i < jobs; ++i)
        threads.emplace_back([&, i] {
            for (size_t k; (k = next++) < ids.size();) {
                const faults::FaultResult r = workers[i]->run(plan.at(ids[k]));
                early += r.endedEarly;
                executed += r.executed;
            }
        });
    for (std::thread &t : threads)
        t.join();
    return Sample{seconds(Clock::now() - start), ids.size(), early, executed};
}

} // namespace

int main(int argc, char **argv) {
    const std::optional<bench::Setup> setup = bench::setUp(TOOL, argc, argv, DEFAULT_STRIDE);
    if (!setup)
        return 1;
    const sim::ElfImage &image = setup->image;
    const uint64_t stride = static_cast<uint64_t>(setup->runs);
    const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
    try {
        const double bootTime = bench::timeRuns(
            BOOT_RUNS, [&] { return bench::boot(TOOL, image); }, 1);
        if (bootTime < 0)
            return 1;

        std::string why;
        faults::GoldenOptions goldenOptions;
        const auto goldenStart = Clock::now();
        faults::Golden golden(image, {}, goldenOptions);
        const double goldenTime = seconds(Clock::now() - goldenStart);
        faults::Plan plan(golden, *faults::parseModels(faults::DEFAULT_MODELS, why), false);
        std::vector<uint64_t> ids;
        for (uint64_t id = 0; id < plan.size(); id += stride)
            ids.push_back(id);

        std::printf("Fault campaigns on %s: the default campaign (%s), %llu faulted runs\n",
                    setup->path.c_str(), faults::DEFAULT_MODELS,
                    static_cast<unsigned long long>(plan.size()));
        std::printf("golden run and %zu checkpoints (%zu KiB): %.1f ms\n",
                    golden.checkpoints().size(), golden.checkpointBytes() / 1024, goldenTime * 1e3);

        const Sample one = runSample(image, golden, plan, ids, 1);
        const double runRate = one.runs / one.seconds;
        const double bootRate = 1 / bootTime;
        const double perBoot = runRate / bootRate;
        std::printf("\nThroughput on one worker, every %llu-th run (%llu runs)\n",
                    static_cast<unsigned long long>(stride),
                    static_cast<unsigned long long>(one.runs));
        std::printf("%-40s %12.1f /s  (%.3f ms each)\n", "plain boot in process, from reset",
                    bootRate, bootTime * 1e3);
        std::printf("%-40s %12.1f /s  (%.3f ms each)\n", "faulted run", runRate,
                    one.seconds / one.runs * 1e3);
        std::printf("faulted runs for the cost of one boot: %.1f (goal >= %.0f: %s)\n", perBoot,
                    RUNS_PER_BOOT_GOAL, perBoot >= RUNS_PER_BOOT_GOAL ? "met" : "missed");
        std::printf("ended early by the state at a checkpoint: %.1f%%\n",
                    100.0 * one.endedEarly / one.runs);
        std::printf("mean instructions a faulted run executed: %.0f (the golden run: %llu)\n",
                    static_cast<double>(one.executed) / one.runs,
                    static_cast<unsigned long long>(golden.result().cycles));

        std::printf("\nScaling, the same runs on N workers\n");
        std::printf("%8s %12s %12s %12s\n", "workers", "runs/s", "x one", "x one / N");
        std::vector<unsigned> counts = {1, 2, 4, 8, cores};
        std::sort(counts.begin(), counts.end());
        counts.erase(std::unique(counts.begin(), counts.end()), counts.end());
        bool scaled = true;
        for (unsigned n : counts) {
            if (n > cores)
                continue;
            const Sample s = n == 1 ? one : runSample(image, golden, plan, ids, n);
            const double speedup = (s.runs / s.seconds) / runRate;
            scaled = scaled && speedup / n >= SCALING_GOAL;
            std::printf("%8u %12.1f %12.2f %12.2f\n", n, s.runs / s.seconds, speedup, speedup / n);
        }
        std::printf("scaling goal >= %.1f N: %s\n", SCALING_GOAL, scaled ? "met" : "missed");

        faults::CampaignOptions options;
        options.models = plan.models();
        options.jobs = cores;
        const auto start = Clock::now();
        faults::Campaign campaign(image, {}, options, sim::LineTable());
        const faults::CampaignResult whole = campaign.run(nullptr, nullptr);
        const double wall = seconds(Clock::now() - start);
        std::printf("\nThe whole default campaign on %u workers: %llu runs in %.1f s (%.0f runs/s; "
                    "goal under %.0f s on 15 cores: %s)\n",
                    cores, static_cast<unsigned long long>(whole.tally.runs), wall,
                    whole.tally.runs / wall, WHOLE_CAMPAIGN_GOAL_S,
                    wall < WHOLE_CAMPAIGN_GOAL_S ? "met" : "missed");
    } catch (const std::exception &e) {
        std::fprintf(stderr, "%s: %s\n", TOOL, e.what());
        return 1;
    }
    return 0;
}
