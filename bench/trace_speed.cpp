// Cost of the bus trace against the cost of its bytes: a boot with the trace written to a file
// (text, then JSON Lines) as bootsim writes it, against a plain boot, and one write(2) of as
// many bytes into a new file of the same directory (created, written, closed). What the trace
// adds over the plain boot is set against that one write, and spread over its lines. All timed
// in the same rounds, interleaved; the files go to the benchmark's own directory on the build's
// disk.
//
//   bench_trace_speed [boot.elf] [runs]
//
// Exit status 1 when a run or a write fails; the goal is printed, not enforced.

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "bench_support.h"
#include "outputs/output_file.h"
#include "outputs/trace_writer.h"

namespace {

constexpr char TOOL[] = "bench_trace_speed";
constexpr double BYTES_GOAL = 2.0; // what the trace adds, at most this many times one write
constexpr int DEFAULT_RUNS = 15;

struct Format {
    const char *name;
    sim::TraceFormat format;
    const char *file;
};
const Format FORMATS[] = {
    {"text", sim::TraceFormat::Text, "boot.trace"},
    {"JSON Lines", sim::TraceFormat::Jsonl, "boot.jsonl"},
};

// A boot with the trace written to path as bootsim writes it; false once the reason is on
// standard error.
bool tracedBoot(const sim::ElfImage &image, sim::TraceFormat format, const std::string &path) {
    sim::OutputFiles files;
    sim::SimConfig config;
    bool passed;
    {
        sim::TraceWriter writer(files.open("the trace", path).stream(), format, false);
        writer.attach(config);
        passed = bench::boot(TOOL, image, config);
    }
    const std::vector<std::string> failed = files.close();
    if (!failed.empty())
        std::fprintf(stderr, "%s: %s\n", TOOL, failed.front().c_str());
    return passed && failed.empty();
}

// Removes the file at path, if there is one; false once the reason is on standard error.
bool removeFile(const std::string &path) {
    if (::unlink(path.c_str()) == 0 || errno == ENOENT)
        return true;
    std::fprintf(stderr, "%s: cannot remove %s: %s\n", TOOL, path.c_str(), std::strerror(errno));
    return false;
}

// A traced boot into a new file at path (the last round's file is removed first, untimed):
// the seconds it took, or a negative number once the reason is on standard error.
double tracedBootIntoNewFile(const sim::ElfImage &image, sim::TraceFormat format,
                             const std::string &path) {
    if (!removeFile(path))
        return -1;
    const auto start = bench::Clock::now();
    const bool ok = tracedBoot(image, format, path);
    const double t = bench::seconds(bench::Clock::now() - start);
    return ok ? t : -1;
}

// One write(2) of bytes into a new file at path (a file of the same name is removed first,
// untimed); returns the seconds from the open to the close, or a negative number once the
// reason is on standard error.
double oneWrite(const std::string &bytes, const std::string &path) {
    if (!removeFile(path))
        return -1;
    const auto start = bench::Clock::now();
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    const ssize_t n = fd < 0 ? -1 : ::write(fd, bytes.data(), bytes.size());
    const bool ok = n == static_cast<ssize_t>(bytes.size()) && ::close(fd) == 0;
    const double t = bench::seconds(bench::Clock::now() - start);
    if (!ok) {
        std::fprintf(stderr, "%s: writing %zu bytes to %s failed: %s\n", TOOL, bytes.size(),
                     path.c_str(), n >= 0 ? "a short write" : std::strerror(errno));
        return -1;
    }
    return t;
}

} // namespace

