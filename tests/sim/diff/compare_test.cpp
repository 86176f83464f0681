// bootsim's trace comparison: traces read back in both formats, full or normalized, and the
// report on two of them, as a table of edits to one small trace with the report each gives.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "child_process.h"
#include "diff/compare.h"
#include "diff/trace_file.h"

namespace {

// A boot's worth of kinds of line: reads, writes, a register written twice, a wait (three timer
// reads, ticks 0x100 to 0x10C), and a header comment.
const std::vector<std::string> BASE = {
    "# bootsim --trace - boot.elf",
    "R32 0x0D800214 0x00000010  getChipId  ACR 0x214 chip identity",
    "R32 0x0D8001D0 0x00000000  startPLL  ACR 0x1D0 AI PLL",
    "W32 0x0D8001D0 0x40000000  startPLL  ACR 0x1D0 AI PLL",
    "R32 0x0D800010 0x00000100  udelay  ACR 0x010 timer",
    "R32 0x0D800010 0x00000105  udelay  ACR 0x010 timer",
    "R32 0x0D800010 0x0000010C  udelay  ACR 0x010 timer",
    "W32 0x0D8001D0 0xC0000000  startPLL  ACR 0x1D0 AI PLL",
    "W32 0x0D800194 0x07FFFFCF  enableChipBlocks  ACR 0x194 block reset",
    "W32 0x0D80018C 0x00000001  initHWFixes  ACR 0x18C hardware fixes",
    "W32 0x0D80018C 0x00000003  initHWFixes  ACR 0x18C hardware fixes",
    "R32 0x0D800060 0x00000000  initSecuritySettings  ACR 0x060 security",
    "W32 0x0D800060 0x00000008  initSecuritySettings  ACR 0x060 security",
};

// BASE normalized, as JSON Lines (the detail columns too).
const std::vector<std::string> BASE_JSONL = {
    R"({"cycle":11,"pc":"0xFFF00AAC","dir":"R","width":32,"addr":"0x0D800214","value":"0x00000010","function":"getChipId","register":"ACR 0x214 chip identity"})",
    R"({"dir":"R","width":32,"addr":"0x0D8001D0","value":"0x00000000","function":"startPLL","register":"ACR 0x1D0 AI PLL"})",
    R"({"dir":"W","width":32,"addr":"0x0D8001D0","value":"0x40000000","function":"startPLL","register":"ACR 0x1D0 AI PLL"})",
    R"({"wait":12,"reads":3,"function":"udelay"})",
    R"({"cycle":90,"pc":"0xFFF00020","semihost":"0x04","param":"0xFFF000A4","result":null})",
    R"({"dir":"W","width":32,"addr":"0x0D8001D0","value":"0xC0000000","function":"startPLL","register":"ACR 0x1D0 AI PLL"})",
    R"({"dir":"W","width":32,"addr":"0x0D800194","value":"0x07FFFFCF","function":"enableChipBlocks","register":"ACR 0x194 block reset"})",
    R"({"dir":"W","width":32,"addr":"0x0D80018C","value":"0x00000001","function":"initHWFixes","register":"ACR 0x18C hardware fixes"})",
    R"({"dir":"W","width":32,"addr":"0x0D80018C","value":"0x00000003","function":"initHWFixes","register":"ACR 0x18C hardware fixes"})",
    R"({"dir":"R","width":32,"addr":"0x0D800060","value":"0x00000000","function":"initSecuritySettings","register":"ACR 0x060 security"})",
    R"({"dir":"W","width":32,"addr":"0x0D800060","value":"0x00000008","function":"initSecuritySettings","register":"ACR 0x060 security"})",
};

std::vector<std::string> without(std::vector<std::string> lines, size_t i) {
    lines.erase(lines.begin() + static_cast<long>(i));
    return lines;
}
std::vector<std::string> with(std::vector<std::string> lines, size_t at, std::string line) {
    lines.insert(lines.begin() + static_cast<long>(at), std::move(line));
    return lines;
}
// Both files then hold the same lines in another order. Swapping the writes at 8 and 9, which go
// to different registers, is reported as one event missing at one place and one extra at another,
// while the register summary finds no difference.
std::vector<std::string> swapped(std::vector<std::string> lines, size_t i, size_t j) {
    std::swap(lines[i], lines[j]);
    return lines;
}
// The number of lines stays the same, so every other event keeps its line number in both files.
std::vector<std::string> replaced(std::vector<std::string> lines, size_t i, std::string line) {
    lines[i] = std::move(line);
    return lines;
}

// One comparison: two traces given as lines, the option to compare with, and the full outcome
// expected.
struct Case {
    const char *name;
    // Lines without their line ends, which writeLines adds. Element k becomes line k + 1 of the
    // file, comments included, and those are the numbers the report shows.
    std::vector<std::string> a, b;
    // False lets waits of different length match, so 12 against 13 ticks is only mentioned in the
    // report; true makes the same pair one event removed and one added. The number of polling
    // reads in a wait matters in neither setting.
    bool exactWaits;
    // Expected verdict, kept apart from the text because a report can mention a wait of another
    // length and still call the traces the same.
    bool same;
    // The whole report, compared character for character: column widths, blank lines and the final
    // newline all count.
    std::string report;
};

// BASE has 13 lines and gives 10 events: the header comment counts for nothing, and the three
// timer reads fold into one wait of 0x10C - 0x100 = 12 ticks, shown at the line of its first read.
// A semihosting line is no event either, so the 11 lines of BASE_JSONL also give 10. Around the
// first difference a report shows up to five matching events on each side, fewer where the trace
// ends or the next difference begins.
const std::vector<Case> &cases() {
    // Built once, on the first call. The rows copy BASE and BASE_JSONL, which must be initialized
    // by then; a call from an initializer placed above them in this file would copy vectors not
    // yet constructed.
    static const std::vector<Case> all = {
        {"itself", BASE, BASE, false, true,
         "a.trace and b.trace are the same: 10 events after folding\n"},
        {"dropped", BASE, without(BASE, 9), false, false,
         R"(a.trace and b.trace differ: 1 event only in a.trace and 0 only in b.trace, in 1 place (10 and 9 events after folding)

first difference, at a.trace:10 and b.trace:10 (the line in each file; - only in a.trace, + only in b.trace):
        3        3    R32 0x0D8001D0 0x00000000  startPLL  ACR 0x1D0 AI PLL
        4        4    W32 0x0D8001D0 0x40000000  startPLL  ACR 0x1D0 AI PLL
        5        5    wait 12 ticks  udelay
        8        8    W32 0x0D8001D0 0xC0000000  startPLL  ACR 0x1D0 AI PLL
        9        9    W32 0x0D800194 0x07FFFFCF  enableChipBlocks  ACR 0x194 block reset
-      10             W32 0x0D80018C 0x00000001  initHWFixes  ACR 0x18C hardware fixes
       11       10    W32 0x0D80018C 0x00000003  initHWFixes  ACR 0x18C hardware fixes
       12       11    R32 0x0D800060 0x00000000  initSecuritySettings  ACR 0x060 security
       13       12    W32 0x0D800060 0x00000008  initSecuritySettings  ACR 0x060 security

registers that differ (a.trace / b.trace):
  0x0D80018C  ACR 0x18C hardware fixes: writes 2 / 1
)"},
        {"inserted", BASE,
         with(BASE, 8, "R32 0x0D800194 0x00000000  enableChipBlocks  ACR 0x194 block reset"), false,
         false,
         R"(a.trace and b.trace differ: 0 events only in a.trace and 1 only in b.trace, in 1 place (10 and 11 events after folding)

first difference, at a.trace:9 and b.trace:9 (the line in each file; - only in a.trace, + only in b.trace):
        2        2    R32 0x0D800214 0x00000010  getChipId  ACR 0x214 chip identity
        3        3    R32 0x0D8001D0 0x00000000  startPLL  ACR 0x1D0 AI PLL
        4        4    W32 0x0D8001D0 0x40000000  startPLL  ACR 0x1D0 AI PLL
        5        5    wait 12 ticks  udelay
        8        8    W32 0x0D8001D0 0xC0000000  startPLL  ACR 0x1D0 AI PLL
+                9    R32 0x0D800194 0x00000000  enableChipBlocks  ACR 0x194 block reset
        9       10    W32 0x0D800194 0x07FFFFCF  enableChipBlocks  ACR 0x194 block reset
       10       11    W32 0x0D80018C 0x00000001  initHWFixes  ACR 0x18C hardware fixes
       11       12    W32 0x0D80018C 0x00000003  initHWFixes  ACR 0x18C hardware fixes
       12       13    R32 0x0D800060 0x00000000  initSecuritySettings  ACR 0x060 security
       13       14    W32 0x0D800060 0x00000008  initSecuritySettings  ACR 0x060 security

registers that differ (a.trace / b.trace):
  0x0D800194  ACR 0x194 block reset: reads 0 / 1
)"},
        {"swapped", BASE, swapped(BASE, 8, 9), false, false,
         R"(a.trace and b.trace differ: 1 event only in a.trace and 1 only in b.trace, in 2 places (10 and 10 events after folding)

first difference, at a.trace:9 and b.trace:9 (the line in each file; - only in a.trace, + only in b.trace):
        2        2    R32 0x0D800214 0x00000010  getChipId  ACR 0x214 chip identity
        3        3    R32 0x0D8001D0 0x00000000  startPLL  ACR 0x1D0 AI PLL
        4        4    W32 0x0D8001D0 0x40000000  startPLL  ACR 0x1D0 AI PLL
        5        5    wait 12 ticks  udelay
        8        8    W32 0x0D8001D0 0xC0000000  startPLL  ACR 0x1D0 AI PLL
-       9             W32 0x0D800194 0x07FFFFCF  enableChipBlocks  ACR 0x194 block reset
       10        9    W32 0x0D80018C 0x00000001  initHWFixes  ACR 0x18C hardware fixes

later differences:
at a.trace:11 and b.trace:10:
+               10    W32 0x0D800194 0x07FFFFCF  enableChipBlocks  ACR 0x194 block reset

registers: every register has the same reads, writes and final value
)"},
        {"value", BASE,
         replaced(BASE, 12, "W32 0x0D800060 0x00000000  initSecuritySettings  ACR 0x060 security"),
         false, false,
         R"(a.trace and b.trace differ: 1 event only in a.trace and 1 only in b.trace, in 1 place (10 and 10 events after folding)

first difference, at a.trace:13 and b.trace:13 (the line in each file; - only in a.trace, + only in b.trace):
        8        8    W32 0x0D8001D0 0xC0000000  startPLL  ACR 0x1D0 AI PLL
        9        9    W32 0x0D800194 0x07FFFFCF  enableChipBlocks  ACR 0x194 block reset
       10       10    W32 0x0D80018C 0x00000001  initHWFixes  ACR 0x18C hardware fixes
       11       11    W32 0x0D80018C 0x00000003  initHWFixes  ACR 0x18C hardware fixes
       12       12    R32 0x0D800060 0x00000000  initSecuritySettings  ACR 0x060 security
-      13             W32 0x0D800060 0x00000008  initSecuritySettings  ACR 0x060 security
+               13    W32 0x0D800060 0x00000000  initSecuritySettings  ACR 0x060 security

registers that differ (a.trace / b.trace):
  0x0D800060  ACR 0x060 security: final 0x00000008 / 0x00000000
)"},
        {"longer_wait", BASE,
         replaced(BASE, 6, "R32 0x0D800010 0x0000010D  udelay  ACR 0x010 timer"), false, true,
         "a.trace and b.trace are the same: 10 events after folding; 1 wait differs in length "
         "(--exact-waits tells them apart)\n"},
        {"longer_wait_exact", BASE,
         replaced(BASE, 6, "R32 0x0D800010 0x0000010D  udelay  ACR 0x010 timer"), true, false,
         R"(a.trace and b.trace differ: 1 event only in a.trace and 1 only in b.trace, in 1 place (10 and 10 events after folding)

first difference, at a.trace:5 and b.trace:5 (the line in each file; - only in a.trace, + only in b.trace):
        2        2    R32 0x0D800214 0x00000010  getChipId  ACR 0x214 chip identity
        3        3    R32 0x0D8001D0 0x00000000  startPLL  ACR 0x1D0 AI PLL
        4        4    W32 0x0D8001D0 0x40000000  startPLL  ACR 0x1D0 AI PLL
-       5             wait 12 ticks  udelay
+                5    wait 13 ticks  udelay
        8        8    W32 0x0D8001D0 0xC0000000  startPLL  ACR 0x1D0 AI PLL
        9        9    W32 0x0D800194 0x07FFFFCF  enableChipBlocks  ACR 0x194 block reset
       10       10    W32 0x0D80018C 0x00000001  initHWFixes  ACR 0x18C hardware fixes
       11       11    W32 0x0D80018C 0x00000003  initHWFixes  ACR 0x18C hardware fixes
       12       12    R32 0x0D800060 0x00000000  initSecuritySettings  ACR 0x060 security

registers: every register has the same reads, writes and final value
)"},
        {"more_polling_reads", BASE,
         with(BASE, 5, "R32 0x0D800010 0x00000102  udelay  ACR 0x010 timer"), true, true,
         "a.trace and b.trace are the same: 10 events after folding\n"},
        {"full_against_normalized",
         BASE,
         {"R32 0x0D800214 0x00000010  getChipId  ACR 0x214 chip identity",
          "R32 0x0D8001D0 0x00000000  startPLL  ACR 0x1D0 AI PLL",
          "W32 0x0D8001D0 0x40000000  startPLL  ACR 0x1D0 AI PLL", "wait 12 ticks  udelay",
          "W32 0x0D8001D0 0xC0000000  startPLL  ACR 0x1D0 AI PLL",
          "W32 0x0D800194 0x07FFFFCF  enableChipBlocks  ACR 0x194 block reset",
          "W32 0x0D80018C 0x00000001  initHWFixes  ACR 0x18C hardware fixes",
          "W32 0x0D80018C 0x00000003  initHWFixes  ACR 0x18C hardware fixes",
          "R32 0x0D800060 0x00000000  initSecuritySettings  ACR 0x060 security",
          "W32 0x0D800060 0x00000008  initSecuritySettings  ACR 0x060 security"},
         true,
         true,
         "a.trace and b.trace are the same: 10 events after folding\n"},
        {"text_against_jsonl", BASE, BASE_JSONL, true, true,
         "a.trace and b.trace are the same: 10 events after folding\n"},
        {"detail_columns",
         BASE,
         {"        11 0xFFF00AAC  R32 0x0D800214 0x00000010  getChipId  ACR 0x214 chip identity",
          "        20 0xFFF00AC6  R32 0x0D8001D0 0x00000000  startPLL  ACR 0x1D0 AI PLL",
          "        29 0xFFF00020  semihosting 0x04 (0xFFF000A4) -> none",
          "        30 0xFFF00ACA  W32 0x0D8001D0 0x40000000  startPLL  ACR 0x1D0 AI PLL",
          "        40 0xFFF0031C  R32 0x0D800010 0x00000100  udelay  ACR 0x010 timer",
          "      1576 0xFFF0031C  R32 0x0D800010 0x0000010C  udelay  ACR 0x010 timer",
          "      1590 0xFFF00ACE  W32 0x0D8001D0 0xC0000000  startPLL  ACR 0x1D0 AI PLL",
          "      1601 0xFFF00B00  W32 0x0D800194 0x07FFFFCF  enableChipBlocks  ACR 0x194 block "
          "reset",
          "      1610 0xFFF00B10  W32 0x0D80018C 0x00000001  initHWFixes  ACR 0x18C hardware fixes",
          "      1615 0xFFF00B14  W32 0x0D80018C 0x00000003  initHWFixes  ACR 0x18C hardware fixes",
          "      1620 0xFFF00B20  R32 0x0D800060 0x00000000  initSecuritySettings  ACR 0x060 "
          "security",
          "      1625 0xFFF00B24  W32 0x0D800060 0x00000008  initSecuritySettings  ACR 0x060 "
          "security"},
         true,
         true,
         "a.trace and b.trace are the same: 10 events after folding\n"},
    };
    return all;
}

// The stream closes when the function returns, so the lines are flushed to the file before a test
// reads it back.
void writeLines(const std::string &path, const std::vector<std::string> &lines) {
    std::ofstream out(path);
    for (const std::string &l : lines)
        out << l << '\n';
}

// The trace in dir/name, shown as name.
sim::diff::TraceFile readAs(const test::TempDir &dir, const std::string &name) {
    // Reading needs the real path, but the report prints the path stored in the trace. The
    // temporary directory's name is replaced after reading so that the fixed texts in cases() can
    // match.
    sim::diff::TraceFile t = sim::diff::readTrace(dir.path() + "/" + name);
    t.path = name;
    return t;
}

class Compare : public testing::TestWithParam<Case> {};

// Runs the whole way from text to report: both traces are written to files, parsed, folded and
// compared, so a failure here can come from the reader as well as from the comparison.
TEST_P(Compare, GivesTheReport) {
    const Case &c = GetParam();
    // Declared first so that the directory outlasts the writing and reading of both files.
    test::TempDir dir;
    writeLines(dir.path() + "/a.trace", c.a);
    writeLines(dir.path() + "/b.trace", c.b);
    sim::diff::DiffOptions options;
    options.exactWaits = c.exactWaits;
    sim::diff::DiffResult r =
        sim::diff::compareTraces(readAs(dir, "a.trace"), readAs(dir, "b.trace"), options);
    EXPECT_EQ(r.same, c.same);
    EXPECT_EQ(r.report, c.report);
}

// The names become part of the test names, so each must be unique and use only letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(Edits, Compare, testing::ValuesIn(cases()),
                         [](const testing::TestParamInfo<Case> &i) { return i.param.name; });

