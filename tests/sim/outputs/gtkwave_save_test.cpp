// The GTKWave save file beside a dump: its text for a few signal sets and paths, written out; and
// gtkwave itself, headless under xvfb-run, opening the file of a boot moved with its dump to
// another folder, with every signal in its group and the whole run in the window (skipped when
// gtkwave or xvfb-run is not installed).
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <ostream>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "output_run.h"
#include "outputs/gtkwave_save.h"
#include "register_map.h"

namespace {

using sim::VcdSignal;

const VcdSignal AI_PLL_BIT31{"ai_pll_bit31", chip::AI_PLL_ADDR, 31, 31};
const VcdSignal DI_RESET{"di_reset", chip::RESETS_ADDR, 10, 10};
const VcdSignal LED{"led", chip::GPIO_OUT_ADDR, 23, 16};
const VcdSignal GPIO_2{"gpio_out_2", chip::GPIO_OUT_ADDR, 2, 2};
// Bits 23..16 of another register are no LEDs.
const VcdSignal CFG{"cfg", 0x0D8001CC, 23, 16};

struct SaveCase {
    const char *name;
    std::string dumpPath;
    std::vector<VcdSignal> signals;
    uint64_t endTime;
    std::string expected;
};

void PrintTo(const SaveCase &c, std::ostream *os) {
    *os << c.name;
}

class SaveText : public ::testing::TestWithParam<SaveCase> {};

TEST_P(SaveText, IsAsWrittenOut) {
    EXPECT_EQ(sim::gtkwaveSaveText(GetParam().dumpPath, GetParam().signals, GetParam().endTime),
              GetParam().expected);
}

const std::string HEAD = "[*] bootsim: the signals of a dump, grouped\n";
const std::string WINDOW = "[timestart] 0\n[size] 1400 700\n[signals_width] 260\n";
// The dump and the save file by their names, whatever the dump's folder.
const std::string NAMES = "[dumpfile] \"boot.vcd\"\n[savefile] \"boot.vcd.gtkw\"\n";
const std::string NO_PATH = "[*] the dump's path cannot be written here: give the dump first, "
                            "gtkwave DUMP DUMP.gtkw\n";

INSTANTIATE_TEST_SUITE_P(
    Saves, SaveText,
    ::testing::Values(
        // Groups in their order, whatever the order of the signals; a field in hex, a bit in
        // binary; 10^6 units fill 840 pixels with 5 % to spare at 2^17.93 / 200 units a pixel.
        SaveCase{"groups",
                 "/runs/boot.vcd",
                 {CFG, LED, GPIO_2, DI_RESET, AI_PLL_BIT31},
                 1000000,
                 HEAD + NAMES + WINDOW + "*-17.931569 0\n" +
                     "[treeopen] chip.\n"
                     "@800200\n-PLLs\n@28\nchip.ai_pll_bit31\n@1000200\n-PLLs\n"
                     "@800200\n-resets\n@28\nchip.di_reset\n@1000200\n-resets\n"
                     "@800200\n-GPIO\n@28\nchip.gpio_out_2\n@1000200\n-GPIO\n"
                     "@800200\n-LEDs\n@22\nchip.led[23:16]\n@1000200\n-LEDs\n"
                     "@800200\n-other registers\n@22\nchip.cfg[23:16]\n@1000200\n"
                     "-other registers\n"},
        // A run that ended at time 0 keeps gtkwave's own zoom.
        SaveCase{"no_time",
                 "/runs/boot.vcd",
                 {GPIO_2},
                 0,
                 HEAD + NAMES + WINDOW +
                     "[treeopen] chip.\n@800200\n-GPIO\n@28\nchip.gpio_out_2\n@1000200\n-GPIO\n"},
        // The names alone, whatever the folder (one that the file could not hold too).
        SaveCase{"relative_path",
                 "out/boot.vcd",
                 {GPIO_2},
                 0,
                 HEAD + NAMES + WINDOW +
                     "[treeopen] chip.\n@800200\n-GPIO\n@28\nchip.gpio_out_2\n@1000200\n-GPIO\n"},
        SaveCase{"bare_name",
                 "boot.vcd",
                 {GPIO_2},
                 0,
                 HEAD + NAMES + WINDOW +
                     "[treeopen] chip.\n@800200\n-GPIO\n@28\nchip.gpio_out_2\n@1000200\n-GPIO\n"},
        SaveCase{"quote_in_folder",
                 "/ru\"ns/boot.vcd",
                 {GPIO_2},
                 0,
                 HEAD + NAMES + WINDOW +
                     "[treeopen] chip.\n@800200\n-GPIO\n@28\nchip.gpio_out_2\n@1000200\n-GPIO\n"},
        // A name that would end the quoted name or the line is not written.
        SaveCase{"quote_in_path",
                 "/runs/a\"b.vcd",
                 {GPIO_2},
                 0,
                 HEAD + NO_PATH + WINDOW +
                     "[treeopen] chip.\n@800200\n-GPIO\n@28\nchip.gpio_out_2\n@1000200\n-GPIO\n"},
        SaveCase{"newline_in_path",
                 "/runs/a\n[dumpfile] \"/etc/passwd\".vcd",
                 {GPIO_2},
                 0,
                 HEAD + NO_PATH + WINDOW +
                     "[treeopen] chip.\n@800200\n-GPIO\n@28\nchip.gpio_out_2\n@1000200\n-GPIO\n"},
        SaveCase{"tab_in_path",
                 "/runs/a\tb.vcd",
                 {GPIO_2},
                 0,
                 HEAD + NO_PATH + WINDOW +
                     "[treeopen] chip.\n@800200\n-GPIO\n@28\nchip.gpio_out_2\n@1000200\n-GPIO\n"}),
    [](const ::testing::TestParamInfo<SaveCase> &i) { return std::string(i.param.name); });

TEST(SavePath, IsTheDumpsWithGtkwAndNoneButBesideARegularFile) {
    test::TempDir dir;
    const std::string fifo = dir.path() + "/fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    EXPECT_EQ(sim::gtkwaveSavePath("runs/boot.vcd"), "runs/boot.vcd.gtkw");
    EXPECT_EQ(sim::gtkwaveSavePath(dir.path()), "");
    EXPECT_EQ(sim::gtkwaveSavePath(fifo), "");
    EXPECT_EQ(sim::gtkwaveSavePath("/dev/null"), "");
    EXPECT_EQ(sim::gtkwaveSavePath("-"), "");
}

bool exists(const std::string &path) {
    struct stat st;
    return !path.empty() && ::stat(path.c_str(), &st) == 0;
}

// What gtkwave opened for a save file, as gtkwave_traces.tcl prints it.
struct Opened {
    std::string dump;
    std::vector<std::string> traces; // "NAME FLAGS" in the window's order
    uint64_t start = 0, end = 0, max = 0;
};

Opened openInGtkwave(const std::string &save, const std::string &dir) {
    test::Spawn how;
    how.dir = dir;
    const test::ProgramRun r =
        test::runProgram({XVFB_RUN_PATH, "-a", GTKWAVE_PATH, "-S", GTKWAVE_SCRIPT, save}, how);
    EXPECT_EQ(r.status, 0) << r.err;
    Opened o;
    for (const std::string &line : test::splitLines(r.out)) {
        if (line.rfind("dump ", 0) == 0)
            o.dump = line.substr(5);
        else if (line.rfind("trace ", 0) == 0)
            o.traces.push_back(line.substr(6));
        else if (line.rfind("window ", 0) == 0) {
            unsigned long long s = 0, e = 0, m = 0;
            std::sscanf(line.c_str(), "window %llu %llu %llu", &s, &e, &m);
            o.start = s;
            o.end = e;
            o.max = m;
        }
    }
    return o;
}

// A group's first and last trace, and the flags of bits and fields, as gtkwave gives them.
const std::string BEGIN = " 8389120", END = " 16777728", BIT = " 40", FIELD = " 34";

std::vector<std::string> bootTraces() {
    std::vector<std::string> t = {"PLLs" + BEGIN};
    for (const char *pll : {"ai_pll", "vi_pll", "usb_pll"})
        for (const char *bit : {"_bit31", "_bit30"})
            t.push_back(std::string(pll) + bit + BIT);
    t.insert(t.end(),
             {"PLLs" + END, "resets" + BEGIN, "di_reset" + BIT, "block_reset[31:0]" + FIELD,
              "resets" + END, "GPIO" + BEGIN, "gpio_out[23:0]" + FIELD});
    for (int line = 0; line < 24; ++line)
        t.push_back("gpio_out_" + std::to_string(line) + BIT);
    t.insert(t.end(), {"GPIO" + END, "LEDs" + BEGIN, "led[23:16]" + FIELD, "LEDs" + END});
    return t;
}

struct GtkwaveCase {
    const char *name;
    std::vector<std::string> args;  // after the image and --vcd
    std::vector<std::string> added; // the traces of added signals, after the LEDs
};

void PrintTo(const GtkwaveCase &c, std::ostream *os) {
    *os << c.name;
}

class InGtkwave : public ::testing::TestWithParam<GtkwaveCase> {};

// bootsim runs in one folder with a relative --vcd; the dump and its save file are moved to a
// folder of another name (with a space) elsewhere, and gtkwave runs beside it, in a folder that
// holds a dump of the same name it must not take.
TEST_P(InGtkwave, OpensTheMovedDumpWithEverySignalInItsGroupAndTheWholeRun) {
    if (std::string(GTKWAVE_PATH).empty() || std::string(XVFB_RUN_PATH).empty())
        GTEST_SKIP() << "gtkwave or xvfb-run is not installed (scripts/setup)";
    test::TempDir runs, elsewhere;
    std::filesystem::create_directory(runs.path() + "/out");
    std::vector<std::string> args = {simtest::bootImagePath(), "--vcd", "out/boot.vcd"};
    args.insert(args.end(), GetParam().args.begin(), GetParam().args.end());
    simtest::Spawn how;
    how.dir = runs.path();
    const simtest::Command run = simtest::runBootsim(args, how);
    ASSERT_EQ(run.status, 0) << run.err;
    const std::string written = runs.path() + "/out/boot.vcd";
    ASSERT_TRUE(exists(written + ".gtkw"));
    const std::string moved = elsewhere.path() + "/moved here";
    std::filesystem::create_directory(moved);
    std::filesystem::rename(written, moved + "/boot.vcd");
    std::filesystem::rename(written + ".gtkw", moved + "/boot.vcd.gtkw");
    std::filesystem::copy_file(moved + "/boot.vcd", elsewhere.path() + "/boot.vcd");

    const Opened o = openInGtkwave("moved here/boot.vcd.gtkw", elsewhere.path());
    EXPECT_EQ(o.dump, moved + "/boot.vcd");
    std::vector<std::string> expected = bootTraces();
    if (!GetParam().added.empty()) {
        expected.push_back("other registers" + BEGIN);
        expected.insert(expected.end(), GetParam().added.begin(), GetParam().added.end());
        expected.push_back("other registers" + END);
    }
    EXPECT_EQ(o.traces, expected);
    // The whole run, and not much more.
    ASSERT_GT(o.max, 0u);
    EXPECT_EQ(o.start, 0u);
    EXPECT_GE(o.end, o.max);
    EXPECT_LE(o.end, o.max + o.max / 10);
}

INSTANTIATE_TEST_SUITE_P(
    Runs, InGtkwave,
    ::testing::Values(GtkwaveCase{"boot_at_162_MHz", {}, {}},
                      GtkwaveCase{"clock_undefined", {"--preset", "divider-0"}, {}},
                      GtkwaveCase{"added_signals",
                                  {"--vcd-signal", "cfg=0x0D8001CC", "--vcd-signal",
                                   "cfg_bit6=0x0D8001CC:6"},
                                  {"cfg[31:0]" + FIELD, "cfg_bit6" + BIT}}),
    [](const ::testing::TestParamInfo<GtkwaveCase> &i) { return std::string(i.param.name); });

TEST(DumpOnStandardOutput, HasNoSaveFile) {
    test::TempDir dir;
    simtest::Spawn how;
    how.dir = dir.path();
    how.stdoutPath = dir.path() + "/out";
    const simtest::Command run = simtest::runBootsim({simtest::bootImagePath(), "--vcd", "-"}, how);
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_NE(test::readFile(dir.path() + "/out").find("$enddefinitions"), std::string::npos);
    EXPECT_FALSE(exists(dir.path() + "/-.gtkw"));
}

// Outputs that would write over the save file, or that it would write over: refused before the
// run, and no file is made.
struct CollisionCase {
    const char *name;
    std::vector<std::string> args; // after the image; {dir}: the run's folder
    std::string message;
};

void PrintTo(const CollisionCase &c, std::ostream *os) {
    *os << c.name;
}

class SaveFileCollision : public ::testing::TestWithParam<CollisionCase> {};

std::string inDir(std::string text, const std::string &dir) {
    for (size_t at; (at = text.find("{dir}")) != std::string::npos;)
        text.replace(at, 5, dir);
    return text;
}

TEST_P(SaveFileCollision, IsRefusedBeforeTheRun) {
    test::TempDir dir;
    std::filesystem::create_symlink("x.vcd.gtkw", dir.path() + "/link");
    std::vector<std::string> args = {simtest::bootImagePath()};
    for (const std::string &a : GetParam().args)
        args.push_back(inDir(a, dir.path()));
    const simtest::Command run = simtest::runBootsim(args);
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.err, "bootsim: " + inDir(GetParam().message, dir.path()) + "\n");
    std::vector<std::string> made;
    for (const auto &e : std::filesystem::directory_iterator(dir.path()))
        made.push_back(e.path().filename().string());
    EXPECT_EQ(made, std::vector<std::string>{"link"});
}

INSTANTIATE_TEST_SUITE_P(
    Outputs, SaveFileCollision,
    ::testing::Values(
        CollisionCase{"trace_on_it",
                      {"--vcd", "{dir}/x.vcd", "--trace", "{dir}/x.vcd.gtkw"},
                      "the GTKWave save file and the trace cannot both go to {dir}/x.vcd.gtkw"},
        CollisionCase{"timeline_on_it",
                      {"--timeline", "{dir}/y.gtkw", "--vcd", "{dir}/y"},
                      "the GTKWave save file and the timeline cannot both go to {dir}/y.gtkw"},
        CollisionCase{"through_a_link",
                      {"--vcd", "{dir}/x.vcd", "--exec-trace", "{dir}/link"},
                      "the GTKWave save file cannot go to {dir}/x.vcd.gtkw: it is the same file "
                      "as {dir}/link (the instruction trace)"}),
    [](const ::testing::TestParamInfo<CollisionCase> &i) { return std::string(i.param.name); });

} // namespace
