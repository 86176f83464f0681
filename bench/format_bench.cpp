// Throughput of the firmware's format engine (fw::snprintf) against the C library's snprintf on
// the same formats and arguments, both optimised and without sanitizers. Prints Google
// Benchmark's table, then one line per format with the throughput ratio.

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "console.h"

namespace {

constexpr size_t BUF_SIZE = 256;

using FormatFn = int (*)(char *buf, const char *format);

struct FormatCase {
    const char *name;
    const char *format;
    FormatFn engine;
    FormatFn libc;
};

// The format reaches both functions through a pointer the compiler cannot see through, so that
// neither call is folded into a copy of a constant string.
const char *opaque(const char *format) {
    benchmark::DoNotOptimize(format);
    return format;
}

// Each case runs the same format with the same arguments through both functions.
#define FORMAT_CASE(id, fmt, ...)                                                                  \
    int engine_##id(char *buf, const char *format) {                                               \
        return fw::snprintf(buf, BUF_SIZE, opaque(format) __VA_OPT__(, ) __VA_ARGS__);             \
    }                                                                                              \
    int libc_##id(char *buf, const char *format) {                                                 \
        return std::snprintf(buf, BUF_SIZE, opaque(format) __VA_OPT__(, ) __VA_ARGS__);            \
    }                                                                                              \
    const char *const FORMAT_##id = fmt;

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
#pragma GCC diagnostic ignored "-Wformat-security"
FORMAT_CASE(short_text, "asserted DI reset\n")
FORMAT_CASE(small_d, "%d", 42)
FORMAT_CASE(large_d, "%d %d", 2147483647, -2147483647 - 1)
FORMAT_CASE(hex08, "%08x", 0x0d8001b0u)
FORMAT_CASE(s_width, "[%12s] [%-12s]", "udelay", "getSysClk")
FORMAT_CASE(mixed, "rev %d.%d clk %3d MHz ACR 0x%08x=%-10s %c %5d|%#x\n", 2, 1, 243, 0x07ffffcfu,
            "blocks", 'R', -1944, 0x1b4u)
#pragma GCC diagnostic pop

#define CASE_ROW(id)                                                                               \
    { #id, FORMAT_##id, engine_##id, libc_##id }

const FormatCase CASES[] = {
    CASE_ROW(short_text), CASE_ROW(small_d), CASE_ROW(large_d),
    CASE_ROW(hex08),      CASE_ROW(s_width), CASE_ROW(mixed),
};

void runFormat(benchmark::State &state, FormatFn fn, const char *format) {
    char buf[BUF_SIZE];
    int64_t chars = 0;
    for (auto _ : state) {
        int n = fn(buf, format);
        benchmark::DoNotOptimize(n);
        benchmark::ClobberMemory();
        chars += n;
    }
    state.SetItemsProcessed(state.iterations());
    state.SetBytesProcessed(chars);
}

// What the library's context says of its own build when it was compiled without NDEBUG, as the
// distribution's package is: its checks run, outside the loops that are timed (those are inline,
// built here), so the line is put right rather than left to say the timings may be off.
constexpr const char *LIBRARY_DEBUG_LINE =
    "***WARNING*** Library was built as DEBUG. Timings may be affected.";
constexpr const char *LIBRARY_BUILD_NOTE =
    "benchmark library built without NDEBUG (its checks on, outside the timed loops); the timed "
    "code built here as "
#ifdef NDEBUG
    "Release";
#else
    "a debug build: timings are of unoptimized code";
#endif

// Keeps the console table and remembers the time per call of every benchmark for the ratio
// table: the median over the repetitions when there are several, else the single run.
class RatioReporter : public benchmark::ConsoleReporter {
  public:
    RatioReporter() : ConsoleReporter(isatty(STDOUT_FILENO) ? OO_ColorTabular : OO_Tabular) {}
    // The console's context, with the note on the builds in place of the library's line.
    bool ReportContext(const Context &context) override {
        name_field_width_ = context.name_field_width;
        printed_header_ = false;
        prev_counters_.clear();
        std::ostringstream basic;
        PrintBasicContext(&basic, context);
        std::istringstream lines(basic.str());
        for (std::string line; std::getline(lines, line);)
            GetErrorStream() << (line == LIBRARY_DEBUG_LINE ? LIBRARY_BUILD_NOTE : line) << "\n";
        return true;
    }
    void ReportRuns(const std::vector<Run> &runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run &run : runs) {
            if (run.error_occurred)
                continue;
            const std::string name = run.run_name.str();
            if (run.run_type == Run::RT_Aggregate && run.aggregate_name == "median") {
                nsPerCall[name] = run.GetAdjustedRealTime();
                fromMedian.insert(name);
            } else if (run.run_type == Run::RT_Iteration && !fromMedian.count(name)) {
                nsPerCall[name] = run.GetAdjustedRealTime();
            }
        }
    }
    std::map<std::string, double> nsPerCall;
    std::set<std::string> fromMedian;
};

bool sameOutput(const FormatCase &c) {
    char a[BUF_SIZE];
    char b[BUF_SIZE];
    std::memset(a, 0x55, sizeof a);
    std::memset(b, 0x55, sizeof b);
    int na = c.engine(a, c.format);
    int nb = c.libc(b, c.format);
    if (na == nb && std::memcmp(a, b, static_cast<size_t>(na) + 1) == 0)
        return true;
    std::fprintf(stderr, "bench_format: %s differs: engine %d \"%s\", C library %d \"%s\"\n",
                 c.name, na, a, nb, b);
    return false;
}

} // namespace

int main(int argc, char **argv) {
    // Timing two functions that print different text would compare nothing.
    bool same = true;
    for (const FormatCase &c : CASES)
        same = sameOutput(c) && same;
    if (!same)
        return 1;

    for (const FormatCase &c : CASES) {
        benchmark::RegisterBenchmark((std::string("format/") + c.name + "/engine").c_str(),
                                     runFormat, c.engine, c.format);
        benchmark::RegisterBenchmark((std::string("format/") + c.name + "/libc").c_str(), runFormat,
                                     c.libc, c.format);
    }
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();

    std::printf("\nFormat engine against the C library's snprintf (ratio > 1: engine faster)\n");
    std::printf("%-12s %12s %12s %14s %8s\n", "format", "engine ns", "libc ns", "engine Mchar/s",
                "ratio");
    for (const FormatCase &c : CASES) {
        auto e = reporter.nsPerCall.find(std::string("format/") + c.name + "/engine");
        auto l = reporter.nsPerCall.find(std::string("format/") + c.name + "/libc");
        if (e == reporter.nsPerCall.end() || l == reporter.nsPerCall.end())
            continue;
        char buf[BUF_SIZE];
        double chars = c.engine(buf, c.format);
        std::printf("%-12s %12.1f %12.1f %14.1f %8.2f\n", c.name, e->second, l->second,
                    chars / e->second * 1e3, l->second / e->second);
    }
    return 0;
}
