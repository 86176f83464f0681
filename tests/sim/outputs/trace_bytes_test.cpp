// The bus trace bootsim writes, byte for byte as recorded in recorded/: text and JSON Lines, every
// access and the normalized events, with and without the detail columns, of the boot, of a udelay
// call and of the semihosting test program. The full boot traces are too large to keep: their
// SHA-256 and size are recorded (boot.sha256), and their accesses other than the timer reads are
// compared with the recorded normalized trace, which shows the first line that differs.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "sim_support.h"

namespace {

const std::string RECORDED = std::string(SOURCE_DIR) + "/tests/sim/outputs/recorded/";
const char TIMER_ADDR_TEXT[] = "0x0D800010";

enum class Run { Boot, Udelay, Semihosting };
// How the lines of a trace are laid out.
enum class Form { Text, Detail, Jsonl };

struct BytesCase {
    const char *name;
    Run run;
    const char *options; // the trace's options, apart by spaces
    Form form;
    const char *recorded; // a file in recorded/, or a trace named in boot.sha256
    bool hashed;
};

void PrintTo(const BytesCase &c, std::ostream *os) {
    *os << c.name;
}

const BytesCase CASES[] = {
    {"BootNormalizedText", Run::Boot, "--normalized", Form::Text, "boot-normalized.text", false},
    {"BootNormalizedJsonl", Run::Boot, "--normalized --trace-format jsonl", Form::Jsonl,
     "boot-normalized.jsonl", false},
    {"UdelayText", Run::Udelay, "--trace-format text", Form::Text, "udelay.text", false},
    {"UdelayJsonl", Run::Udelay, "--trace-format jsonl", Form::Jsonl, "udelay.jsonl", false},
    {"UdelayDetailText", Run::Udelay, "--trace-detail", Form::Detail, "udelay-detail.text", false},
    {"SemihostingDetailText", Run::Semihosting, "--trace-format text --trace-detail", Form::Detail,
     "semihosting-detail.text", false},
    {"SemihostingDetailJsonl", Run::Semihosting, "--trace-format jsonl --trace-detail", Form::Jsonl,
     "semihosting-detail.jsonl", false},
    {"BootText", Run::Boot, "", Form::Text, "boot.text", true},
    {"BootJsonl", Run::Boot, "--trace-format jsonl", Form::Jsonl, "boot.jsonl", true},
    {"BootDetailText", Run::Boot, "--trace-detail", Form::Detail, "boot-detail.text", true},
};

std::vector<std::string> bootsimArgs(const BytesCase &c, const std::string &tracePath) {
    std::vector<std::string> args;
    if (c.run == Run::Udelay)
        args.push_back("call");
    for (const std::string &o : test::splitWords(c.options))
        args.push_back(o);
    args.insert(args.end(), {"--trace", tracePath});
    switch (c.run) {
    case Run::Boot:
        args.push_back(simtest::bootImagePath());
        break;
    case Run::Udelay:
        args.insert(args.end(), {simtest::bootImagePath(), "udelay", "10"});
        break;
    case Run::Semihosting:
        args.push_back(simtest::programPath("semihosting"));
        break;
    }
    return args;
}

// Where two texts part: the number of the first line that differs, and both lines.
std::string firstDifference(const std::string &got, const std::string &recorded) {
    const std::vector<std::string> a = test::splitLines(got), b = test::splitLines(recorded);
    for (size_t i = 0; i < std::min(a.size(), b.size()); ++i)
        if (a[i] != b[i])
            return "line " + std::to_string(i + 1) + " differs:\n  written:  " + a[i] +
                   "\n  recorded: " + b[i];
    if (a.size() != b.size())
        return "the trace has " + std::to_string(a.size()) + " lines, the recording " +
               std::to_string(b.size()) + " (the first " +
               std::to_string(std::min(a.size(), b.size())) + " are the same)";
    return "the lines are the same, their ends are not";
}

struct Digest {
    std::string sha256;
    size_t size = 0;
};

std::optional<Digest> recordedDigest(const std::string &name) {
    std::ifstream in(RECORDED + "boot.sha256");
    for (std::string line; std::getline(in, line);) {
        std::istringstream fields(line);
        Digest d;
        std::string file;
        if (fields >> d.sha256 >> d.size >> file && file == name)
            return d;
    }
    return std::nullopt;
}

std::string sha256Of(const std::string &path) {
    const test::ProgramRun r = test::runProgram({"sha256sum", path});
    EXPECT_EQ(r.status, 0) << r.err;
    return r.out.substr(0, r.out.find(' '));
}

// An access line of the given form as the normalized text or JSON Lines trace has it (without the
// cycle and the PC), or nullopt for a timer read, which the normalized trace folds into waits.
std::optional<std::string> asNormalized(const std::string &line, Form form) {
    // What follows `before` and `skip` bytes more.
    const auto after = [&line](const std::string &before, size_t skip) {
        const size_t at = line.find(before);
        const size_t start = at == std::string::npos ? 0 : at + before.size() + skip;
        return start > line.size() ? line : line.substr(start);
    };
    std::string record = line;
    if (form == Form::Detail)
        record = after(" 0x", 8 + 2); // "%10u 0x%08X  " then the text form
    else if (form == Form::Jsonl)
        record = "{" + after("\"pc\":\"", 10 + 2); // {"cycle":N,"pc":"0x%08X", then the fields
    const bool timer = form == Form::Jsonl
                           ? record.rfind(std::string("{\"dir\":\"R\",\"width\":32,\"addr\":\"") +
                                              TIMER_ADDR_TEXT + "\"",
                                          0) == 0
                           : record.rfind(std::string("R32 ") + TIMER_ADDR_TEXT + " ", 0) == 0;
    if (timer)
        return std::nullopt;
    return record;
}

// The first access of a full boot trace, timer reads aside, that differs from the recorded
// normalized trace of the boot.
std::string firstAccessDifference(const std::string &trace, Form form) {
    const std::string normalized = test::readFile(
        RECORDED + (form == Form::Jsonl ? "boot-normalized.jsonl" : "boot-normalized.text"));
    std::vector<std::string> recorded;
    for (const std::string &line : test::splitLines(normalized))
        if (line.rfind("wait ", 0) != 0 && line.rfind("{\"wait\":", 0) != 0)
            recorded.push_back(line);
    size_t next = 0;
    size_t number = 0;
    for (const std::string &line : test::splitLines(trace)) {
        ++number;
        const std::optional<std::string> access = asNormalized(line, form);
        if (!access)
            continue;
        if (next == recorded.size())
            return "line " + std::to_string(number) +
                   " is an access past the last one the recorded normalized trace has:\n  " + line;
        if (*access != recorded[next])
            return "line " + std::to_string(number) +
                   " differs from the recorded normalized trace:\n  written:  " + line +
                   "\n  recorded: " + recorded[next];
        ++next;
    }
    if (next != recorded.size())
        return "the trace ends before access " + std::to_string(next + 1) +
               " of the recorded normalized trace: " + recorded[next];
    return "every access but the timer reads is as in the recorded normalized trace: the "
           "difference is in the timer reads or in the cycles and PCs";
}

// How a recording is brought up to date when the change to the trace is meant: scripts/golden
// re-records every trace the boot image makes (with the golden traces); the semihosting test
// program's traces by the run itself, into the recording.
std::string howToUpdate(const BytesCase &c) {
    if (c.run != Run::Semihosting)
        return "if the change is meant, re-record with scripts/golden (it re-records the golden "
               "traces, the boot image's traces in tests/sim/outputs/recorded and boot.sha256) "
               "and commit them";
    std::string command = "build/host/sim/bootsim";
    for (const std::string &a : bootsimArgs(c, RECORDED + c.recorded))
        command += " " + a;
    return "if the change is meant, re-record with\n  " + command + "\nand commit it";
}

class TraceBytes : public ::testing::TestWithParam<BytesCase> {};

TEST_P(TraceBytes, AsRecorded) {
    const BytesCase &c = GetParam();
    if (!simtest::bootImage())
        return;
    test::TempDir dir;
    const std::string path = dir.path() + "/trace";
    const simtest::Command r = simtest::runBootsim(bootsimArgs(c, path));
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string trace = test::readFile(path);

    if (!c.hashed) {
        const std::string recorded = test::readFile(RECORDED + c.recorded);
        ASSERT_FALSE(recorded.empty()) << "no recording " << c.recorded << "; " << howToUpdate(c);
        EXPECT_TRUE(trace == recorded)
            << c.recorded << ": " << firstDifference(trace, recorded) << "\n"
            << howToUpdate(c);
        return;
    }
    const std::optional<Digest> want = recordedDigest(c.recorded);
    ASSERT_TRUE(want) << "boot.sha256 names no " << c.recorded << "; " << howToUpdate(c);
    const std::string got = sha256Of(path);
    EXPECT_TRUE(got == want->sha256 && trace.size() == want->size)
        << c.recorded << ": written " << trace.size() << " bytes, SHA-256 " << got << "; recorded "
        << want->size << " bytes, SHA-256 " << want->sha256 << "\n"
        << firstAccessDifference(trace, c.form) << "\n"
        << howToUpdate(c);
}

INSTANTIATE_TEST_SUITE_P(Cases, TraceBytes, ::testing::ValuesIn(CASES),
                         [](const auto &info) { return std::string(info.param.name); });

} // namespace
