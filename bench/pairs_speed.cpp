// Speed of campaigns of pairs of faults on the boot image: the skip x skip pairs (a skip at each
// executed instruction, then a skip at each later one, up to the hand-off) on every core.
// - a fixed sample of it: the slices 1, 25, 50, 75 and 100 of 100 (as --shard K/100), so that the
//   early first faults, which have the most pairs, and the late ones are both in it: the pairs,
//   those pruned (stood in for by the second fault alone) and those run, the pruning factor
//   (pairs for each pair run), the pairs per second, and the whole campaign's wall time
//   projected from the sample (goal: under 5 minutes on a machine of 15 cores);
// - with "whole" as the second argument, the whole campaign instead, measured.
//
//   bench_pairs_speed [boot.elf] [whole]

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <exception>
#include <string>
#include <thread>

#include "bench_support.h"
#include "faults/campaign.h"

namespace {

namespace faults = sim::faults;
using bench::Clock;
using bench::seconds;

constexpr char TOOL[] = "bench_pairs_speed";
constexpr double WHOLE_GOAL_S = 300;
constexpr uint64_t SLICES = 100;
constexpr uint64_t SAMPLE[] = {1, 25, 50, 75, 100};

struct Measured {
    uint64_t pairs = 0, pruned = 0, endedEarly = 0;
    double seconds = 0; // the pairs' runs
    double golden = 0;  // the golden run and its checkpoints, before them
};

Measured runShard(const sim::ElfImage &image, faults::CampaignOptions options,
                  faults::Shard shard) {
    options.shard = shard;
    const auto start = Clock::now();
    faults::Campaign campaign(image, {}, options, sim::LineTable());
    const auto made = Clock::now();
    const faults::CampaignResult r = campaign.run(nullptr, nullptr);
    return Measured{r.tally.runs, r.tally.pruned, r.tally.endedEarly, seconds(Clock::now() - made),
                    seconds(made - start)};
}

void print(const char *what, const Measured &m, unsigned cores) {
    const uint64_t run = m.pairs - m.pruned;
    std::printf("%s: %llu pairs in %.1f s on %u workers (and the golden run %.2f s)\n", what,
                static_cast<unsigned long long>(m.pairs), m.seconds, cores, m.golden);
    std::printf("  pruned %llu (%.1f%%), run %llu (of them ended early %.1f%%): pruning factor "
                "%.2f pairs for each pair run\n",
                static_cast<unsigned long long>(m.pruned), 100.0 * m.pruned / m.pairs,
                static_cast<unsigned long long>(run), run ? 100.0 * m.endedEarly / run : 0.0,
                run ? static_cast<double>(m.pairs) / run : 0.0);
    std::printf("  throughput %.0f pairs/s, %.0f pairs run/s\n", m.pairs / m.seconds,
                run / m.seconds);
}

} // namespace

int main(int argc, char **argv) {
    const bool whole = argc > 2 && std::strcmp(argv[2], "whole") == 0;
    const std::optional<bench::Setup> setup = bench::setUp(TOOL, whole ? 2 : argc, argv, 1);
    if (!setup)
        return 1;
    const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
    try {
        std::string why;
        faults::CampaignOptions options;
        options.models = *faults::parseModels("skip", why);
        options.order = 2;
        options.jobs = cores;
        if (whole) {
            const Measured m = runShard(setup->image, options, faults::Shard{1, 1});
            print("The whole skip x skip pair campaign", m, cores);
            std::printf("goal under %.0f s on 15 cores: %s\n", WHOLE_GOAL_S,
                        m.seconds < WHOLE_GOAL_S ? "met" : "missed");
            return 0;
        }
        Measured sample;
        for (uint64_t k : SAMPLE) {
            const Measured m = runShard(setup->image, options, faults::Shard{k, SLICES});
            sample.pairs += m.pairs;
            sample.pruned += m.pruned;
            sample.endedEarly += m.endedEarly;
            sample.seconds += m.seconds;
            sample.golden = m.golden;
        }
        std::printf("The skip x skip pair campaign of %s, slices 1, 25, 50, 75 and 100 of %llu\n",
                    setup->path.c_str(), static_cast<unsigned long long>(SLICES));
        print("sample", sample, cores);
        // Each slice ends with fewer chunks than workers: the projection is on the high side.
        const double projected =
            sample.golden + sample.seconds * SLICES / (sizeof SAMPLE / sizeof SAMPLE[0]);
        std::printf("whole campaign projected from the sample: %.0f s, an upper bound (goal under "
                    "%.0f s on 15 cores: %s; measure it with: bench_pairs_speed BOOT.elf whole)\n",
                    projected, WHOLE_GOAL_S, projected < WHOLE_GOAL_S ? "met" : "missed");
    } catch (const std::exception &e) {
        std::fprintf(stderr, "%s: %s\n", TOOL, e.what());
        return 1;
    }
    return 0;
}
