// The bootsim program as a user runs it: bad input refused with status 2 and a message that
// names the file and the reason, the verdicts as exit status, the summary, the trace file.
#include <gtest/gtest.h>

#include <ostream>

#include <fstream>
#include <sstream>

#include "elf_writer.h"
#include "sim_support.h"
#include "symbols.h"
#include "text.h"

namespace {

using simtest::contains;
using simtest::ElfLayout;
using simtest::runBootsim;

// A file that cannot be opened gives an empty string and no error, so callers check that the text
// is not empty before they index into it.
std::string readText(const std::string &path) {
    std::ifstream in(path);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// A newline at the end of the text adds no empty last element, so the size equals the number of
// records in a trace.
std::vector<std::string> lines(const std::string &text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string l; std::getline(in, l);)
        out.push_back(l);
    return out;
}

std::string programPath(const std::string &name) {
    return std::string(SIM_PROGRAMS_DIR) + "/" + name + ".elf";
}

// The name serves twice: as the file name in the temporary directory and, up to its first dot, as
// the name of the test. Two rows must therefore differ before the dot.
struct BadFile {
    const char *name;
    std::function<std::vector<uint8_t>()> make; // nullptr: the file is not created
    const char *reason;
};

void PrintTo(const BadFile &b, std::ostream *os) {
    *os << b.name;
}

// Starts from a layout that is good and applies one change, so the refusal can be put down to that
// change alone.
std::vector<uint8_t> layout(const std::function<void(ElfLayout &)> &change) {
    ElfLayout s = simtest::goodLayout();
    change(s);
    return simtest::writeElf(s);
}

class BadInput : public ::testing::TestWithParam<BadFile> {};

TEST_P(BadInput, IsRefusedWithTheFileAndTheReason) {
    simtest::TempDir dir;
    std::string path = dir.path() + "/" + GetParam().name;
    // An empty std::function tests as false, which leaves the path without a file for the
    // missing.elf case.
    if (GetParam().make)
        simtest::writeFile(dir.path(), GetParam().name, GetParam().make());
    // Plain runs and calls have to refuse the file alike. In the call form the reason about the
    // file must come out, not one about the function name.
    for (bool calling : {false, true}) {
        simtest::Command c = calling ? runBootsim({"call", path, "armFn"}) : runBootsim({path});
        EXPECT_EQ(c.status, 2) << c.err;
        EXPECT_EQ(c.out, "");
        EXPECT_TRUE(contains(c.err, "bootsim: " + path + ": ")) << c.err;
        EXPECT_TRUE(contains(c.err, GetParam().reason)) << c.err;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Files, BadInput,
    ::testing::Values(BadFile{"missing.elf", nullptr, "cannot open: No such file or directory"},
                      BadFile{"notes.txt",
                              [] {
                                  std::string t = "not an image\n";
                                  // Built from the string's range, so the file has no terminating
                                  // zero byte.
                                  return std::vector<uint8_t>(t.begin(), t.end());
                              },
                              "not an ELF file"},
                      BadFile{"little.elf", [] { return layout([](ElfLayout &s) { s.data = 1; }); },
                              "little-endian ELF"},
                      BadFile{"x86.elf",
                              [] {
                                  return layout([](ElfLayout &s) {
                                      s.machine = 3; // EM_386
                                  });
                              },
                              "not an ARM ELF (machine 3)"},
                      BadFile{"truncated.elf",
                              [] {
                                  std::vector<uint8_t> b = simtest::writeElf(simtest::goodLayout());
                                  // 130 bytes is more than the 52 bytes of a 32-bit ELF header, so
                                  // the file still passes as ELF and is refused for its missing
                                  // content.
                                  b.resize(130);
                                  return b;
                              },
                              "truncated"},
                      BadFile{"outside.elf",
                              [] {
                                  return layout([](ElfLayout &s) {
                                      // Both addresses move together, so the segment lies outside
                                      // whichever of them the loader goes by. The message counts
                                      // segments from 0, which makes this one segment 1.
                                      s.segments[1].paddr = s.segments[1].vaddr = 0x00100000;
                                  });
                              },
                              "segment 1 at 0x00100000 (4 bytes) lies outside on-chip memory"}),
    [](const ::testing::TestParamInfo<BadFile> &info) {
        std::string n = info.param.name;
        // GoogleTest takes letters, digits and underscores in a test name, so the extension is cut
        // off: "x86.elf" becomes "x86".
        return n.substr(0, n.find('.'));
    });

TEST(BadInput, TheRealImageCutShortIsRefused) {
    simtest::TempDir dir;
    std::ifstream in(simtest::bootImagePath(), std::ios::binary);
    ASSERT_TRUE(in) << "the boot image is missing: build the arm preset first";
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), {});
    // The cuts leave 100 bytes, half of the image, and all but its last byte. The last one demands
    // that the loader notice even a single missing byte.
    for (size_t keep : {size_t{100}, bytes.size() / 2, bytes.size() - 1}) {
        std::string path = simtest::writeFile(
            dir.path(), "cut.elf", std::vector<uint8_t>(bytes.begin(), bytes.begin() + keep));
        simtest::Command c = runBootsim({path});
        EXPECT_EQ(c.status, 2) << keep;
        EXPECT_TRUE(contains(c.err, path + ": truncated")) << c.err;
    }
}

