// Source coverage of small programs whose line tables and symbols are known: the exact records of
// a boot of tests/sim/programs/covered.S, written out by hand, and images made to make the
// tracefile lie, read host files, or cost time and memory out of proportion to their size.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "outputs/coverage.h"
#include "param_name.h"
#include "sim_support.h"

namespace {

using simtest::contains;

// The lines of text that start with one of the prefixes, in order.
std::vector<std::string> recordsOf(const std::string &text,
                                   const std::vector<std::string> &prefixes) {
    std::vector<std::string> out;
    for (const std::string &l : test::splitLines(text))
        for (const std::string &prefix : prefixes)
            if (l.compare(0, prefix.size(), prefix) == 0) {
                out.push_back(l);
                break;
            }
    return out;
}

std::string joined(const std::vector<std::string> &lines) {
    std::string out;
    for (const std::string &l : lines)
        out += l + "\n";
    return out;
}

// ---- a boot of covered.S, record by record

const char *const TEST_NAME = "covered boot\nSF:/etc/passwd";

std::string coveredTracefile(sim::CoverageTotals *totals = nullptr) {
    sim::Coverage coverage(simtest::programPath("covered"), SOURCE_DIR);
    sim::SimConfig c;
    c.observers.push_back(&coverage);
    const sim::RunResult r = simtest::boot(simtest::program("covered"), c);
    EXPECT_TRUE(r.passed()) << r.verdict.text;
    std::ostringstream text;
    coverage.write(text, TEST_NAME);
    if (totals)
        *totals = coverage.totals();
    return text.str();
}

struct Records {
    const char *behaviour;
    std::vector<std::string> prefixes;
    std::vector<std::string> expected;
};

void PrintTo(const Records &r, std::ostream *os) {
    *os << r.behaviour;
}

class CoveredBoot : public ::testing::TestWithParam<Records> {};

TEST_P(CoveredBoot, WritesTheRecordsWrittenOutByHand) {
    const Records &p = GetParam();
    EXPECT_EQ(joined(recordsOf(coveredTracefile(), p.prefixes)), joined(p.expected));
}

// The lines of covered.S: _start 14-28 (a literal pool after 28), count 34-36, most 42-48,
// sizeless 53-55, twin 59, twin (renamed twin_b) 64-65, never 70-72, thumbLoop 79-83,
// callIfNot 89-92 (89 and 90 at its first address).
INSTANTIATE_TEST_SUITE_P(
    Records, CoveredBoot,
    ::testing::Values(
        Records{"the test name keeps letters, digits and _ only",
                {"TN:"},
                {"TN:covered_boot_SF__etc_passwd"}},
        Records{"the source is named relative to the tree",
                {"SF:"},
                {"SF:tests/sim/programs/covered.S"}},
        // twin twice: the first one's line; a size-0 symbol is a function like the others;
        // callIfNot starts with two rows: the first.
        Records{"a function's line is its first row's, one per name",
                {"FN:"},
                {"FN:14,_start", "FN:34,count", "FN:42,most", "FN:53,sizeless", "FN:59,twin",
                 "FN:70,never", "FN:79,thumbLoop", "FN:89,callIfNot"}},
        // count loops back to its first instruction 3 times in 2 calls, sizeless once in 1:
        // neither is an entry. The two twins are entered once and twice.
        Records{"entries are counted from outside the function only",
                {"FNDA:"},
                {"FNDA:1,_start", "FNDA:2,count", "FNDA:1,most", "FNDA:1,sizeless", "FNDA:3,twin",
                 "FNDA:0,never", "FNDA:1,thumbLoop", "FNDA:0,callIfNot"}},
        // ARM bne back (taken 2 + 1, falls through 1 + 1), bne back on a line of four
        // instructions (3, 1), bhi (1, 1), a beq that never ran, a Thumb bne (1, 1). Not the
        // unconditional b of line 45, the bl and blx of _start, the blne of line 91, nor the
        // literal 0x0AFFFFFE after line 28, which reads as beq.
        Records{"a branch record is a conditional branch, with its target",
                {"BRDA:"},
                {"BRDA:35,0,0,3", "BRDA:35,0,1,2", "BRDA:42,0,0,3", "BRDA:42,0,1,1",
                 "BRDA:54,0,0,1", "BRDA:54,0,1,1", "BRDA:71,0,0,-", "BRDA:71,0,1,-",
                 "BRDA:82,0,0,1", "BRDA:82,0,1,1"}},
        // Line 42: a mov run once, then add, cmp and bne four times each. Lines 43 and 44: two
        // rows at one address. Line 46 is jumped over.
        Records{"a line counts as its most executed instruction",
                {"DA:"},
                {"DA:14,1", "DA:15,1", "DA:16,1", "DA:17,1", "DA:18,1", "DA:19,1", "DA:20,1",
                 "DA:21,1", "DA:22,1", "DA:23,1", "DA:24,1", "DA:25,1", "DA:26,1", "DA:27,1",
                 "DA:28,1", "DA:34,5", "DA:35,5", "DA:36,2", "DA:42,4", "DA:43,1", "DA:44,1",
                 "DA:45,1", "DA:46,0", "DA:48,1", "DA:53,2", "DA:54,2", "DA:55,1", "DA:59,1",
                 "DA:64,2", "DA:65,2", "DA:70,0", "DA:71,0", "DA:72,0", "DA:79,1", "DA:81,2",
                 "DA:82,2", "DA:83,1", "DA:89,0", "DA:90,0", "DA:91,0", "DA:92,0"}},
        Records{"the totals",
                {"FNF:", "FNH:", "BRF:", "BRH:", "LF:", "LH:"},
                {"FNF:8", "FNH:6", "BRF:10", "BRH:8", "LF:41", "LH:33"}}),
    test::PrintedName());

TEST(CoveredBootFile, HoldsNoOtherRecord) {
    const std::string text = coveredTracefile();
    const size_t known =
        recordsOf(text, {"TN:", "SF:", "FN", "BR", "DA:", "LF:", "LH:", "end_of_record"}).size();
    EXPECT_EQ(known, test::splitLines(text).size()) << text;
    EXPECT_EQ(recordsOf(text, {"end_of_record"}).size(), 1u);
}

TEST(CoveredBootFile, LcovAndGenhtmlReadItWithTheSameTotals) {
    test::TempDir dir;
    const std::string path = dir.path() + "/covered.info", html = dir.path() + "/html";
    sim::CoverageTotals t;
    {
        std::ofstream out(path);
        out << coveredTracefile(&t);
    }
    EXPECT_EQ(t.lines, 41u);
    EXPECT_EQ(t.linesHit, 33u);
    EXPECT_EQ(t.functions, 8u);
    EXPECT_EQ(t.functionsHit, 6u);
    EXPECT_EQ(t.branches, 10u);
    EXPECT_EQ(t.branchesHit, 8u);
    test::ProgramRun lcov =
        test::runProgram({LCOV_PATH, "--summary", path, "--rc", "lcov_branch_coverage=1"});
    ASSERT_EQ(lcov.status, 0) << lcov.err;
    const std::string summary = lcov.out + lcov.err;
    for (const char *totals : {"(33 of 41 lines)", "(6 of 8 functions)", "(8 of 10 branches)"})
        EXPECT_TRUE(contains(summary, totals)) << summary << "\nexpected " << totals;
    test::Spawn inTree;
    inTree.dir = SOURCE_DIR;
    test::ProgramRun genhtml =
        test::runProgram({GENHTML_PATH, "--quiet", "--branch-coverage", "-o", html, path}, inTree);
    ASSERT_EQ(genhtml.status, 0) << genhtml.err;
    size_t pages = 0;
    for (const auto &e : std::filesystem::recursive_directory_iterator(html))
        pages += e.path().filename() == "covered.S.gcov.html";
    EXPECT_EQ(pages, 1u);
}

// ---- images made to make the tracefile lie or cost too much

// Assembles a program that hands off at once and then holds body (never run), with the tree's
// name for @TREE@, links it at the reset vector and runs objcopy with the extra arguments.
std::string assemble(const std::string &dir, const std::string &body,
                     const std::vector<std::string> &objcopy = {}) {
    std::string text = "    .syntax unified\n    .arm\n    .text\n    .global _start\n"
                       "    .type _start, %function\n_start:\n    ldr sp, =0x00103800\n"
                       "    ldr pc, =0x00100000\n    .ltorg\n" +
                       body + "\n";
    for (size_t at; (at = text.find("@TREE@")) != std::string::npos;)
        text.replace(at, 6, SOURCE_DIR);
    const std::string src = dir + "/hostile.s", linked = dir + "/linked.elf",
                      elf = dir + "/hostile.elf";
    std::ofstream(src) << text;
    test::ProgramRun as = test::runProgram({ARM_GCC_PATH, "-mbig-endian", "-mcpu=arm926ej-s",
                                            "-nostdlib", "-nostartfiles", "-Wl,-Ttext=0xFFF00000",
                                            "-o", objcopy.empty() ? elf : linked, src});
    EXPECT_EQ(as.status, 0) << as.err;
    if (!objcopy.empty()) {
        std::vector<std::string> args = {ARM_OBJCOPY_PATH};
        args.insert(args.end(), objcopy.begin(), objcopy.end());
        args.push_back(linked);
        args.push_back(elf);
        test::ProgramRun oc = test::runProgram(args);
        EXPECT_EQ(oc.status, 0) << oc.err;
    }
    return elf;
}

std::string repeated(const std::string &text, size_t n) {
    std::string out;
    for (size_t i = 0; i < n; ++i)
        out += text;
    return out;
}

struct Hostile {
    const char *name;
    std::string body;
    std::vector<std::string> objcopy = {};
    std::vector<std::string> present = {}; // tracefile lines
    std::vector<std::string> absent = {};
    std::map<std::string, size_t> counts = {}; // lines with a prefix
    std::string note = {};                     // a part of the coverage's cut note; "": none
};

void PrintTo(const Hostile &h, std::ostream *os) {
    *os << h.name;
}

const size_t MAPPINGS = 400; // $a symbols at one address
const size_t ROWS = 100000;  // line rows at one address
const char *const TREE_FILE = "    .file 1 \"@TREE@/hostile.s\"\n";

std::vector<std::string> mappingSymbols() {
    std::vector<std::string> out;
    for (size_t i = 0; i < MAPPINGS; ++i) {
        out.push_back("--add-symbol");
        out.push_back("$a=.text:0xc,local");
    }
    return out;
}

class HostileImage : public ::testing::TestWithParam<Hostile> {};

TEST_P(HostileImage, GivesAnHonestTracefileAtItsOwnSize) {
    const Hostile &p = GetParam();
    test::TempDir dir;
    const std::string elf = assemble(dir.path(), p.body, p.objcopy);
    sim::Coverage coverage(elf, SOURCE_DIR);
    std::ostringstream out;
    coverage.write(out, "boot");
    const std::string text = out.str();
    const std::vector<std::string> lines = test::splitLines(text);
    for (const std::string &l : p.present)
        EXPECT_NE(std::find(lines.begin(), lines.end(), l), lines.end()) << "no " << l;
    for (const std::string &l : p.absent)
        EXPECT_EQ(std::find(lines.begin(), lines.end(), l), lines.end()) << "a line " << l;
    for (const auto &[prefix, n] : p.counts)
        EXPECT_EQ(recordsOf(text, {prefix}).size(), n) << prefix;
    if (p.note.empty()) {
        EXPECT_EQ(coverage.cutNote(), "");
    } else {
        EXPECT_TRUE(contains(coverage.cutNote(), p.note)) << coverage.cutNote();
    }

    // bootsim says what it left out, and the run still passes.
    const std::string info = dir.path() + "/hostile.info";
    const simtest::Command run = simtest::runBootsim({"--coverage", info, elf});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(test::readFile(info), text);
    if (!p.note.empty()) {
        EXPECT_TRUE(contains(run.err, "bootsim: warning: " + coverage.cutNote() + "\n")) << run.err;
        EXPECT_TRUE(contains(run.out, "incomplete")) << run.out;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Images, HostileImage,
    ::testing::Values(
        Hostile{.name = "a newline in a function's name",
                .body = std::string(TREE_FILE) + "    .loc 1 5\n    nop\n    nop\n",
                .objcopy = {"--add-symbol", "f\nFNDA:999,f=.text:0x10,function,global"},
                .present = {"FN:5,f\\x0AFNDA:999,f", "FNDA:0,f\\x0AFNDA:999,f"},
                .absent = {"FNDA:999,f"}},
        Hostile{.name = "a newline in a source file's name",
                .body = std::string(TREE_FILE) +
                        "    .file 2 \"@TREE@/x\\nSF:/etc/shadow\\nDA:77,123456\"\n"
                        "    .loc 1 5\n    nop\n    .loc 2 6\n    nop\n",
                .present = {"SF:hostile.s", "DA:5,0"},
                .absent = {"SF:/etc/shadow", "DA:77,123456", "DA:6,0"},
                .note = "leaves out 1 source file outside the source tree or with control "
                        "characters in the name (the first: \"" SOURCE_DIR
                        "/x\\x0ASF:/etc/shadow\\x0ADA:77,123456\"), with 1 line and 0 "
                        "functions"},
        Hostile{.name = "a path that climbs out of the tree",
                .body = std::string(TREE_FILE) +
                        "    .file 2 \"@TREE@/../../../../etc/passwd\"\n"
                        "    .file 3 \"/tmp/../../../../etc/passwd\"\n"
                        "    .loc 1 5\n    nop\n    .loc 2 6\n    nop\n    .loc 3 7\n    nop\n",
                .present = {"SF:hostile.s", "DA:5,0"},
                .absent = {"SF:/etc/passwd", "SF:/tmp/../../../../etc/passwd", "SF:etc/passwd",
                           "DA:6,0", "DA:7,0"},
                .note = "leaves out 2 source files"},
        Hostile{.name = "many rows at one address",
                .body = std::string(TREE_FILE) + "    .set n, 1\n    .rept " +
                        std::to_string(ROWS) +
                        "\n    .loc 1 n\n    .set n, n + 1\n    .endr\n"
                        "    nop\n",
                .present = {"DA:1,0", "DA:" + std::to_string(ROWS) + ",0"},
                .counts = {{"DA:", ROWS}}},
        Hostile{.name = "mapping symbols at one address",
                .body = std::string(TREE_FILE) + "    .loc 1 5\n" +
                        repeated("    bne . + 8\n    nop\n", MAPPINGS),
                .objcopy = mappingSymbols(),
                .counts = {{"BRDA:", 2 * MAPPINGS}, {"BRF:" + std::to_string(2 * MAPPINGS), 1}}}),
    test::PrintedName());

// A code section header moved away from the segment that holds its bytes.
TEST(HostileImageRefused, ACodeSectionOutsideTheLoadedSegmentsIsRefused) {
    test::TempDir dir;
    const std::string elf =
        assemble(dir.path(), std::string(TREE_FILE) + "    .loc 1 5\n    nop\n");
    std::string bytes = test::readFile(elf);
    const auto be = [&](size_t at, int n) {
        uint32_t v = 0;
        for (int i = 0; i < n; ++i)
            v = (v << 8) | static_cast<uint8_t>(bytes[at + i]);
        return v;
    };
    const uint32_t shoff = be(32, 4), shentsize = be(46, 2), shnum = be(48, 2),
                   shstrndx = be(50, 2);
    const uint32_t names = be(shoff + shstrndx * shentsize + 16, 4);
    bool patched = false;
    for (uint32_t i = 0; i < shnum; ++i) {
        const size_t sh = shoff + i * shentsize;
        if (bytes.compare(names + be(sh, 4), 6, std::string(".text\0", 6)) != 0)
            continue;
        for (int k = 0; k < 4; ++k)
            bytes[sh + 12 + k] = 0; // sh_addr
        patched = true;
    }
    ASSERT_TRUE(patched);
    const std::string moved = dir.path() + "/moved.elf";
    std::ofstream(moved, std::ios::binary) << bytes;
    const std::string why = moved + ": code section .text at 0x00000000 (";
    try {
        sim::Coverage c(moved, SOURCE_DIR);
        ADD_FAILURE() << "no error";
    } catch (const sim::CoverageError &e) {
        EXPECT_TRUE(contains(e.what(), why)) << e.what();
        EXPECT_TRUE(contains(e.what(), "lies in no loaded segment of on-chip memory")) << e.what();
    }
    const simtest::Command run = simtest::runBootsim({"--coverage", dir.path() + "/x.info", moved});
    EXPECT_EQ(run.status, 2);
    EXPECT_TRUE(contains(run.err, "bootsim: --coverage: " + why)) << run.err;
    EXPECT_FALSE(std::filesystem::exists(dir.path() + "/x.info"));
}

} // namespace
