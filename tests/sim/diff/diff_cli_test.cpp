// bootsim diff as a program: real traces of the boot image in each form compared, the exit
// status (0 the same, 1 different, 2 bad input) and the messages.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "sim_support.h"

namespace {

// The boot's trace in one form, written by bootsim into dir.
std::string traceOf(const test::TempDir &dir, const std::string &name,
                    const std::vector<std::string> &options) {
    // The file lives in dir, so the returned path is good only while the caller's TempDir exists.
    const std::string path = dir.path() + "/" + name;
    std::vector<std::string> args = {"--trace", path};
    args.insert(args.end(), options.begin(), options.end());
    // The image comes last, behind the options, as the one argument that is not an option or an
    // option's value.
    args.push_back(simtest::bootImagePath());
    simtest::Command c = simtest::runBootsim(args);
    // An EXPECT, because gtest's fatal ASSERT macros cannot be used in a function that returns a
    // value. The path is returned even when the run failed.
    EXPECT_EQ(c.status, 0) << c.err;
    return path;
}

TEST(DiffProgram, FindsEveryFormOfOneBootTheSame) {
    if (!simtest::bootImage())
        return;
    test::TempDir dir;
    // This trace is the left side of each comparison, so the other forms are checked against it
    // and not against each other.
    const std::string full = traceOf(dir, "full.trace", {});
    const std::vector<std::string> others = {
        traceOf(dir, "normalized.trace", {"--normalized"}),
        traceOf(dir, "full.jsonl", {"--trace-format", "jsonl"}),
        traceOf(dir, "normalized.jsonl", {"--trace-format", "jsonl", "--normalized"}),
        traceOf(dir, "detail.trace", {"--trace-detail"}),
    };
    for (const std::string &other : others) {
        // The empty string stands for no extra option. It is tested below and not passed on, since
        // bootsim would otherwise receive an empty argument. Four traces with two settings make
        // eight runs.
        for (const char *exact : {"", "--exact-waits"}) {
            std::vector<std::string> args = {"diff", full, other};
            if (*exact)
                args.push_back(exact);
            simtest::Command c = simtest::runBootsim(args);
            EXPECT_EQ(c.status, 0) << other << exact << "\n" << c.out << c.err;
            // The count of 221 belongs to the present boot image. A change to the boot code that
            // adds or drops events after folding has to change it here too.
            EXPECT_EQ(c.out, full + " and " + other + " are the same: 221 events after folding\n");
            EXPECT_EQ(c.err, "");
        }
    }
}

TEST(DiffProgram, TellsTwoChipRevisionsApart) {
    if (!simtest::bootImage())
        return;
    test::TempDir dir;
    // This trace keeps the default chip, whose id shows up below as 0x00000010, against 0x20 for
    // the other.
    const std::string a = traceOf(dir, "a.trace", {"--normalized"});
    const std::string b = traceOf(dir, "b.trace", {"--normalized", "--chip-id", "0x20"});
    simtest::Command c = simtest::runBootsim({"diff", "--context", "1", a, b});
    EXPECT_EQ(c.status, 1) << c.err;
    EXPECT_NE(c.out.find("\nfirst difference, at " + a + ":1 and " + b + ":1 "), std::string::npos)
        << c.out;
    EXPECT_NE(c.out.find("\n-       1             R32 0x0D800214 0x00000010  getChipId  ACR "
                         "0x214 chip identity\n"),
              std::string::npos)
        << c.out;
    EXPECT_NE(c.out.find("\n  0x0D800214  ACR 0x214 chip identity: final 0x00000010 / "
                         "0x00000020\n"),
              std::string::npos)
        << c.out;
    EXPECT_EQ(c.err, "");
}

struct BadUse {
    const char *name;
    std::vector<std::string> args; // A and B stand for two good traces, BAD for a bad one
    // Empty where the wording is not pinned; the test then only looks for "bootsim: " somewhere in
    // the output.
    std::string err;               // what standard error says, with the paths as given
};

const BadUse BAD_USES[] = {
    {"missing_file",
     {"diff", "A", "none.trace"},
     "bootsim: diff: none.trace: cannot read: No such file or directory\n"},
    {"not_a_trace",
     {"diff", "A", "BAD"},
     "bootsim: diff: BAD:2: a truncated or malformed JSON object (at byte 10 of the line)\n"},
    {"run_option",
     {"--chip-id", "0x20", "diff", "A", "B"},
     "bootsim: diff: --chip-id applies to a run, not to diff\n"},
    {"bad_context",
     {"diff", "--context", "five", "A", "B"},
     "bootsim: --context: \"five\" is not an unsigned 32-bit number (decimal or 0x hex)\n"},
    {"context_past_its_limit",
     {"diff", "--context", "1000001", "A", "B"},
     "bootsim: --context: at most 1000000 lines\n"},
    {"one_trace", {"diff", "A"}, ""},
};

class DiffBadUse : public testing::TestWithParam<BadUse> {};

TEST_P(DiffBadUse, ExitsWithTwo) {
    test::TempDir dir;
    const std::string good = dir.path() + "/good.trace", bad = dir.path() + "/bad.jsonl";
    // Each temporary stream closes at the end of its statement, so both files are complete on disk
    // before bootsim opens them.
    std::ofstream(good) << "wait 2 ticks  udelay\n";
    std::ofstream(bad) << "{\"wait\":2}\n{\"wait\":3\n";
    std::vector<std::string> args;
    for (const std::string &a : GetParam().args)
        args.push_back(a == "A" || a == "B" ? good : a == "BAD" ? bad : a);
    simtest::Command c = simtest::runBootsim(args, {});
    EXPECT_EQ(c.status, 2) << c.err;
    EXPECT_EQ(c.out, "");
    std::string want = GetParam().err;
    // Puts the real path into the expected message, so "diff: BAD:2:" becomes "diff:
    // <dir>/bad.jsonl:2:". Only the first match is replaced, which is enough as no message holds
    // BAD twice.
    for (auto [from, to] : {std::pair<std::string, std::string>{"BAD", bad}})
        if (size_t at = want.find(from); at != std::string::npos)
            want.replace(at, from.size(), to);
    if (want.empty())
        EXPECT_NE(c.err.find("bootsim: "), std::string::npos) << c.err;
    else
        EXPECT_EQ(c.err, want);
}

// The name becomes part of the test's name, so it must be unique and hold only letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(Uses, DiffBadUse, testing::ValuesIn(BAD_USES),
                         [](const testing::TestParamInfo<BadUse> &i) { return i.param.name; });