// One wrong command line. The field what becomes the test's name, so it has to be a valid
// identifier and unique in the table; message is a fragment to be found on standard error.
struct Usage {
    const char *what;
    std::vector<std::string> args;
    const char *message;
};

void PrintTo(const Usage &b, std::ostream *os) {
    *os << b.what;
}

class UsageErrors : public ::testing::TestWithParam<Usage> {};

TEST_P(UsageErrors, GiveStatus2AndSayWhy) {
    std::vector<std::string> args;
    // The word PROGRAM stands for the path of a good program, which leaves the argument under test
    // as the one thing wrong with the command line.
    for (const std::string &a : GetParam().args)
        args.push_back(a == "PROGRAM" ? programPath("calls") : a);
    simtest::Command c = runBootsim(args);
    EXPECT_EQ(c.status, 2) << c.out << c.err;
    EXPECT_TRUE(contains(c.err, GetParam().message)) << c.err;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, UsageErrors,
    ::testing::Values(
        Usage{"no_image", {}, "no image given"},
        Usage{"unknown_option", {"--bogus", "PROGRAM"}, "bogus"},
        Usage{"bad_chip_id", {"--chip-id", "12z", "PROGRAM"}, "--chip-id: \"12z\" is not"},
        Usage{"bad_set", {"--set", "0x0D800214", "PROGRAM"}, "is not ADDR=VALUE"},
        Usage{"bad_preset", {"--preset", "warp-speed", "PROGRAM"}, "no preset \"warp-speed\""},
        Usage{"bad_trace_format", {"--trace-format", "xml", "PROGRAM"}, "xml"},
        Usage{"bad_max_cycles", {"--max-cycles", "-5", "PROGRAM"}, "--max-cycles"},
        Usage{"call_without_name", {"call", "PROGRAM"}, "NAME"},
        Usage{
            "call_unknown", {"call", "PROGRAM", "noSuchFunction"}, "no function noSuchFunction in"},
        Usage{"call_data", {"call", "PROGRAM", "dataObject"}, "no function dataObject"},
        Usage{"call_five_args",
              {"call", "PROGRAM", "sum4", "1", "2", "3", "4", "5"},
              "at most four arguments"},
        Usage{"call_bad_arg", {"call", "PROGRAM", "sum4", "0x1q"}, "argument: \"0x1q\""},
        Usage{"trace_unwritable",
              {"--trace", "/nonexistent/dir/trace.txt", "PROGRAM"},
              "cannot write the trace"},
        Usage{"root_missing",
              {"--semihost-root", "/nonexistent/root", "PROGRAM"},
              "semihosting root /nonexistent/root"}),
    [](const ::testing::TestParamInfo<Usage> &info) { return std::string(info.param.what); });

