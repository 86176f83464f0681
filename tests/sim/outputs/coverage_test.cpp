// Source coverage of the real image: the tracefile as lcov and genhtml read it, every function
// and source of the image in it, the lines, functions and branches particular runs reach, and
// the same tracefile whether idle polling passes are counted or emulated.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>

#include "code_outputs_support.h"
#include "outputs/coverage.h"
#include "param_name.h"
#include "sim_support.h"

namespace {

using outtest::FileCoverage;
using outtest::Tracefile;
using simtest::contains;

// A run: a boot, or a call of one operation, on a chip set-up.
struct Scenario {
    // Also passed to the coverage writer as the test name, so two runs can give equal text only
    // under the same name.
    const char *name;
    const char *function = nullptr; // nullptr: from reset
    // Used only when function is set; a run from reset ignores them.
    std::vector<uint32_t> args = {};
    sim::ChipSetup chip = {};
};

// GoogleTest finds this by argument-dependent lookup and prints the name in place of the object's
// raw bytes.
void PrintTo(const Scenario &s, std::ostream *os) {
    *os << s.name;
}

// The start value decides how soon the 32-bit count wraps: 0xFFFFFF80 leaves 0x80 = 128 counts
// before it reaches 0.
sim::ChipSetup timerStart(uint32_t start) {
    sim::ChipSetup c;
    c.timerStart = start;
    return c;
}

// The id is set first, then the presets are applied in the order given. An id of nullopt is stored
// as such.
sim::ChipSetup chipWith(std::optional<uint32_t> id, std::vector<std::string> presets) {
    sim::ChipSetup c;
    c.chipId = id;
    for (const std::string &p : presets)
        c.preset(p);
    return c;
}

// With no function and a default chip, this is the baseline that most of the tests below run.
const Scenario BOOT{.name = "default boot"};

struct Covered {
    std::string text; // the tracefile
    sim::RunResult result;
};

// Runs a scenario with a new Coverage and simulator each time, so no counts carry over from one
// call to the next. It doesn't check that the run passed: tests that depend on that look at the
// result.
Covered cover(const Scenario &s, bool skipIdle = true) {
    Covered out;
    sim::Coverage coverage(simtest::bootImagePath(), SOURCE_DIR);
    sim::SimConfig c;
    c.chip = s.chip;
    c.skipIdlePolls = skipIdle;
    // The configuration holds only the address. Declaring coverage before the simulator means it
    // is destroyed after it, so the observer outlives the run.
    c.observers.push_back(&coverage);
    sim::Simulator simulator(*simtest::bootImage(), c);
    // A null function selects the boot from reset; otherwise the named function is called directly
    // with the arguments.
    out.result = s.function ? simulator.call(s.function, s.args) : simulator.boot();
    std::ostringstream text;
    // Written after the run, once the observer has seen all of it.
    coverage.write(text, s.name);
    out.text = text.str();
    return out;
}

// The record of the file whose path ends with the given one.
const FileCoverage &record(const Tracefile &t, const std::string &path) {
    // Static because a reference is returned. Being empty, it makes the lookups that follow fail
    // as test failures too, with no null to guard against.
    static const FileCoverage none;
    // The key is the SF name in full, relative to the source tree, such as
    // firmware/clock/udelay.cpp.
    auto it = t.find(path);
    if (it == t.end()) {
        ADD_FAILURE() << "no record of " << path;
        return none;
    }
    // The reference points into t. A temporary tracefile may be passed only if the result is used
    // up in the same full expression, as the parameterized tests do.
    return it->second;
}

uint64_t countOf(const std::map<uint32_t, uint64_t> &lines, uint32_t line) {
    auto it = lines.find(line);
    // A line without a record is a failure even where a count of 0 is expected. Otherwise a
    // fragment on a line that holds no code would pass as "not reached".
    EXPECT_NE(it, lines.end()) << "line " << line << " has no record";
    return it == lines.end() ? 0 : it->second;
}

uint64_t callsOf(const FileCoverage &f, const std::string &function) {
    // As with lines, an unknown name fails instead of passing for a function that was never
    // called.
    auto it = f.calls.find(function);
    EXPECT_NE(it, f.calls.end()) << "no function " << function;
    return it == f.calls.end() ? 0 : it->second;
}

class BootCoverage : public ::testing::Test {
  protected:
    // A fatal failure in SetUp keeps the test body from running, so the tests can dereference
    // bootImage() without checking it again.
    void SetUp() override { ASSERT_NE(simtest::bootImage(), nullptr); }
};

// ---- the format, read by the real clients

TEST_F(BootCoverage, LcovSummarizesTheTracefileWithTheSameTotals) {
    test::TempDir dir;
    const std::string path = dir.path() + "/boot.info";
    // Built here and not through cover(), because the totals are read from the Coverage object
    // itself after the run.
    sim::Coverage coverage(simtest::bootImagePath(), SOURCE_DIR);
    sim::SimConfig c;
    c.observers.push_back(&coverage);
    ASSERT_TRUE(sim::Simulator(*simtest::bootImage(), c).boot().passed());
    {
        // The inner scope closes the stream, so the whole file is on disk before lcov opens it.
        std::ofstream out(path);
        coverage.write(out, "boot");
    }
    // lcov 1.x leaves branches out of its summary unless this setting turns them on.
    test::ProgramRun lcov =
        test::runProgram({LCOV_PATH, "--summary", path, "--rc", "lcov_branch_coverage=1"});
    ASSERT_EQ(lcov.status, 0) << lcov.err;
    const std::string summary = lcov.out + lcov.err; // lcov 1.x prints it on standard error
    const sim::CoverageTotals t = coverage.totals();
    // Some lines hit, but not all of them: a tracefile of all zeros or all hits would make the
    // comparison below say little.
    EXPECT_GT(t.linesHit, 0u);
    EXPECT_LT(t.linesHit, t.lines);
    // The form lcov prints: 33 hit out of 41 gives "(33 of 41 lines)".
    const std::string lines =
        "(" + std::to_string(t.linesHit) + " of " + std::to_string(t.lines) + " lines)";
    const std::string functions =
        "(" + std::to_string(t.functionsHit) + " of " + std::to_string(t.functions) + " functions)";
    const std::string branches =
        "(" + std::to_string(t.branchesHit) + " of " + std::to_string(t.branches) + " branches)";
    EXPECT_TRUE(contains(summary, lines)) << summary << "\nexpected " << lines;
    EXPECT_TRUE(contains(summary, functions)) << summary << "\nexpected " << functions;
    EXPECT_TRUE(contains(summary, branches)) << summary << "\nexpected " << branches;
}

TEST_F(BootCoverage, GenhtmlRendersEverySourceFromTheTree) {
    test::TempDir dir;
    const std::string path = dir.path() + "/boot.info", html = dir.path() + "/html";
    const Covered boot = cover(BOOT);
    {
        std::ofstream out(path);
        out << boot.text;
    }
    // The paths are relative to the source tree: genhtml runs there.
    test::Spawn inTree;
    inTree.dir = SOURCE_DIR;
    test::ProgramRun genhtml =
        test::runProgram({GENHTML_PATH, "--quiet", "--branch-coverage", "-o", html, path}, inTree);
    ASSERT_EQ(genhtml.status, 0) << genhtml.err;
    EXPECT_TRUE(std::filesystem::exists(html + "/index.html"));
    // Only base names are kept, because genhtml spreads the pages over directories. Sources with
    // the same base name therefore share one entry.
    std::set<std::string> pages;
    for (const auto &e : std::filesystem::recursive_directory_iterator(html))
        pages.insert(e.path().filename().string());
    // Parsing also checks the format and the totals of each record on the way.
    for (const auto &[file, record] : outtest::parseTracefile(boot.text)) {
        const std::string page = std::filesystem::path(file).filename().string() + ".gcov.html";
        EXPECT_EQ(pages.count(page), 1u) << "no page for " << file;
    }
}

// ---- what the tracefile holds

TEST_F(BootCoverage, EveryFunctionOfTheImageHasOneRecord) {
    const Tracefile t = outtest::parseTracefile(cover(BOOT).text);
    // Counted over all files, so a function recorded under two sources gives 2 and fails below.
    std::map<std::string, int> records;
    for (const auto &[file, f] : t)
        for (const auto &[name, line] : f.functionLines)
            ++records[name];
    size_t functions = 0;
    for (const sim::Symbol &s : simtest::bootImage()->symbols) {
        if (s.kind != sim::Symbol::Kind::Function)
            continue;
        ++functions;
        // Indexing adds a missing name with 0, which then fails here against the expected 1.
        EXPECT_EQ(records[s.name], 1) << s.name;
    }
    // A floor against an empty or nearly empty symbol table, with which the loop would prove
    // nothing.
    EXPECT_GT(functions, 50u);
    // The loop checks symbols against records; the sizes check the other direction, since an extra
    // record name would make the map larger than the number of symbols.
    EXPECT_EQ(records.size(), functions) << "records of functions that are no symbol";
}

TEST_F(BootCoverage, SourcePathsAreRelativeToTheTreeAndNameItsSources) {
    const Tracefile t = outtest::parseTracefile(cover(BOOT).text);
    std::set<std::string> files;
    for (const auto &[file, f] : t) {
        EXPECT_FALSE(std::filesystem::path(file).is_absolute()) << file;
        // The path must also lead to a real file when joined to the tree's root.
        EXPECT_TRUE(std::filesystem::exists(std::string(SOURCE_DIR) + "/" + file)) << file;
        files.insert(file);
    }
    // C++, the headers inlined into it, and the assembly.
    for (const char *f :
         {"firmware/clock/udelay.cpp", "firmware/console/snprintf.cpp", "firmware/regs/bus.h",
          "firmware/startup/sram_init1.S", "firmware/startup/vorn1.S", "firmware/stdio/vio.S"})
        EXPECT_EQ(files.count(f), 1u) << f;
}

TEST_F(BootCoverage, FilesOutsideTheGivenTreeAreLeftOutAndSaidSo) {
    // The tree is narrowed to one directory, and nothing is run: the test compares which files and
    // lines have records, not their counts.
    sim::Coverage coverage(simtest::bootImagePath(), std::string(SOURCE_DIR) + "/firmware/clock");
    std::ostringstream text;
    coverage.write(text, "boot");
    const Tracefile t = outtest::parseTracefile(text.str());
    EXPECT_EQ(t.count("udelay.cpp"), 1u);
    // The lines of firmware/clock, as the whole tree's tracefile has them, and no others.
    size_t lines = 0;
    for (const auto &[file, f] : outtest::parseTracefile(cover(BOOT).text))
        if (file.rfind("firmware/clock/", 0) == 0) {
            // 15 is the length of "firmware/clock/", so firmware/clock/udelay.cpp becomes
            // udelay.cpp, its name relative to the narrower tree.
            EXPECT_EQ(t.count(file.substr(15)), 1u) << file;
            lines += f.lines.size();
        }
    // The totals must cover only the files that were written, not those left out.
    EXPECT_EQ(coverage.totals().lines, lines);
    EXPECT_TRUE(contains(coverage.cutNote(), "the coverage leaves out ")) << coverage.cutNote();
}

// ---- lines and functions that particular runs reach

struct Reach {
    Scenario run;
    // Relative to the source tree: it serves both to open the source and to find the record in the
    // tracefile.
    const char *file;
    const char *text; // a fragment of the line
    bool reached;
};

void PrintTo(const Reach &r, std::ostream *os) {
    *os << r.run.name << ": " << r.file << " \"" << r.text << "\"";
}

// BootCoverage already derives from ::testing::Test, so only the parameter interface is added;
// TestWithParam would bring in a second Test base.
class LineReach : public BootCoverage, public ::testing::WithParamInterface<Reach> {};

TEST_P(LineReach, CountsTheLineOnlyWhenTheRunReachesIt) {
    const Reach &p = GetParam();
    const Covered c = cover(p.run);
    // A run that stopped early would leave lines unreached for the wrong reason, and the negative
    // cases would pass.
    ASSERT_TRUE(c.result.passed()) << c.result.verdict.text;
    // Looked up by its text, so the test keeps working when edits to the source move the line.
    const uint32_t line = outtest::sourceLine(p.file, p.text);
    const uint64_t n = countOf(record(outtest::parseTracefile(c.text), p.file).lines, line);
    if (p.reached) {
        EXPECT_GT(n, 0u) << p.file << ":" << line;
    } else {
        EXPECT_EQ(n, 0u) << p.file << ":" << line;
    }
}

// udelay's loop for a target past the timer's wrap runs only when the timer is near it.
constexpr const char *WRAPPED = "TIMER_TOP_BIT) && now >= target";
// The fragment has to fit on one source line, and the first line that holds it is the one used.
constexpr const char *UNWRAPPED = "while (busRead32(timer) < target)";

const char *const UDELAY = "firmware/clock/udelay.cpp";

// The wrapped loop is expected only with a timer about to wrap: 0xFFFFFFFA leaves 6 counts before
// 0 for the direct call, 0xFFFFFF80 leaves 128 for the boot. The last two rows do the same for the
// ordinary loop, which a boot reaches and a call of outputLed does not.
INSTANTIATE_TEST_SUITE_P(
    Udelay, LineReach,
    ::testing::Values(
        Reach{.run = {.name = "default boot"}, .file = UDELAY, .text = WRAPPED, .reached = false},
        Reach{.run = {.name = "boot, timer near its wrap", .chip = timerStart(0xFFFFFF80)},
              .file = UDELAY,
              .text = WRAPPED,
              .reached = true},
        Reach{.run = {.name = "call udelay 10", .function = "udelay", .args = {10}},
              .file = UDELAY,
              .text = WRAPPED,
              .reached = false},
        Reach{.run = {.name = "call udelay 10, timer near its wrap",
                      .function = "udelay",
                      .args = {10},
                      .chip = timerStart(0xFFFFFFFA)},
              .file = UDELAY,
              .text = WRAPPED,
              .reached = true},
        Reach{.run = {.name = "default boot"}, .file = UDELAY, .text = UNWRAPPED, .reached = true},
        Reach{.run = {.name = "call outputLed", .function = "outputLed", .args = {0x5A}},
              .file = UDELAY,
              .text = UNWRAPPED,
              .reached = false}),
    test::PrintedName());

struct Calls {
    Scenario run;
    // The source whose record should hold the function; the name is looked up in that record
    // alone.
    const char *file;
    const char *function;
    bool called;
};

void PrintTo(const Calls &c, std::ostream *os) {
    *os << c.run.name << ": " << c.function;
}

class FunctionCalls : public BootCoverage, public ::testing::WithParamInterface<Calls> {};

TEST_P(FunctionCalls, CountsAFunctionOnlyWhenTheRunEntersIt) {
    const Calls &p = GetParam();
    const Covered c = cover(p.run);
    // Without this, a run that failed before reaching the function would satisfy the cases that
    // expect no call.
    ASSERT_TRUE(c.result.passed()) << c.result.verdict.text;
    const uint64_t n = callsOf(record(outtest::parseTracefile(c.text), p.file), p.function);
    if (p.called) {
        EXPECT_GT(n, 0u);
    } else {
        EXPECT_EQ(n, 0u);
    }
}

const Scenario CALL_OUTPUT_LED{.name = "call outputLed", .function = "outputLed", .args = {0x5A}};
const Scenario CALL_RESET_DI{.name = "call resetDI", .function = "resetDI"};
const char *const GPIO = "firmware/io/gpio.cpp";
const char *const DI = "firmware/chip/enable_chipblocks.cpp";
const char *const INIT_CHIP = "firmware/startup/init_chip.cpp";

// Each function appears once as called and once as not called, so a count stuck at zero or above
// it fails one of the pair. The initChip rows also show that a direct call does not go through the
// boot's initialization.
INSTANTIATE_TEST_SUITE_P(
    Operations, FunctionCalls,
    ::testing::Values(
        Calls{.run = BOOT, .file = GPIO, .function = "outputLed", .called = false},
        Calls{.run = CALL_OUTPUT_LED, .file = GPIO, .function = "outputLed", .called = true},
        Calls{.run = BOOT, .file = DI, .function = "resetDI", .called = false},
        Calls{.run = CALL_RESET_DI, .file = DI, .function = "resetDI", .called = true},
        Calls{.run = CALL_RESET_DI, .file = INIT_CHIP, .function = "initChip", .called = false},
        Calls{.run = BOOT, .file = INIT_CHIP, .function = "initChip", .called = true}),
    test::PrintedName());

TEST_F(BootCoverage, UdelayCountsAsOftenAsTheRunCalledIt) {
    // The second chip id gives a different run to compare. The simulator keeps its own count of
    // udelay calls, which the tracefile's FNDA count has to equal.
    for (const Scenario &s : {BOOT, Scenario{.name = "id 0x20", .chip = chipWith(0x20, {})}}) {
        const Covered c = cover(s);
        const uint64_t n =
            callsOf(record(outtest::parseTracefile(c.text), "firmware/clock/udelay.cpp"), "udelay");
        EXPECT_EQ(n, c.result.udelayCalls) << s.name;
        // Keeps 0 == 0 from passing as agreement.
        EXPECT_GT(n, 0u) << s.name;
    }
}

TEST_F(BootCoverage, TheResetPathsAssemblyIsCovered) {
    const Tracefile t = outtest::parseTracefile(cover(BOOT).text);
    const FileCoverage &start = record(t, "firmware/startup/sram_init1.S");
    const FileCoverage &vorn = record(t, "firmware/startup/vorn1.S");
    // Each function's lines: from its FN line up to the next function's.
    const auto linesOf = [](const FileCoverage &f, const std::string &fn) {
        // at() throws for an unknown name, which ends the test with a failure and not with an
        // empty range.
        const uint32_t first = f.functionLines.at(fn);
        // Finds the smallest FN line above first. For the last function in the file nothing lowers
        // it, so its range runs to the end of the records.
        uint32_t next = UINT32_MAX;
        for (const auto &[name, line] : f.functionLines)
            if (line > first)
                next = std::min(next, line);
        std::vector<std::pair<uint32_t, uint64_t>> out;
        // The map is ordered by line, so the result is too; the vector table check below relies on
        // that.
        for (const auto &[line, count] : f.lines)
            if (line >= first && line < next)
                out.emplace_back(line, count);
        return out;
    };
    for (const char *fn : {"skResetHandler", "pre_user_code"}) {
        // Exactly once: a second entry would mean that the reset path ran again.
        EXPECT_EQ(callsOf(start, fn), 1u) << fn;
        const auto lines = linesOf(start, fn);
        // An empty list would let the loop below pass without checking anything.
        EXPECT_FALSE(lines.empty()) << fn;
        for (const auto &[line, count] : lines)
            EXPECT_GT(count, 0u) << fn << " line " << line;
    }
    EXPECT_EQ(callsOf(vorn, "_user_start"), 1u);
    for (const auto &[line, count] : linesOf(vorn, "_user_start"))
        EXPECT_GT(count, 0u) << "_user_start line " << line;
    // The vector table: its reset slot runs, the other slots and their handlers do not.
    const auto vectors = linesOf(start, "_start");
    // The ARM exception table has eight entries, here one source line each, with reset first.
    ASSERT_EQ(vectors.size(), 8u);
    EXPECT_EQ(vectors.front().second, 1u);
    for (size_t i = 1; i < vectors.size(); ++i)
        EXPECT_EQ(vectors[i].second, 0u) << "vector line " << vectors[i].first;
    // Checks the handlers themselves as well, so that entering one by some way other than its slot
    // would show.
    EXPECT_EQ(callsOf(start, "skUndefinedHandler"), 0u);
    EXPECT_EQ(callsOf(start, "skFIQHandler"), 0u);
}

// ---- branches

TEST_F(BootCoverage, BranchRecordsCountTheLoopsPassesAndItsExit) {
    const Covered c = cover({.name = "call udelay 10", .function = "udelay", .args = {10}});
    ASSERT_TRUE(c.result.passed()) << c.result.verdict.text;
    const Tracefile t = outtest::parseTracefile(c.text);
    const FileCoverage &f = record(t, UDELAY);
    const uint32_t loop = outtest::sourceLine("firmware/clock/udelay.cpp", UNWRAPPED);
    const uint32_t wrapped = outtest::sourceLine("firmware/clock/udelay.cpp", WRAPPED);
    // A source line can hold several conditional branches, each with its own records, so they are
    // gathered in file order before being checked.
    std::vector<FileCoverage::Branch> atLoop, atWrapped;
    for (const auto &b : f.branches) {
        if (b.line == loop)
            atLoop.push_back(b);
        if (b.line == wrapped)
            atWrapped.push_back(b);
    }
    // The loop's one conditional branch: taken back for every pass but the last, which falls
    // through once.
    ASSERT_EQ(atLoop.size(), 2u);
    // Record 0 is the taken direction and record 1 the fall-through: a loop of 5 passes gives 4
    // and 1. More than 1 here means that the loop really repeated.
    EXPECT_GT(atLoop[0].taken.value_or(0), 1u);
    EXPECT_EQ(atLoop[1].taken, std::optional<uint64_t>(1));
    // The wrapped loop's branches never ran: "-", not 0.
    ASSERT_FALSE(atWrapped.empty());
    for (const auto &b : atWrapped)
        EXPECT_EQ(b.taken, std::nullopt);
}

// ---- the same with and without idle-pass counting

class IdleSkip : public BootCoverage, public ::testing::WithParamInterface<Scenario> {};

// The same scenario runs twice, differing only in whether idle polling passes are counted in bulk
// or emulated one by one.
TEST_P(IdleSkip, TheTracefileIsTheSameWhenEveryPassIsEmulated) {
    const Covered counted = cover(GetParam(), true);
    const Covered emulated = cover(GetParam(), false);
    // Fatal, because if no pass was skipped both runs did the same work and equal tracefiles would
    // prove nothing.
    ASSERT_GT(counted.result.skippedPasses, 0u) << "nothing was counted: the test shows nothing";
    EXPECT_EQ(emulated.result.skippedPasses, 0u);
    // Checked apart from the text, because the tracefile holds no cycle count and would not show a
    // difference in time.
    EXPECT_EQ(counted.result.cycles, emulated.result.cycles);
    // Compares the whole text, so each count, the order of the records and the test name must all
    // match.
    EXPECT_EQ(counted.text, emulated.text);
}

// Covers boots and a direct call, with different timer starts and chip states. A scenario added
// here has to poll long enough for passes to be skipped, or the first assertion fails.
INSTANTIATE_TEST_SUITE_P(
    Runs, IdleSkip,
    ::testing::Values(BOOT, Scenario{.name = "timer near its wrap", .chip = timerStart(0xFFFFFF80)},
                      Scenario{.name = "id 0x20 plls-started",
                               .chip = chipWith(0x20, {"plls-started"})},
                      Scenario{.name = "call udelay 1000", .function = "udelay", .args = {1000}}),
    test::PrintedName());

// ---- images that give no coverage

TEST(CoverageErrors, AnImageWithoutDebugInformationIsRefusedWithThatReason) {
    const std::string path = simtest::programPath("handoff");
    try {
        sim::Coverage c(path, SOURCE_DIR);
        // Reached only if the constructor did not throw. An exception of another type is not
        // caught here and fails the test as well.
        ADD_FAILURE() << "no error";
    } catch (const sim::CoverageError &e) {
        EXPECT_TRUE(contains(e.what(), path + ": no debug information")) << e.what();
    }
}

TEST(CoverageErrors, AFileThatCannotBeReadIsRefusedWithTheSystemsReason) {
    test::TempDir dir;
    // The directory is new and nothing creates this file, so opening it has to fail.
    const std::string missing = dir.path() + "/none.elf";
    try {
        sim::Coverage c(missing, SOURCE_DIR);
        ADD_FAILURE() << "no error";
    } catch (const sim::CoverageError &e) {
        // The whole message is compared: the path, then the system's own text for a missing file.
        EXPECT_EQ(std::string(e.what()), missing + ": No such file or directory");
    }
}

} // namespace
