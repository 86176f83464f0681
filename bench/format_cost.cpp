// Instructions of one snprintf call of the image on the emulated core, from its first instruction
// to its return, as `bootsim call IMAGE snprintf buf:256 256 str:FORMAT ARG...` counts them (one
// cycle an instruction): the call is made through the same Simulator::callWith, and the text it
// wrote is checked. The figures include snprintf's own entry and exit (the empty format's figure,
// shown for reference). Plain text's cost a character is the difference between its two lines
// over the difference in their lengths, so that the entry, the exit and the steps into and out
// of a run of text drop out.
//
//   bench_format_cost [boot.elf]
//
// Each line is printed beside its goal: at most 18 instructions a character of plain text, at
// most 135 for a "%c", and for every other line no more than the engine took before its literal
// path was reworked. Exit status 1 when a call does not return or writes other text; the goals
// themselves are printed, not enforced.

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "bench_support.h"

namespace {

constexpr uint32_t BUF_SIZE = 256;
constexpr double PLAIN_CHAR_GOAL = 18;

enum class Goal {
    PerChar, // plain text: instructions a character, from the two plain-text lines
    AtMost,  // the whole call
    None,    // the fixed part, shown for reference
};

struct Line {
    const char *name;
    const char *format;
    // The arguments after the format, r3 then the stack. A 64-bit argument takes an even pair of
    // registers or an 8-byte aligned stack slot: past the format it skips r3 and lies on the
    // stack, high word first in the core's big-endian order.
    std::vector<std::string> args;
    const char *expected;
    Goal goal;
    uint64_t limit; // Goal::AtMost
};

// The limits of the lines other than plain text and "%c" are the engine's figures before the
// rework of its literal path.
const std::vector<Line> &lines() {
    static const std::vector<Line> LINES = {
        {"empty format", "", {}, "", Goal::None, 0},
        {"40 characters of text",
         "clocks set, USB PHY up, DI reset done.\n\n",
         {},
         "clocks set, USB PHY up, DI reset done.\n\n",
         Goal::PerChar,
         0},
        {"13 characters of text", "DI reset done", {}, "DI reset done", Goal::PerChar, 0},
        {"%c", "%c", {"0x52"}, "R", Goal::AtMost, 135},
        {"small %d", "%d", {"42"}, "42", Goal::AtMost, 274},
        {"INT_MIN", "%d", {"0x80000000"}, "-2147483648", Goal::AtMost, 701},
        {"%08x", "%08x", {"0x0d8001b0"}, "0d8001b0", Goal::AtMost, 656},
        {"%x of 0xDEADBEEF", "%x", {"0xDEADBEEF"}, "deadbeef", Goal::AtMost, 597},
        {"20 characters of %s",
         "%s",
         {"str:getSysClk, initAiPll"},
         "getSysClk, initAiPll",
         Goal::AtMost,
         672},
        {"five conversions",
         "%s %d.%d clk %3d MHz ACR 0x%08x\n",
         {"str:rev", "2", "1", "243", "0x07ffffcf"},
         "rev 2.1 clk 243 MHz ACR 0x07ffffcf\n",
         Goal::AtMost,
         1915},
        {"%llx", "%llx", {"0", "0x01234567", "0x89abcdef"}, "123456789abcdef", Goal::AtMost, 815},
        {"%u", "%u", {"65535"}, "65535", Goal::AtMost, 423},
    };
    return LINES;
}

struct Cost {
    uint64_t instructions = 0;
    bool ok = false;
};

Cost measure(const sim::ElfImage &image, const Line &line) {
    std::vector<std::string> texts = {"buf:" + std::to_string(BUF_SIZE), std::to_string(BUF_SIZE),
                                      std::string("str:") + line.format};
    texts.insert(texts.end(), line.args.begin(), line.args.end());
    std::vector<sim::CallArg> args;
    for (const std::string &t : texts) {
        std::string why;
        std::optional<sim::CallArg> a = sim::parseCallArg(t, why);
        if (!a) {
            std::fprintf(stderr, "bench_format_cost: %s: %s\n", line.name, why.c_str());
            return {};
        }
        args.push_back(*a);
    }
    sim::Simulator simulator(image, {});
    sim::RunResult r = simulator.callWith("snprintf", args);
    const std::string expected = line.expected;
    if (!r.passed() || r.verdict.kind != sim::Verdict::Kind::Returned) {
        std::fprintf(stderr, "bench_format_cost: %s: snprintf did not return: %s\n", line.name,
                     r.verdict.text.c_str());
        return {};
    }
    const std::vector<uint8_t> &buf = r.callMemory.at(0).bytes;
    const std::string written(buf.begin(), buf.begin() + std::min<size_t>(r.r0, buf.size()));
    if (r.r0 != expected.size() || written != expected || buf.at(expected.size()) != 0) {
        std::fprintf(stderr, "bench_format_cost: %s: snprintf wrote \"%s\" (%u), not \"%s\"\n",
                     line.name, written.c_str(), r.r0, expected.c_str());
        return {};
    }
    return {r.cycles, true};
}

} // namespace

int main(int argc, char **argv) {
    std::optional<bench::Setup> setup = bench::setUp("bench_format_cost", argc, argv, 1);
    if (!setup)
        return 1;

    std::vector<Cost> costs;
    for (const Line &line : lines()) {
        costs.push_back(measure(setup->image, line));
        if (!costs.back().ok)
            return 1;
    }
    // The first and the last plain-text line.
    size_t longText = lines().size(), shortText = 0;
    for (size_t i = 0; i < lines().size(); ++i) {
        if (lines()[i].goal != Goal::PerChar)
            continue;
        longText = std::min(longText, i);
        shortText = i;
    }
    const double lengths = static_cast<double>(std::string(lines()[longText].expected).size()) -
                           static_cast<double>(std::string(lines()[shortText].expected).size());
    const double perChar = (static_cast<double>(costs[longText].instructions) -
                            static_cast<double>(costs[shortText].instructions)) /
                           lengths;

    std::printf("Instructions of one snprintf call, entry to return\n");
    std::printf("%-24s %12s %14s  %s\n", "line", "instructions", "a character", "goal");
    for (size_t i = 0; i < lines().size(); ++i) {
        const Line &line = lines()[i];
        const uint64_t n = costs[i].instructions;
        switch (line.goal) {
        case Goal::None:
            std::printf("%-24s %12llu %14s  (the fixed part)\n", line.name,
                        static_cast<unsigned long long>(n), "");
            break;
        case Goal::PerChar:
            std::printf("%-24s %12llu %14.2f  <= %.0f a character: %s\n", line.name,
                        static_cast<unsigned long long>(n), perChar, PLAIN_CHAR_GOAL,
                        perChar <= PLAIN_CHAR_GOAL ? "met" : "missed");
            break;
        case Goal::AtMost:
            std::printf("%-24s %12llu %14s  <= %llu: %s\n", line.name,
                        static_cast<unsigned long long>(n), "",
                        static_cast<unsigned long long>(line.limit),
                        n <= line.limit ? "met" : "missed");
            break;
        }
    }
    return 0;
}