TEST(Bootsim, HelpListsTheOptionsAndPresets) {
    simtest::Command c = runBootsim({"--help"});
    EXPECT_EQ(c.status, 0);
    for (const char *part : {"--chip-id", "--set", "--preset", "--timer-stuck", "--max-cycles",
                             "--semihost-root", "--trace", "--trace-format", "--normalized",
                             "plls-started", "strap-162", "divider-0", "call"})
        EXPECT_TRUE(contains(c.out, part)) << part;
}

TEST(Bootsim, BootsTheRealImageAndSummarizes) {
    simtest::Command c = runBootsim({simtest::bootImagePath()});
    ASSERT_EQ(c.status, 0) << c.out << c.err;
    EXPECT_EQ(c.err, "");
    // The fragments avoid figures that shift with the image, such as the address the hand-off
    // comes from. The clock is checked by its derivation: 3888 / 24 = 162.
    for (const char *part :
         {"chip identity  0x00000010: revision 1, sub-revision 0",
          "system clock   162 MHz from 3888 / 24 (ACR 0x1B0)", " us at 162 MHz", "udelay ",
          "ticks x 128)", "bus accesses", "verdict        OK: hand-off to 0x00100000 from",
          "(_user_start): ARM state, sp 0x00103800, supervisor mode, IRQ and FIQ masked"})
        EXPECT_TRUE(contains(c.out, part)) << part << "\n" << c.out;
}

TEST(Bootsim, ExitStatusFollowsTheVerdict) {
    // The chip identity picks what the test program does, so one program covers several endings.
    // Identity 13 is given a budget of 1000 cycles, which keeps that run short.
    const std::pair<std::vector<std::string>, int> cases[] = {
        {{"--chip-id", "0", programPath("handoff")}, 0},
        {{"--chip-id", "2", programPath("handoff")}, 1},
        {{"--chip-id", "0", programPath("faults")}, 1},
        {{"--chip-id", "14", programPath("faults")}, 1}, // hands off, but a refused access
        {{"--chip-id", "13", "--max-cycles", "1000", programPath("faults")}, 1},
    };
    for (const auto &c : cases) {
        simtest::Command r = runBootsim(c.first);
        EXPECT_EQ(r.status, c.second) << r.out << r.err;
        // The summary's verdict has to agree with the exit status, since a script reads the one
        // and a person the other.
        EXPECT_TRUE(
            contains(r.out, c.second == 0 ? "verdict        OK: " : "verdict        FAILED: "))
            << r.out;
    }
}

TEST(Bootsim, ReportsADataAbortWithTheFunction) {
    simtest::Command c = runBootsim({"--chip-id", "0", programPath("faults")});
    EXPECT_EQ(c.status, 1);
    EXPECT_TRUE(contains(c.out, "FAILED: data abort exception: 8-bit read of 0x0D800194 (ACR "
                                "0x194 block reset) at 0x"))
        << c.out;
    EXPECT_TRUE(contains(c.out, "(byteRead)")) << c.out;
}

TEST(Bootsim, AStuckTimerRunsOutOfCyclesInUdelay) {
    // With the timer stuck the wait in udelay cannot end, so the cycle budget is what stops the
    // run. The verdict must name the function it was spinning in.
    simtest::Command c =
        runBootsim({"--timer-stuck", "--max-cycles", "1000000", simtest::bootImagePath()});
    EXPECT_EQ(c.status, 1) << c.out << c.err;
    EXPECT_TRUE(contains(c.out, "FAILED: cycle budget of 1000000 cycles used up, spinning in "
                                "udelay"))
        << c.out;
}