// Files that are no trace, each refused with the file, the line and the reason.
struct BadCase {
    // Also the test's name, under the same rules as the names in cases().
    const char *name;
    // Written to the file as it stands, with no newline added, so that a case can end in the
    // middle of a line as truncated_json does.
    std::string content;
    // The directory is left out because its name is known only when the test runs; the test puts
    // it in front.
    std::string message; // after "DIR/"
};

// The binary case splits its literal after \x7f because E is a hex digit and would otherwise be
// read as part of the escape. In truncated_json the second line has 38 bytes, so byte 39 is the
// point just past its end where more input was needed. The prose case shows that comment lines are
// accepted and still counted, since the bad line is reported as 2. The 70000 bytes of long_line
// are no trace line either, but the length is the reason given.
const BadCase BAD[] = {
    {"binary",
     std::string("\x7f"
                 "ELF\x01\x02\x01\n",
                 8),
     "bad.trace:1: not a trace line (an access \"R32 0x0D800214 0x00000010 ...\" or \"wait N "
     "ticks\")"},
    {"prose", "# a comment\nhello world\n",
     "bad.trace:2: not a trace line (an access \"R32 0x0D800214 0x00000010 ...\" or \"wait N "
     "ticks\")"},
    {"truncated_json",
     "{\"dir\":\"R\",\"width\":32,\"addr\":\"0x0D800214\",\"value\":\"0x00000010\"}\n"
     "{\"dir\":\"W\",\"width\":32,\"addr\":\"0x0D8001",
     "bad.trace:2: a truncated or malformed JSON object (at byte 39 of the line)"},
    {"json_without_access", "{\"cycle\":3}\n",
     "bad.trace:1: neither an access (\"dir\") nor a wait (\"wait\")"},
    {"bad_width", "{\"dir\":\"R\",\"width\":8,\"addr\":\"0x0D800214\",\"value\":\"0x00000010\"}\n",
     "bad.trace:1: \"width\" is neither 16 nor 32"},
    {"short_value", "R32 0x0D800214 0x0010  getChipId\n",
     "bad.trace:1: not a trace line (an access \"R32 0x0D800214 0x00000010 ...\" or \"wait N "
     "ticks\")"},
    {"empty_line", "wait 2 ticks\n\nwait 3 ticks\n", "bad.trace:2: an empty line"},
    {"long_line", std::string(70000, 'R') + "\n", "bad.trace:1: longer than 65536 bytes"},
};

