// What the benchmarks of bootsim share: the clock and the median of a series, their command line
// ([boot.elf] [runs]), the image loaded, a timed series of runs, and a boot that must pass.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/simulator.h"
#include "image/elf.h"

namespace bench {

using Clock = std::chrono::steady_clock;

inline double seconds(Clock::duration d) {
    return std::chrono::duration<double>(d).count();
}

inline double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// What the command line asks for: the image argv[1] names (the build's boot.elf without it),
// loaded, and the runs argv[2] asks for.
struct Setup {
    std::string path;
    sim::ElfImage image;
    int runs;
};

// nullopt once "tool: why" is on standard error.
inline std::optional<Setup> setUp(const char *tool, int argc, char **argv, int defaultRuns) {
    Setup s{argc > 1 ? argv[1] : BOOT_ELF,
            {},
            argc > 2 ? std::max(1, std::atoi(argv[2])) : defaultRuns};
    try {
        s.image = sim::loadElfImage(s.path);
    } catch (const std::exception &e) {
        std::fprintf(stderr, "%s: %s\n", tool, e.what());
        return std::nullopt;
    }
    return s;
}

// The median wall time of `runs` calls of run, after `warmUps` untimed ones; negative as soon as
// a call returns false.
inline double timeRuns(int runs, const std::function<bool()> &run, int warmUps = 0) {
    for (int i = 0; i < warmUps; ++i)
        if (!run())
            return -1;
    std::vector<double> times;
    for (int i = 0; i < runs; ++i) {
        const auto start = Clock::now();
        if (!run())
            return -1;
        times.push_back(seconds(Clock::now() - start));
    }
    return median(times);
}

// A boot of the image from reset to its verdict; false once "tool: the boot failed: VERDICT" is
// on standard error. result, when given, receives the run's result.
inline bool boot(const char *tool, const sim::ElfImage &image, const sim::SimConfig &config = {},
                 sim::RunResult *result = nullptr) {
    sim::RunResult r = sim::Simulator(image, config).boot();
    if (!r.passed())
        std::fprintf(stderr, "%s: the boot failed: %s\n", tool, r.verdict.text.c_str());
    const bool passed = r.passed();
    if (result)
        *result = std::move(r);
    return passed;
}

} // namespace bench