TEST(Bootsim, ChipSettingsReachTheRun) {
    simtest::Command c = runBootsim({"--chip-id", "0x20", "--preset", "strap-162", "--set",
                                     "0x0D8001B4=8", simtest::bootImagePath()});
    EXPECT_EQ(c.status, 0) << c.err;
    EXPECT_TRUE(contains(c.out, "0x00000020: revision 2, sub-revision 0")) << c.out;
    EXPECT_TRUE(contains(c.out, "162 MHz from clock strap (ACR 0x190 bit 1)")) << c.out;
    // A divider of 0 leaves the clock undefined. The run still succeeds, but the summary must say
    // that it has no time in microseconds instead of dividing by zero.
    c = runBootsim({"--preset", "divider-0", simtest::bootImagePath()});
    EXPECT_EQ(c.status, 0) << c.err;
    EXPECT_TRUE(contains(c.out, "system clock   undefined from 3888 / 0 (ACR 0x1B0)")) << c.out;
    EXPECT_TRUE(contains(c.out, "no time in microseconds")) << c.out;
}

TEST(Bootsim, WritesTheTraceWithFunctionsAndRegisterNames) {
    simtest::TempDir dir;
    const std::string raw = dir.path() + "/raw.txt", norm = dir.path() + "/norm.txt",
                      json = dir.path() + "/trace.jsonl", jnorm = dir.path() + "/norm.jsonl";
    // Four runs of the same image give the trace in both formats, raw and normalized. The
    // comparisons below rely on those runs making the same accesses.
    ASSERT_EQ(runBootsim({"--trace", raw, simtest::bootImagePath()}).status, 0);
    ASSERT_EQ(runBootsim({"--trace", norm, "--normalized", simtest::bootImagePath()}).status, 0);
    ASSERT_EQ(
        runBootsim({"--trace", json, "--trace-format", "jsonl", simtest::bootImagePath()}).status,
        0);
    ASSERT_EQ(runBootsim({"--trace", jnorm, "--trace-format", "jsonl", "--normalized",
                          simtest::bootImagePath()})
                  .status,
              0);
    std::vector<std::string> r = lines(readText(raw)), n = lines(readText(norm)),
                             j = lines(readText(json)), jn = lines(readText(jnorm));
    // Stops here on an empty trace, because the next line reads its first element.
    ASSERT_FALSE(r.empty());
    EXPECT_EQ(r[0], "R32 0x0D800214 0x00000010  getChipId  ACR 0x214 chip identity");
    EXPECT_EQ(j.size(), r.size());
    // The first access is the load in getChipId, its third instruction, after 14 instructions.
    const sim::ElfImage *image = simtest::bootImage();
    ASSERT_NE(image, nullptr);
    auto getChipId = sim::SymbolTable(image->symbols).function("getChipId");
    ASSERT_TRUE(getChipId);
    // The program counter is computed from the symbol's address, so the check survives a change in
    // where the linker puts getChipId.
    EXPECT_EQ(j[0], "{\"cycle\":14,\"pc\":\"" + chip::hex(getChipId->addr + 4) +
                        "\",\"dir\":\"R\",\"width\":32,\"addr\":"
                        "\"0x0D800214\",\"value\":\"0x00000010\","
                        "\"function\":\"getChipId\",\"register\":\"ACR 0x214 chip identity\"}");
    EXPECT_EQ(jn.size(), n.size());
    // The normalized trace folds the timer reads: far fewer lines, each wait in udelay.
    EXPECT_LT(n.size() * 10, r.size());
    size_t waits = 0;
    for (const std::string &l : n) {
        // 0x0D800010 is the timer register; its reads must all have been folded into wait lines.
        EXPECT_FALSE(contains(l, "0x0D800010")) << l;
        if (l.rfind("wait ", 0) == 0) {
            ++waits;
            EXPECT_TRUE(contains(l, " ticks  udelay")) << l;
        }
    }
    // Without a single wait the checks inside the loop above would have passed without testing
    // anything.
    EXPECT_GT(waits, 0u);
    size_t timerReads = 0;
    for (const std::string &l : r)
        if (contains(l, "R32 0x0D800010 ")) {
            ++timerReads;
            EXPECT_TRUE(contains(l, "  udelay  ACR 0x010 timer")) << l;
        }
    // No access may get lost in the folding: the normalized lines that are not waits, plus the raw
    // timer reads, make up the raw trace. With 950 timer reads, 55 normalized lines and 5 waits,
    // that is 950 + 55 - 5 = 1000 raw lines.
    EXPECT_EQ(timerReads + n.size() - waits, r.size());
    for (const std::string &l : jn)
        if (l.rfind("{\"wait\":", 0) == 0) {
            EXPECT_TRUE(contains(l, "\"function\":\"udelay\"")) << l;
        }
}

