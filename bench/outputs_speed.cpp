// Cost of the run's outputs that follow calls: wall time of a whole boot with each of the
// timeline, the profile (call tracking, folded stacks) and the dump written to a file, and with
// all three, against a plain boot, from setting up the run to closing the files. The files go to
// the benchmark's own directory on the build's disk, where a small file costs what the
// filesystem makes it cost. Each is timed with idle polling passes counted (the default) and with
// every pass emulated (where the per-instruction cost of tracking shows), every series of a
// column in the same rounds, interleaved. Each output is also timed written to a stream that
// counts its bytes and keeps none: the output's own cost, apart from what the filesystem makes
// its file cost (on a loaded disk, cutting the last round's file to nothing can take
// milliseconds).
//
//   bench_outputs_speed [boot.elf] [runs]

#include <cstdio>
#include <functional>
#include <memory>
#include <ostream>
#include <streambuf>
#include <string>
#include <vector>

#include "bench_support.h"
#include "outputs/output_file.h"
#include "outputs/profile.h"
#include "outputs/timeline.h"
#include "outputs/vcd.h"

namespace {

constexpr char TOOL[] = "bench_outputs_speed";
constexpr double EACH_GOAL = 1.15; // each output alone, against a plain boot
constexpr int DEFAULT_RUNS = 21;

enum Output : unsigned { TIMELINE = 1, PROFILE = 2, VCD = 4 };

// A stream buffer that counts the bytes put into it and keeps none.
class CountingBuffer final : public std::streambuf {
  public:
    uint64_t bytes() const { return bytes_ + static_cast<uint64_t>(pptr() - pbase()); }

  protected:
    int_type overflow(int_type c) override {
        bytes_ += static_cast<uint64_t>(pptr() - pbase());
        setp(data_, data_ + sizeof data_);
        if (!traits_type::eq_int_type(c, traits_type::eof())) {
            *pptr() = traits_type::to_char_type(c);
            pbump(1);
        }
        return traits_type::not_eof(c);
    }
    std::streamsize xsputn(const char *, std::streamsize n) override {
        bytes_ += static_cast<uint64_t>(n);
        return n;
    }

  private:
    uint64_t bytes_ = 0;
    char data_[4096];
};

// One boot with the outputs of the mask written into dir (toFiles) or to counting streams, from
// setting up the run to closing the files; false when the run or a file failed, or when an
// output wrote nothing.
bool boot(const sim::ElfImage &image, unsigned outputs, bool skipIdle, const std::string &dir,
          bool toFiles) {
    sim::SimConfig config;
    config.skipIdlePolls = skipIdle;
    sim::OutputFiles files;
    CountingBuffer counted[3];
    std::ostream streams[3] = {std::ostream(&counted[0]), std::ostream(&counted[1]),
                               std::ostream(&counted[2])};
    const auto stream = [&](int k, const char *what, const char *name) -> std::ostream & {
        return toFiles ? files.open(what, dir + "/" + name).stream() : streams[k];
    };
    std::unique_ptr<sim::Timeline> timeline;
    std::unique_ptr<sim::Profile> profile;
    std::unique_ptr<sim::VcdWriter> vcd;
    if (outputs & TIMELINE) {
        timeline = std::make_unique<sim::Timeline>(stream(0, "the timeline", "boot.json"), "bench");
        config.observers.push_back(timeline.get());
    }
    if (outputs & PROFILE) {
        profile = std::make_unique<sim::Profile>(&stream(1, "the profile", "boot.folded"));
        config.observers.push_back(profile.get());
    }
    if (outputs & VCD) {
        vcd = std::make_unique<sim::VcdWriter>(stream(2, "the dump", "boot.vcd"),
                                               sim::defaultVcdSignals());
        config.observers.push_back(vcd.get());
    }
    const bool passed = bench::boot(TOOL, image, config);
    for (std::ostream &s : streams)
        s.flush();
    if (!toFiles)
        for (unsigned k = 0; k < 3; ++k)
            if ((outputs & (1u << k)) && counted[k].bytes() == 0) {
                std::fprintf(stderr, "%s: output %u wrote nothing\n", TOOL, k);
                return false;
            }
    const std::vector<std::string> failed = files.close();
    if (!failed.empty())
        std::fprintf(stderr, "%s: %s\n", TOOL, failed.front().c_str());
    return passed && failed.empty();
}

struct Row {
    const char *name;
    unsigned outputs;
    bool goal; // held against EACH_GOAL
};
const Row ROWS[] = {
    {"plain boot", 0, false},
    {"--timeline", TIMELINE, true},
    {"--profile", PROFILE, true},
    {"--vcd", VCD, true},
    {"--timeline, --profile and --vcd", TIMELINE | PROFILE | VCD, false},
};
constexpr size_t ROW_COUNT = sizeof ROWS / sizeof ROWS[0];

} // namespace

