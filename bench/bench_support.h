// What the benchmarks of bootsim share: the clock and the median of a series, their command line
// ([boot.elf] [runs]), the image loaded, timed series of runs (one alone, or several interleaved
// round by round), a boot that must pass, and the directory of a benchmark's own output files.
#pragma once

#include <sys/stat.h>
#include <sys/vfs.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <functional>
#include <optional>
#include <string>
#include <utility>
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

// The median wall time of each call in `each`, timed in `runs` rounds that make every call once,
// in order, after `warmUps` untimed rounds: each series sees the same moments of the machine's
// load. Empty as soon as a call returns false.
inline std::vector<double> timeInterleaved(int runs, const std::vector<std::function<bool()>> &each,
                                           int warmUps = 1) {
    for (int i = 0; i < warmUps; ++i)
        for (const std::function<bool()> &run : each)
            if (!run())
                return {};
    std::vector<std::vector<double>> times(each.size());
    for (int i = 0; i < runs; ++i)
        for (size_t k = 0; k < each.size(); ++k) {
            const auto start = Clock::now();
            if (!each[k]())
                return {};
            times[k].push_back(seconds(Clock::now() - start));
        }
    std::vector<double> medians;
    for (const std::vector<double> &t : times)
        medians.push_back(median(t));
    return medians;
}

// The directory a benchmark writes its files into: `name` under the build folder's bench-out
// (created when missing), on the disk the build lies on and not in whatever the system's
// temporary directory is. nullopt once "tool: why" is on standard error.
inline std::optional<std::string> outputDir(const char *tool, const std::string &name) {
    const std::string dir = std::string(BENCH_OUT_DIR) + "/" + name;
    for (const std::string &d : {std::string(BENCH_OUT_DIR), dir})
        if (::mkdir(d.c_str(), 0777) != 0 && errno != EEXIST) {
            std::fprintf(stderr, "%s: cannot create %s: %s\n", tool, d.c_str(),
                         std::strerror(errno));
            return std::nullopt;
        }
    return dir;
}

// The kind of filesystem path lies on, for the report: "ext2/3/4", "tmpfs" and so on.
inline std::string filesystemOf(const std::string &path) {
    struct statfs fs;
    if (::statfs(path.c_str(), &fs) != 0)
        return std::string("unknown filesystem: ") + std::strerror(errno);
    constexpr std::pair<unsigned long, const char *> KINDS[] = {{0xEF53, "ext2/3/4"},
                                                                {0x01021994, "tmpfs"},
                                                                {0x58465342, "xfs"},
                                                                {0x9123683E, "btrfs"},
                                                                {0x794C7630, "overlay"}};
    for (const auto &[magic, name] : KINDS)
        if (static_cast<unsigned long>(fs.f_type) == magic)
            return name;
    char other[32];
    std::snprintf(other, sizeof other, "filesystem 0x%lX", static_cast<unsigned long>(fs.f_type));
    return other;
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