TEST(DiffProgram, TakesContextUpToItsLimit) {
    test::TempDir dir;
    const std::string good = dir.path() + "/good.trace";
    std::ofstream(good) << "wait 2 ticks  udelay\n";
    simtest::Command c = simtest::runBootsim({"diff", "--context", "1000000", good, good});
    EXPECT_EQ(c.status, 0) << c.err;
    EXPECT_EQ(c.out, good + " and " + good + " are the same: 1 event after folding\n");
    EXPECT_EQ(c.err, "");
}

// Past the events it aligns, with no context asked for, the report still says where the traces
// part and how their registers differ.
TEST(DiffProgram, ReportsTracesTooFarApartToAlignWithoutContext) {
    test::TempDir dir;
    const std::string a = dir.path() + "/a.trace", b = dir.path() + "/b.trace";
    std::string one, other;
    for (int i = 0; i < 10001; ++i) {
        one += "W32 0x0D80018C 0x00000001  initHWFixes\n";
        other += "W32 0x0D80018C 0x00000002  initHWFixes\n";
    }
    std::ofstream(a) << "W32 0x0D800194 0x07FFFFCF  enableChipBlocks\n" << one;
    std::ofstream(b) << "W32 0x0D800194 0x07FFFFCF  enableChipBlocks\n" << other;
    simtest::Command c = simtest::runBootsim({"diff", "--context", "0", a, b});
    EXPECT_EQ(c.status, 1) << c.err;
    EXPECT_EQ(c.out, a + " and " + b +
                         " differ over 10001 and 10001 events past their common start and end, "
                         "more than 20000 to align: the first difference and the register summary "
                         "follow (10002 and 10002 events after folding)\n\nfirst difference, at " +
                         a + ":2 and " + b + ":2 (the line in each file; - only in " + a +
                         ", + only in " + b + "):\n\nregisters that differ (" + a + " / " + b +
                         "):\n  0x0D80018C  ACR 0x18C hardware fixes: final 0x00000001 / "
                         "0x00000002\n");
    EXPECT_EQ(c.err, "");
}

TEST(DiffProgram, FailsWhenTheReportCannotBeWritten) {
    test::TempDir dir;
    const std::string good = dir.path() + "/good.trace";
    std::ofstream(good) << "wait 2 ticks  udelay\n";
    simtest::Spawn how;
    // On Linux each write to /dev/full fails with ENOSPC. The trace is compared with itself, so
    // the status 1 comes from the failed write and not from a difference.
    how.stdoutPath = "/dev/full";
    simtest::Command c = simtest::runBootsim({"diff", good, good}, how);
    EXPECT_EQ(c.status, 1);
    EXPECT_EQ(c.err, "bootsim: writing the report to standard output failed: No space left on "
                     "device\n");
}

} // namespace
