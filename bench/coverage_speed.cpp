// Cost of source coverage: wall time of a whole boot run with --coverage (reading the image's
// line table, the run with an observer of every instruction, writing the tracefile) against a
// plain boot run, and against a run as bootsim makes every run (with the machine state kept for
// a failure, which follows calls).
//
//   bench_coverage_speed [boot.elf] [runs]

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "coverage.h"
#include "elf_image.h"
#include "failure_state.h"
#include "simulator.h"

namespace {

constexpr double COVERAGE_GOAL = 2.0; // at most this many times a plain boot's wall time
constexpr int DEFAULT_RUNS = 15;

using Clock = std::chrono::steady_clock;

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// The median wall time of `runs` boots, each set up by `run` (false: the boot failed).
double timeBoots(int runs, const std::function<bool()> &run) {
    std::vector<double> times;
    for (int i = 0; i < runs; ++i) {
        const auto start = Clock::now();
        if (!run())
            return -1;
        times.push_back(std::chrono::duration<double>(Clock::now() - start).count());
    }
    return median(times);
}

} // namespace

int main(int argc, char **argv) {
    const std::string path = argc > 1 ? argv[1] : BOOT_ELF;
    const int runs = argc > 2 ? std::max(1, std::atoi(argv[2])) : DEFAULT_RUNS;
    sim::ElfImage image;
    try {
        image = sim::loadElfImage(path);
        sim::Coverage probe(path, "");
    } catch (const std::exception &e) {
        std::fprintf(stderr, "bench_coverage_speed: %s\n", e.what());
        return 1;
    }

    uint64_t cycles = 0;
    const auto boot = [&](std::vector<sim::RunObserver *> observers) {
        sim::SimConfig c;
        c.observers = std::move(observers);
        sim::Simulator simulator(image, c);
        sim::RunResult r = simulator.boot();
        cycles = r.cycles;
        if (!r.passed())
            std::fprintf(stderr, "bench_coverage_speed: the boot run failed: %s\n",
                         r.verdict.text.c_str());
        return r.passed();
    };
    const double plain = timeBoots(runs, [&] { return boot({}); });
    const double usual = timeBoots(runs, [&] {
        sim::FailureState state(image);
        return boot({&state});
    });
    size_t tracefile = 0;
    const double covered = timeBoots(runs, [&] {
        sim::FailureState state(image);
        sim::Coverage coverage(path, "");
        if (!boot({&state, &coverage}))
            return false;
        std::ostringstream out;
        coverage.write(out, "boot");
        tracefile = out.str().size();
        return true;
    });
    if (plain < 0 || usual < 0 || covered < 0)
        return 1;

    const double ratio = covered / plain;
    std::printf("Coverage speed, median of %d boots of %llu cycles (the default chip)\n", runs,
                static_cast<unsigned long long>(cycles));
    std::printf("%-52s %10s %8s\n", "", "wall ms", "x plain");
    std::printf("%-52s %10.3f %8.2f\n", "plain boot (no outputs)", plain * 1e3, 1.0);
    std::printf("%-52s %10.3f %8.2f\n", "as bootsim runs it (machine state for a failure)",
                usual * 1e3, usual / plain);
    std::printf("%-52s %10.3f %8.2f\n", "with --coverage (line table, run, tracefile)",
                covered * 1e3, ratio);
    std::printf("tracefile: %zu bytes\n", tracefile);
    std::printf("coverage takes %.2f times a plain boot's wall time (goal <= %.2f: %s)\n", ratio,
                COVERAGE_GOAL, ratio <= COVERAGE_GOAL ? "met" : "missed");
    return 0;
}