int main(int argc, char **argv) {
    const std::optional<bench::Setup> setup = bench::setUp(TOOL, argc, argv, DEFAULT_RUNS);
    if (!setup)
        return 1;
    const sim::ElfImage &image = setup->image;
    const int runs = setup->runs;
    const std::optional<std::string> dir = bench::outputDir(TOOL, "outputs_speed");
    if (!dir)
        return 1;

    // [0]: idle passes counted, [1]: emulated; the rows with files, then the rows with outputs
    // (all but the plain boot) to counting streams.
    std::vector<double> ms[2];
    for (int emulated = 0; emulated < 2; ++emulated) {
        std::vector<std::function<bool()>> each;
        for (bool toFiles : {true, false})
            for (const Row &row : ROWS)
                if (toFiles || row.outputs != 0)
                    each.push_back([&, emulated, toFiles] {
                        return boot(image, row.outputs, !emulated, *dir, toFiles);
                    });
        const std::vector<double> t = bench::timeInterleaved(runs, each);
        if (t.empty())
            return 1;
        for (double s : t)
            ms[emulated].push_back(s * 1e3);
    }

    bool met = true;
    std::printf("Cost of the outputs, median wall time of %d rounds of the default chip's boot "
                "(files written and closed), interleaved; files in %s (%s)\n",
                runs, dir->c_str(), bench::filesystemOf(*dir).c_str());
    std::printf("%-34s %12s %8s %8s %14s %8s\n", "", "counted ms", "ratio", "goal", "emulated ms",
                "ratio");
    for (size_t i = 0; i < ROW_COUNT; ++i) {
        const double counted = ms[0][i] / ms[0][0];
        char goal[16] = "";
        if (ROWS[i].goal) {
            std::snprintf(goal, sizeof goal, "<=%.2fx", EACH_GOAL);
            met = met && counted <= EACH_GOAL;
        }
        std::printf("%-34s %12.3f %7.2fx %8s %14.3f %7.2fx\n", ROWS[i].name, ms[0][i], counted,
                    goal, ms[1][i], ms[1][i] / ms[1][0]);
    }
    std::printf("counted: idle polling passes counted (the default); emulated: --no-idle-skip\n");
    std::printf("goal for a default boot: each of --timeline, --profile and --vcd <= %.2fx a plain "
                "boot: %s\n",
                EACH_GOAL, met ? "met" : "missed");
    std::printf("\nThe same outputs to streams that count their bytes and keep none (the outputs' "
                "own cost, without the filesystem's), in the same rounds\n");
    std::printf("%-34s %12s %8s %14s %8s\n", "", "counted ms", "ratio", "emulated ms", "ratio");
    for (size_t i = 1; i < ROW_COUNT; ++i) {
        const size_t k = ROW_COUNT + i - 1;
        std::printf("%-34s %12.3f %7.2fx %14.3f %7.2fx\n", ROWS[i].name, ms[0][k],
                    ms[0][k] / ms[0][0], ms[1][k], ms[1][k] / ms[1][0]);
    }
    return 0;
}