int main(int argc, char **argv) {
    const std::optional<bench::Setup> setup = bench::setUp(TOOL, argc, argv, DEFAULT_RUNS);
    if (!setup)
        return 1;
    const sim::ElfImage &image = setup->image;
    const std::optional<std::string> dir = bench::outputDir(TOOL, "trace_speed");
    if (!dir)
        return 1;

    // One traced boot of each format first, for the size of the file and its lines.
    struct Sized {
        std::string path;
        std::string bytes; // as many bytes as the trace has, for the one write
        size_t lines;
    };
    std::vector<Sized> sized;
    for (const Format &f : FORMATS) {
        const std::string path = *dir + "/" + f.file;
        if (!tracedBoot(image, f.format, path))
            return 1;
        std::ifstream in(path, std::ios::binary);
        const std::string text((std::istreambuf_iterator<char>(in)),
                               std::istreambuf_iterator<char>());
        sized.push_back(Sized{path, std::string(text.size(), 'x'),
                              static_cast<size_t>(std::count(text.begin(), text.end(), '\n'))});
    }

    // Each round: the plain boot, then for each format its traced boot into a new file, its one
    // write, and its traced boot over the last round's file (which the filesystem frees first).
    std::vector<std::function<bool()>> each = {[&] { return bench::boot(TOOL, image); }};
    std::vector<std::vector<double>> writes(std::size(FORMATS)), traces(std::size(FORMATS));
    for (size_t k = 0; k < std::size(FORMATS); ++k) {
        // Timed by itself, as the one write is.
        each.push_back([&, k] {
            const double t = tracedBootIntoNewFile(image, FORMATS[k].format, sized[k].path);
            traces[k].push_back(t);
            return t >= 0;
        });
        // Timed by itself, without the removal of the last round's file.
        each.push_back([&, k] {
            const double t = oneWrite(sized[k].bytes, *dir + "/one-write." + FORMATS[k].file);
            writes[k].push_back(t);
            return t >= 0;
        });
        each.push_back([&, k] { return tracedBoot(image, FORMATS[k].format, sized[k].path); });
    }
    const std::vector<double> t = bench::timeInterleaved(setup->runs, each);
    if (t.empty())
        return 1;

    const double plain = t[0];
    bool met = true;
    std::printf("Cost of the trace, median of %d rounds of the default chip's boot, interleaved; "
                "files in %s (%s)\n",
                setup->runs, dir->c_str(), bench::filesystemOf(*dir).c_str());
    std::printf("%-12s %10s %10s %10s %10s %12s %10s %8s\n", "", "bytes", "lines", "boot ms",
                "adds ms", "1 write ms", "x write", "ns/line");
    std::printf("%-12s %10s %10s %10.3f\n", "plain boot", "", "", plain * 1e3);
    std::vector<double> over;
    for (size_t k = 0; k < std::size(FORMATS); ++k) {
        // The traced boot's and the write's own medians: their rounds' entries also counted the
        // removals.
        const double traced =
            bench::median(std::vector<double>(traces[k].end() - setup->runs, traces[k].end()));
        const double write =
            bench::median(std::vector<double>(writes[k].end() - setup->runs, writes[k].end()));
        over.push_back(t[3 + 3 * k]);
        const double adds = traced - plain;
        const double ratio = adds / write;
        met = met && ratio <= BYTES_GOAL;
        std::printf("%-12s %10zu %10zu %10.3f %10.3f %12.3f %9.2fx %8.1f\n", FORMATS[k].name,
                    sized[k].bytes.size(), sized[k].lines, traced * 1e3, adds * 1e3, write * 1e3,
                    ratio, adds * 1e9 / static_cast<double>(sized[k].lines));
    }
    std::printf("adds: the traced boot into a new file less the plain one; 1 write: one write(2) "
                "of as many bytes into a new file there\n");
    for (size_t k = 0; k < std::size(FORMATS); ++k)
        std::printf("%s over the last round's file: %.3f ms (a file written over is cut before "
                    "the run's first bytes, and the filesystem frees its blocks)\n",
                    FORMATS[k].name, over[k] * 1e3);
    std::printf("goal: the trace adds at most %.1f times the one write, in each format: %s\n",
                BYTES_GOAL, met ? "met" : "missed");
    return 0;
}