TEST(Bootsim, CallPrintsTraceConsoleAndResult) {
    // With all bits set beforehand the write shows exactly what resetDI clears: 0xFFFFFFFF to
    // 0xFFFFFBFF is bit 10 and nothing else.
    simtest::Command c =
        runBootsim({"call", "--set", "0x0D800194=0xFFFFFFFF", simtest::bootImagePath(), "resetDI"});
    EXPECT_EQ(c.status, 0) << c.err;
    std::vector<std::string> out = lines(c.out);
    // Guards the three indexed lines below; the order checked there is the trace first, then the
    // guest's console text.
    ASSERT_GE(out.size(), 4u);
    EXPECT_EQ(out[0], "R32 0x0D800194 0xFFFFFFFF  resetDI  ACR 0x194 block reset");
    EXPECT_EQ(out[1], "W32 0x0D800194 0xFFFFFBFF  resetDI  ACR 0x194 block reset");
    EXPECT_EQ(out[2], "asserted DI reset");
    EXPECT_TRUE(contains(c.out, "call           resetDI()")) << c.out;
    EXPECT_TRUE(contains(c.out, "verdict        OK: returned from resetDI")) << c.out;

    c = runBootsim({"call", simtest::bootImagePath(), "isDIReset"});
    EXPECT_EQ(c.status, 0);
    EXPECT_TRUE(contains(c.out, "returned       r0 = 0x00000001 (1)")) << c.out;

    c = runBootsim({"call", "--normalized", simtest::bootImagePath(), "udelay", "10"});
    EXPECT_EQ(c.status, 0);
    // The newlines on both sides make this a match of a whole line. The number is the whole part
    // of 10 x 162 / 128 = 12.66, with the clock and the factor of 128 that the boot summary
    // prints.
    EXPECT_TRUE(contains(c.out, "\nwait 12 ticks  udelay\n")) << c.out;
    EXPECT_TRUE(contains(c.out, "call           udelay(0x0000000A)")) << c.out;
}

TEST(Bootsim, CallOfAProgramFunctionWithArguments) {
    simtest::Command c =
        runBootsim({"call", programPath("calls"), "sum4", "1", "0x10", "100", "0"});
    EXPECT_EQ(c.status, 0) << c.err;
    // The arguments mix decimal and hexadecimal: 1 + 16 + 100 + 0 = 117, which is 0x75.
    EXPECT_TRUE(contains(c.out, "returned       r0 = 0x00000075 (117)")) << c.out;
    c = runBootsim({"call", programPath("calls"), "badStack"});
    EXPECT_EQ(c.status, 1);
}

TEST(Bootsim, SemihostingWarningsGoToStandardError) {
    simtest::Command c = runBootsim({programPath("semihosting")});
    // A refused semihosting call is a warning and does not fail the run.
    EXPECT_EQ(c.status, 0) << c.err;
    EXPECT_TRUE(contains(c.out, "hello from the guest\nX\nvia SYS_WRITE\n")) << c.out;
    EXPECT_TRUE(contains(c.err, "bootsim: warning: semihosting at 0x")) << c.err;
    EXPECT_TRUE(contains(c.err, "SYS_SYSTEM refused")) << c.err;
    // The warning must not mix with the guest's console text on standard output.
    EXPECT_FALSE(contains(c.out, "SYS_SYSTEM")) << c.out;
}

} // namespace
