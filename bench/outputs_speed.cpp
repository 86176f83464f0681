// Cost of the run's outputs that follow calls: wall time of a whole boot with the profile alone
// (call tracking, folded stacks to a file), and with the timeline, the profile and the dump all
// written to files, against a plain boot. Each is timed with idle polling passes counted (the
// default) and with every pass emulated (where the per-instruction cost of tracking shows).
//
//   bench_outputs_speed [boot.elf] [runs]

#include <unistd.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "bench_support.h"
#include "outputs/output_file.h"
#include "outputs/profile.h"
#include "outputs/timeline.h"
#include "outputs/vcd.h"

namespace {

constexpr char TOOL[] = "bench_outputs_speed";
constexpr double PROFILE_GOAL = 2.0;
constexpr double ALL_GOAL = 3.0;
constexpr int DEFAULT_RUNS = 21;

enum class Outputs { None, Profile, All };

// One boot with the outputs written into dir, from setting up the run to closing the files;
// false when the run or a file failed.
bool boot(const sim::ElfImage &image, Outputs outputs, bool skipIdle, const std::string &dir) {
    sim::SimConfig config;
    config.skipIdlePolls = skipIdle;
    sim::OutputFiles files;
    std::unique_ptr<sim::Profile> profile;
    std::unique_ptr<sim::Timeline> timeline;
    std::unique_ptr<sim::VcdWriter> vcd;
    if (outputs != Outputs::None) {
        profile = std::make_unique<sim::Profile>(
            &files.open("the profile", dir + "/boot.folded").stream());
        config.observers.push_back(profile.get());
    }
    if (outputs == Outputs::All) {
        timeline = std::make_unique<sim::Timeline>(
            files.open("the timeline", dir + "/boot.json").stream(), "bench");
        vcd = std::make_unique<sim::VcdWriter>(files.open("the dump", dir + "/boot.vcd").stream(),
                                               sim::defaultVcdSignals());
        config.observers.push_back(timeline.get());
        config.observers.push_back(vcd.get());
    }
    const bool passed = bench::boot(TOOL, image, config);
    const std::vector<std::string> failed = files.close();
    if (!failed.empty())
        std::fprintf(stderr, "%s: %s\n", TOOL, failed.front().c_str());
    return passed && failed.empty();
}

struct Row {
    const char *name;
    Outputs outputs;
};
const Row ROWS[] = {
    {"plain boot", Outputs::None},
    {"--profile", Outputs::Profile},
    {"--timeline, --profile and --vcd", Outputs::All},
};

} // namespace

int main(int argc, char **argv) {
    const std::optional<bench::Setup> setup = bench::setUp(TOOL, argc, argv, DEFAULT_RUNS);
    if (!setup)
        return 1;
    const sim::ElfImage &image = setup->image;
    const int runs = setup->runs;
    char dirTemplate[] = "/tmp/bench_outputs_XXXXXX";
    if (!mkdtemp(dirTemplate)) {
        std::perror("bench_outputs_speed: mkdtemp");
        return 1;
    }
    const std::string dir = dirTemplate;

    bool ok = true;
    bool met = true;
    std::printf("Cost of the outputs, median wall time of %d boots of the default chip (files "
                "written and closed)\n",
                runs);
    std::printf("%-34s %14s %8s %14s %8s\n", "", "counted ms", "ratio", "emulated ms", "ratio");
    double plain[2] = {0, 0};
    for (const Row &row : ROWS) {
        double ms[2];
        for (int skip = 0; skip < 2; ++skip) {
            // Each series after a warm-up run, so that the first row does not pay for it.
            const double t = bench::timeRuns(
                runs, [&] { return boot(image, row.outputs, skip == 0, dir); }, 1);
            ok = t >= 0;
            if (!ok)
                break;
            ms[skip] = t * 1e3;
            if (row.outputs == Outputs::None)
                plain[skip] = ms[skip];
        }
        if (!ok)
            break;
        std::printf("%-34s %14.3f %7.2fx %14.3f %7.2fx\n", row.name, ms[0], ms[0] / plain[0], ms[1],
                    ms[1] / plain[1]);
        const double goal = row.outputs == Outputs::Profile ? PROFILE_GOAL
                            : row.outputs == Outputs::All   ? ALL_GOAL
                                                            : 0;
        if (goal != 0)
            met = met && ms[0] / plain[0] <= goal;
    }
    for (const char *name : {"boot.folded", "boot.json", "boot.vcd"})
        unlink((dir + "/" + name).c_str());
    rmdir(dir.c_str());
    if (!ok)
        return 1;
    std::printf("counted: idle polling passes counted (the default); emulated: --no-idle-skip\n");
    std::printf("goals for a default boot: --profile <= %.1fx, all three <= %.1fx a plain boot: "
                "%s\n",
                PROFILE_GOAL, ALL_GOAL, met ? "met" : "missed");
    return 0;
}
