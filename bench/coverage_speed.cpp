// Cost of source coverage: wall time of a whole boot run with --coverage (reading the image's
// line table, the run with an observer of every instruction, writing the tracefile of the source
// tree's files to a file, as bootsim does) against a plain boot run, and against a run as bootsim
// makes every run (with the machine state kept for a failure, which follows calls), in the same
// rounds, interleaved.
//
//   bench_coverage_speed [boot.elf] [runs]

#include <cstdio>
#include <exception>
#include <fstream>
#include <string>
#include <vector>

#include "bench_support.h"
#include "outputs/coverage.h"
#include "outputs/failure_state.h"

namespace {

constexpr char TOOL[] = "bench_coverage_speed";
constexpr double COVERAGE_GOAL = 2.0; // at most this many times a plain boot's wall time
constexpr int DEFAULT_RUNS = 15;

} // namespace

int main(int argc, char **argv) {
    const std::optional<bench::Setup> setup = bench::setUp(TOOL, argc, argv, DEFAULT_RUNS);
    if (!setup)
        return 1;
    const sim::ElfImage &image = setup->image;
    const std::string &path = setup->path;
    const int runs = setup->runs;
    const std::optional<std::string> dir = bench::outputDir(TOOL, "coverage_speed");
    if (!dir)
        return 1;
    const std::string tracefilePath = *dir + "/boot.info";
    try {
        sim::Coverage probe(path, BENCH_SOURCE_DIR);
    } catch (const std::exception &e) {
        std::fprintf(stderr, "%s: %s\n", TOOL, e.what());
        return 1;
    }

    uint64_t cycles = 0;
    const auto boot = [&](std::vector<sim::RunObserver *> observers) {
        sim::SimConfig c;
        c.observers = std::move(observers);
        sim::RunResult r;
        const bool passed = bench::boot(TOOL, image, c, &r);
        cycles = r.cycles;
        return passed;
    };
    size_t tracefile = 0;
    const std::vector<double> t =
        bench::timeInterleaved(runs, {[&] { return boot({}); },
                                      [&] {
                                          sim::FailureState state(image);
                                          return boot({&state});
                                      },
                                      [&] {
                                          sim::FailureState state(image);
                                          sim::Coverage coverage(path, BENCH_SOURCE_DIR);
                                          if (!boot({&state, &coverage}))
                                              return false;
                                          std::ofstream out(tracefilePath, std::ios::binary);
                                          coverage.write(out, "boot");
                                          tracefile = static_cast<size_t>(out.tellp());
                                          out.close();
                                          if (out && tracefile != 0)
                                              return true;
                                          std::fprintf(stderr, "%s: no tracefile written to %s\n",
                                                       TOOL, tracefilePath.c_str());
                                          return false;
                                      }});
    if (t.empty())
        return 1;
    const double plain = t[0], usual = t[1], covered = t[2];

    const double ratio = covered / plain;
    std::printf("Coverage speed, median of %d rounds of a boot of %llu cycles (the default chip), "
                "interleaved\n",
                runs, static_cast<unsigned long long>(cycles));
    std::printf("%-52s %10s %8s\n", "", "wall ms", "x plain");
    std::printf("%-52s %10.3f %8.2f\n", "plain boot (no outputs)", plain * 1e3, 1.0);
    std::printf("%-52s %10.3f %8.2f\n", "as bootsim runs it (machine state for a failure)",
                usual * 1e3, usual / plain);
    std::printf("%-52s %10.3f %8.2f\n", "with --coverage (line table, run, tracefile)",
                covered * 1e3, ratio);
    std::printf("tracefile: %zu bytes, %s (%s)\n", tracefile, tracefilePath.c_str(),
                bench::filesystemOf(*dir).c_str());
    std::printf("coverage takes %.2f times a plain boot's wall time (goal <= %.2f: %s)\n", ratio,
                COVERAGE_GOAL, ratio <= COVERAGE_GOAL ? "met" : "missed");
    return 0;
}