class BadTrace : public testing::TestWithParam<BadCase> {};

// The message is compared as well as the exception's type, which is why this uses try and catch
// instead of EXPECT_THROW.
TEST_P(BadTrace, IsRefusedWithFileLineAndReason) {
    test::TempDir dir;
    const std::string path = dir.path() + "/bad.trace";
    // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
    // file before readTrace opens it.
    std::ofstream(path) << GetParam().content;
    try {
        sim::diff::readTrace(path);
        // Reached only if nothing was thrown; without it a file wrongly accepted would let the
        // test pass.
        ADD_FAILURE() << "read as a trace";
    } catch (const sim::diff::TraceError &e) {
        // The right side is a std::string, so the texts are compared and not two pointers.
        EXPECT_EQ(e.what(), dir.path() + "/" + GetParam().message);
    }
}

INSTANTIATE_TEST_SUITE_P(Files, BadTrace, testing::ValuesIn(BAD),
                         [](const testing::TestParamInfo<BadCase> &i) { return i.param.name; });

TEST(ReadTrace, RefusesAMissingFileAndADirectory) {
    test::TempDir dir;
    // Two checks in one: the inner catch compares the message, and EXPECT_THROW around it checks
    // that a TraceError leaves the block.
    EXPECT_THROW(
        {
            try {
                sim::diff::readTrace(dir.path() + "/none.trace");
            } catch (const sim::diff::TraceError &e) {
                // The end of the message is the system's own text for a missing file, so this
                // expectation depends on the platform's wording.
                EXPECT_EQ(e.what(), dir.path() + "/none.trace: cannot read: No such file or "
                                                 "directory");
                // Passes the same exception on; if it were swallowed here, EXPECT_THROW would see
                // none and fail.
                throw;
            }
        },
        sim::diff::TraceError);
    // A directory is a case of its own because POSIX systems let one be opened for reading and
    // fail only at the read. Only the type is checked here, not the message.
    EXPECT_THROW(sim::diff::readTrace(dir.path()), sim::diff::TraceError);
}

// A file of zero bytes has no lines at all, which is different from the empty_line case in BAD,
// where a blank line between two waits is refused.
TEST(ReadTrace, TakesAnEmptyFileAsATraceWithoutEvents) {
    test::TempDir dir;
    // Opening the stream for output is enough to create the file, and nothing is written to it.
    std::ofstream(dir.path() + "/empty.trace");
    EXPECT_TRUE(sim::diff::readTrace(dir.path() + "/empty.trace").events.empty());
}

} // namespace
