// The bootsim program as a user runs it: bad input refused with status 2 and a message that
// names the file and the reason, the verdicts as exit status, the summary, the trace file.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cctype>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <ostream>
#include <regex>
#include <sstream>

#include "elf_writer.h"
#include "image/symbols.h"
#include "param_name.h"
#include "sim_support.h"
#include "text.h"

namespace {

using simtest::contains;
using simtest::ElfLayout;
using simtest::programPath;
using simtest::runBootsim;
using test::readFile;
using test::splitLines;

// The part of name before the dot also becomes the test's name, so it has to be unique in the list
// and hold only letters, digits and underscores, as GoogleTest demands.
struct BadFile {
    const char *name;
    std::function<std::vector<uint8_t>()> make; // nullptr: the file is not created
    // A piece of the message that has to turn up somewhere in standard error. The test checks the
    // program name and the path in front of it separately.
    const char *reason;
};

// GoogleTest finds PrintTo by argument-dependent lookup, so it has to stay in the namespace of its
// type. Without it a failing case would be printed as a dump of the object's bytes. The other
// PrintTo functions here serve the same end.
void PrintTo(const BadFile &b, std::ostream *os) {
    *os << b.name;
}

// Starts from goodLayout, applies one change and serializes the result. A case built this way
// differs from the starting layout in that change alone, so the refusal can be put down to it.
std::vector<uint8_t> layout(const std::function<void(ElfLayout &)> &change) {
    ElfLayout s = simtest::goodLayout();
    change(s);
    return simtest::writeElf(s);
}

class BadInput : public ::testing::TestWithParam<BadFile> {};

// Both ways of naming an image, a boot and a call, go through the same checks. The refusal has to
// come from reading the file, before the name armFn matters, so the two forms are held to the same
// reason.
TEST_P(BadInput, IsRefusedWithTheFileAndTheReason) {
    test::TempDir dir;
    std::string path = dir.path() + "/" + GetParam().name;
    // A BadFile made with nullptr holds an empty std::function, which tests as false. The file is
    // then not written and the path leads nowhere, which is the missing.elf case.
    if (GetParam().make)
        simtest::writeFile(dir.path(), GetParam().name, GetParam().make());
    for (bool calling : {false, true}) {
        simtest::Command c = calling ? runBootsim({"call", path, "armFn"}) : runBootsim({path});
        EXPECT_EQ(c.status, 2) << c.err;
        // Nothing on standard output means no console text and no summary, so the refusal came
        // before a run.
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
                                  // An ELF32 header takes 52 bytes, so 130 bytes leave the
                                  // identification and the machine number whole. The refusal
                                  // therefore has to be about the missing length and not about the
                                  // kind of file.
                                  b.resize(130);
                                  return b;
                              },
                              "truncated"},
                      BadFile{"outside.elf",
                              [] {
                                  return layout([](ElfLayout &s) {
                                      // Both addresses move together, so the segment lies outside
                                      // whichever of the two a loader goes by. The expected
                                      // message counts segments from 0: this is the second one,
                                      // reported as segment 1.
                                      s.segments[1].paddr = s.segments[1].vaddr = 0x00100000;
                                  });
                              },
                              "segment 1 at 0x00100000 (4 bytes) lies outside on-chip memory"}),
    [](const ::testing::TestParamInfo<BadFile> &info) {
        // A dot is not allowed in a GoogleTest name, so the extension is cut off: x86.elf becomes
        // x86.
        std::string n = info.param.name;
        return n.substr(0, n.find('.'));
    });

// Complements the small made-up files with the image that is really booted. It needs that image to
// be built already, and stops with a hint when it cannot be opened.
TEST(BadInput, TheRealImageCutShortIsRefused) {
    test::TempDir dir;
    std::ifstream in(simtest::bootImagePath(), std::ios::binary);
    ASSERT_TRUE(in) << "the boot image is missing: build the arm preset first";
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), {});
    // The cuts leave 100 bytes, half the image, and all but its last byte. The last is the
    // tightest: a single missing byte must already be refused. The image has to be at least 100
    // bytes long, since begin() + keep must stay inside the vector.
    for (size_t keep : {size_t{100}, bytes.size() / 2, bytes.size() - 1}) {
        std::string path = simtest::writeFile(
            dir.path(), "cut.elf", std::vector<uint8_t>(bytes.begin(), bytes.begin() + keep));
        simtest::Command c = runBootsim({path});
        EXPECT_EQ(c.status, 2) << keep;
        EXPECT_TRUE(contains(c.err, path + ": truncated")) << c.err;
    }
}

// One command line that must be refused before a run. The field what becomes the test's name as it
// stands, so it is limited to letters, digits and underscores and may not occur twice.
struct Usage {
    const char *what;
    // The word PROGRAM stands for the path of the calls program, which the test body puts in when
    // it runs.
    std::vector<std::string> args;
    const char *message;
};

void PrintTo(const Usage &b, std::ostream *os) {
    *os << b.what;
}

class UsageErrors : public ::testing::TestWithParam<Usage> {};

TEST_P(UsageErrors, GiveStatus2AndSayWhy) {
    std::vector<std::string> args;
    // Every argument equal to PROGRAM is replaced, so a row may use it more than once, as the diff
    // row does. Other arguments pass unchanged, the empty list included, which gives bootsim no
    // arguments at all.
    for (const std::string &a : GetParam().args)
        args.push_back(a == "PROGRAM" ? programPath("calls") : a);
    simtest::Command c = runBootsim(args);
    EXPECT_EQ(c.status, 2) << c.out << c.err;
    EXPECT_TRUE(contains(c.err, GetParam().message)) << c.err;
}

// Many rows sit just past a limit. 18446744073709551616 and 0x10000000000000000 are both 2^64, one
// more than 64 bits hold; -2147483649 is one below the least 32-bit signed number; thirteen
// arguments are one too many. buf:65280 is accepted alone but fills the whole argument area, so
// the str:x behind it has no room. In call_string_on_the_stack, four numbers take r0 to r3 and
// str:x would be the fifth argument. Messages ending in \n also pin the end of their line.
INSTANTIATE_TEST_SUITE_P(
    Cases, UsageErrors,
    ::testing::Values(
        Usage{"no_image", {}, "no image given"},
        Usage{"unknown_option", {"--bogus", "PROGRAM"}, "bootsim: unknown option --bogus\n"},
        Usage{"mistyped_option",
              {"--tarce", "x", "PROGRAM"},
              "bootsim: unknown option --tarce; did you mean --trace?\n"},
        Usage{"mistyped_option_of_a_call",
              {"call", "--max-cycels", "5", "PROGRAM", "sum4"},
              "bootsim: unknown option --max-cycels; did you mean --max-cycles?\n"},
        Usage{"mistyped_option_of_diff",
              {"diff", "--contxt", "1", "PROGRAM", "PROGRAM"},
              "bootsim: unknown option --contxt; did you mean --context?\n"},
        Usage{"max_cycles_past_64_bits",
              {"--max-cycles", "18446744073709551616", "PROGRAM"},
              "--max-cycles: \"18446744073709551616\" is not an unsigned 64-bit number"},
        Usage{"max_cycles_hex_past_64_bits",
              {"--max-cycles", "0x10000000000000000", "PROGRAM"},
              "--max-cycles: \"0x10000000000000000\" is not an unsigned 64-bit number"},
        Usage{"port_out_of_range",
              {"--gdb", "99999", "PROGRAM"},
              "bootsim: --gdb: \"99999\" is no port number (0 to 65535)\n"},
        Usage{"call_mistyped_name", {"call", "PROGRAM", "Sum5"}, "; did you mean sum4?\n"},
        Usage{"call_below_the_least_signed_number",
              {"call", "PROGRAM", "sum4", "-2147483649"},
              "argument: \"-2147483649\" is below -2147483648"},
        Usage{"call_dash_letter_is_an_option",
              {"call", "PROGRAM", "sum4", "-x"},
              "bootsim: unknown option -x\n"},
        Usage{"bad_chip_id", {"--chip-id", "12z", "PROGRAM"}, "--chip-id: \"12z\" is not"},
        Usage{"bad_set", {"--set", "0x0D800214", "PROGRAM"}, "is not ADDR=VALUE"},
        Usage{"bad_preset", {"--preset", "warp-speed", "PROGRAM"}, "no preset \"warp-speed\""},
        Usage{"bad_trace_format", {"--trace-format", "xml", "PROGRAM"}, "xml"},
        Usage{"bad_max_cycles", {"--max-cycles", "-5", "PROGRAM"}, "--max-cycles"},
        Usage{"call_without_name", {"call", "PROGRAM"}, "NAME"},
        Usage{
            "call_unknown", {"call", "PROGRAM", "noSuchFunction"}, "no function noSuchFunction in"},
        Usage{"call_data", {"call", "PROGRAM", "dataObject"}, "is data, not a function"},
        Usage{"call_thirteen_args",
              {"call", "PROGRAM", "sum4", "1", "2", "3", "4", "5", "6", "7", "8", "9", "10", "11",
               "12", "13"},
              "at most 12 arguments"},
        Usage{"call_string_on_the_stack",
              {"call", "PROGRAM", "sum4", "1", "2", "3", "4", "str:x"},
              "argument: \"str:x\": past r3 an argument is a number"},
        Usage{"call_bad_arg", {"call", "PROGRAM", "sum4", "0x1q"}, "argument: \"0x1q\""},
        Usage{"call_empty_buffer", {"call", "PROGRAM", "sum4", "buf:0"}, "\"buf:0\": a buffer"},
        Usage{"call_huge_buffer",
              {"call", "PROGRAM", "sum4", "buf:0x100000"},
              "a buffer takes 1 to 65280 bytes"},
        Usage{"call_memory_overflows",
              {"call", "PROGRAM", "sum4", "buf:65280", "str:x"},
              "buf: and str: arguments take more than the 65280 bytes at 0x000F0000"},
        Usage{"trace_unwritable",
              {"--trace", "/nonexistent/dir/trace.txt", "PROGRAM"},
              "cannot write the trace to /nonexistent/dir/trace.txt: No such file or directory"},
        Usage{"trace_is_a_directory",
              {"--trace", "/", "PROGRAM"},
              "cannot write the trace to /: Is a directory"},
        Usage{"normalized_without_trace",
              {"--normalized", "PROGRAM"},
              "--normalized applies to a trace: give --trace FILE as well"},
        Usage{"trace_format_without_trace",
              {"call", "--trace-format", "jsonl", "PROGRAM", "sum4"},
              "--trace-format applies to a trace: give --trace FILE as well"},
        Usage{"bad_semihost_quota", {"--semihost-quota", "lots", "PROGRAM"}, "--semihost-quota"},
        Usage{"root_missing",
              {"--semihost-root", "/nonexistent/root", "PROGRAM"},
              "semihosting root /nonexistent/root"}),
    [](const ::testing::TestParamInfo<Usage> &info) { return std::string(info.param.what); });

// ---- empty values: refused with the option, never taken for an option not given

struct EmptyValue {
    const char *option;
    const char *takes; // the value's name in the help
};

void PrintTo(const EmptyValue &e, std::ostream *os) {
    *os << e.option;
}

class EmptyValues : public ::testing::TestWithParam<EmptyValue> {};

// An option with an empty value must stop the program with exactly one line. If it were treated as
// not given, the run would go ahead without the output or the setting the user asked for.
TEST_P(EmptyValues, AreRefusedNamingTheOption) {
    const std::string option = GetParam().option;
    const std::string message =
        std::string("bootsim: ") + option + ": an empty value; it takes " + GetParam().takes + "\n";
    // The value can arrive empty in three ways: as an argument of its own before an image, the
    // same under call, and as an equals sign with nothing behind it. In the last form the program
    // path that follows must not be taken for the value.
    const std::vector<std::vector<std::string>> forms = {
        {option, "", programPath("handoff")},
        {"call", option, "", programPath("calls"), "sum4"},
        {option + "=", programPath("handoff")},
    };
    for (const std::vector<std::string> &args : forms) {
        simtest::Command c = runBootsim(args);
        EXPECT_EQ(c.status, 2) << args[0] << "\n" << c.err;
        // The whole of standard error is compared, so a second message or a pointer to the help
        // would fail here.
        EXPECT_EQ(c.err, message) << args[0];
        EXPECT_EQ(c.out, "") << "the run went ahead";
    }
}

INSTANTIATE_TEST_SUITE_P(
    Options, EmptyValues,
    ::testing::Values(EmptyValue{"--trace", "FILE"}, EmptyValue{"--timeline", "FILE"},
                      EmptyValue{"--profile", "FILE"}, EmptyValue{"--vcd", "FILE"},
                      EmptyValue{"--coverage", "FILE"}, EmptyValue{"--exec-trace", "FILE"},
                      EmptyValue{"--exec-trace-limit", "N"}, EmptyValue{"--gdb", "PORT"},
                      EmptyValue{"--chip-id", "N"}, EmptyValue{"--max-cycles", "N"},
                      EmptyValue{"--sp", "ADDR"}, EmptyValue{"--timer-start", "N"},
                      EmptyValue{"--semihost-root", "DIR"}, EmptyValue{"--semihost-quota", "BYTES"},
                      EmptyValue{"--preset", "NAME"}, EmptyValue{"--set", "ADDR=VALUE"}),
    [](const ::testing::TestParamInfo<EmptyValue> &info) {
        // Adding 2 to the pointer skips the leading dashes, and the remaining dashes become
        // underscores, since GoogleTest names cannot hold them: --exec-trace-limit becomes
        // exec_trace_limit.
        std::string n = info.param.option + 2;
        std::replace(n.begin(), n.end(), '-', '_');
        return n;
    });

TEST(EmptyValues, AnEmptyCommandLineIsOneForTheGuest) {
    // The guest's command line is the one value that may be empty; "--cmdline=" would take the
    // next argument for it, and is refused.
    simtest::Command c = runBootsim({"--cmdline", "", programPath("handoff")});
    EXPECT_EQ(c.status, 0) << c.err;
    c = runBootsim({"--cmdline=", programPath("handoff")});
    EXPECT_EQ(c.status, 2);
    EXPECT_EQ(c.err, "bootsim: --cmdline: an empty value; it takes TEXT\n");
}

// ---- what --help prints must reach standard output

class HelpOnAFullDevice : public ::testing::TestWithParam<std::vector<std::string>> {};

// Help that could not be written must not count as success. Output is commonly buffered, so the
// error may show only when the buffer is flushed; a program that did not check after that point
// would exit with 0 here.
TEST_P(HelpOnAFullDevice, FailsWithTheReason) {
    simtest::Spawn full;
    // On Linux a write to /dev/full fails with ENOSPC, which is the source of the text No space
    // left on device in the expected message.
    full.stdoutPath = "/dev/full";
    simtest::Command c = runBootsim(GetParam(), full);
    EXPECT_EQ(c.status, 1) << c.err;
    EXPECT_EQ(c.err, "bootsim: writing the help to standard output failed: No space left on "
                     "device\n");
    // The same help to a pipe is a success.
    EXPECT_EQ(runBootsim(GetParam()).status, 0);
}

INSTANTIATE_TEST_SUITE_P(Actions, HelpOnAFullDevice,
                         ::testing::Values(std::vector<std::string>{"--help"},
                                           std::vector<std::string>{"call", "--help"},
                                           std::vector<std::string>{"diff", "--help"},
                                           std::vector<std::string>{"faults", "-h"},
                                           std::vector<std::string>{"faults", "report", "-h"},
                                           std::vector<std::string>{"faults", "diff", "-h"}),
                         test::PrintedName());

TEST(Bootsim, HelpListsTheOptionsAndPresets) {
    simtest::Command c = runBootsim({"--help"});
    EXPECT_EQ(c.status, 0);
    // The usage lines show both forms as they are typed.
    EXPECT_TRUE(contains(c.out, "Usage: bootsim [OPTIONS] IMAGE.elf\n"
                                "       bootsim call [OPTIONS] IMAGE.elf NAME [ARG ...]\n"))
        << c.out;
    const std::string call = runBootsim({"call", "--help"}).out;
    EXPECT_TRUE(contains(call, "Usage: bootsim call [OPTIONS] IMAGE.elf NAME [ARG ...]\n"));
    // A call takes the options of every run, and its help lists them.
    for (const char *part : {"\nOptions of every run:\n", "  --chip-id N ", "  --max-cycles N ",
                             "  --trace FILE ", "  --gdb PORT ", "-N is the 32-bit two's"})
        EXPECT_TRUE(contains(call, part)) << part << "\n" << call;
    // The two blanks in front and the N behind match the option's own entry in the list, so a
    // mention of --chip-id in running text would not trip this check.
    EXPECT_FALSE(contains(runBootsim({"diff", "--help"}).out, "  --chip-id N "))
        << "diff runs nothing";
    // The actions on a campaign's records: their usage lines, and none of a run's options.
    EXPECT_TRUE(contains(c.out, "       bootsim faults [OPTIONS] IMAGE.elf\n"
                                "       bootsim faults report [--out FILE.jsonl] [--fault-map "
                                "FILE.info] [--fault-map-class LIST] [--fail-on LIST] [--keep "
                                "LIST] FILES.jsonl...\n"
                                "       bootsim faults diff [--fail-on LIST] A.jsonl B.jsonl\n"))
        << c.out;
    // Both actions work on recorded files, so their help has to open with their own usage line and
    // leave out an option of a run, --chip-id, as well as one of a campaign, --models.
    for (const char *action : {"report", "diff"}) {
        const std::string help = runBootsim({"faults", action, "--help"}).out;
        EXPECT_TRUE(contains(help, std::string("Usage: bootsim faults ") + action + " ")) << help;
        EXPECT_FALSE(contains(help, "  --chip-id N ")) << help;
        EXPECT_FALSE(contains(help, "  --models LIST ")) << help;
    }

    for (const char *part :
         {"--chip-id", "--set", "--preset", "--timer-stuck", "--max-cycles", "--semihost-root",
          "--semihost-quota", "--trace", "--trace-format", "--normalized", "buf:N", "str:TEXT",
          "plls-started", "strap-162", "divider-0", "call"})
        EXPECT_TRUE(contains(c.out, part)) << part;
}

// ---- each usage error as a whole: an action mistyped, and the help each action points to

struct WholeUsageError {
    // Becomes the test's name, with the same limits as in the other tables.
    const char *what;
    std::vector<std::string> args; // PROGRAM: the calls program
    const char *err;               // all of standard error
};

void PrintTo(const WholeUsageError &w, std::ostream *os) {
    *os << w.what;
}

class WholeUsageErrors : public ::testing::TestWithParam<WholeUsageError> {};

// Unlike UsageErrors, this compares all of standard error. That fixes the order of the lines,
// which action's help is pointed to, and that nothing else is printed.
TEST_P(WholeUsageErrors, SayWhatWasMeantAndPointToTheActionsHelp) {
    std::vector<std::string> args;
    for (const std::string &a : GetParam().args)
        args.push_back(a == "PROGRAM" ? programPath("calls") : a);
    simtest::Command c = runBootsim(args);
    EXPECT_EQ(c.status, 2);
    EXPECT_EQ(c.err, GetParam().err);
    EXPECT_EQ(c.out, "");
}

// A word is taken for a mistyped action when it comes close to one at that level: cal suggests
// call, and reprot under faults suggests report. At the top level repot is near none, so it is
// opened as an image. An option of a campaign is refused differently by its place: behind report
// it is an unexpected argument with a pointer to the help, while in front of report it is known to
// faults and gets the message that it does not apply to report.
INSTANTIATE_TEST_SUITE_P(
    Cases, WholeUsageErrors,
    ::testing::Values(
        WholeUsageError{"action_mistyped_before_an_image",
                        {"faultz", "PROGRAM"},
                        "bootsim: unknown action faultz; did you mean faults?\n"
                        "Run bootsim --help for more information.\n"},
        WholeUsageError{"action_mistyped_alone",
                        {"cal"},
                        "bootsim: unknown action cal; did you mean call?\n"
                        "Run bootsim --help for more information.\n"},
        WholeUsageError{"action_mistyped_with_its_arguments",
                        {"dif", "a.trace", "b.trace"},
                        "bootsim: unknown action dif; did you mean diff?\n"
                        "Run bootsim --help for more information.\n"},
        // A name near no action is an image.
        WholeUsageError{"image_near_no_action",
                        {"boot.elf"},
                        "bootsim: boot.elf: cannot open: No such file or directory\n"},
        WholeUsageError{"boot_unknown_option",
                        {"--bogus", "PROGRAM"},
                        "bootsim: unknown option --bogus\nRun bootsim --help for more "
                        "information.\n"},
        WholeUsageError{"diff_of_one_file",
                        {"diff", "a.trace"},
                        "bootsim: B is required\nRun bootsim diff --help for more information.\n"},
        WholeUsageError{"call_without_a_name",
                        {"call", "PROGRAM"},
                        "bootsim: NAME is required\nRun bootsim call --help for more "
                        "information.\n"},
        WholeUsageError{"faults_action_mistyped",
                        {"faults", "reprot", "a.jsonl"},
                        "bootsim: unknown action reprot; did you mean report?\n"
                        "Run bootsim faults --help for more information.\n"},
        // The actions under faults are none of the program's.
        WholeUsageError{"faults_action_without_faults",
                        {"repot"},
                        "bootsim: repot: cannot open: No such file or directory\n"},
        WholeUsageError{"faults_without_an_image",
                        {"faults"},
                        "bootsim: IMAGE is required\nRun bootsim faults --help for more "
                        "information.\n"},
        WholeUsageError{"faults_report_without_files",
                        {"faults", "report"},
                        "bootsim: FILES is required\nRun bootsim faults report --help for more "
                        "information.\n"},
        WholeUsageError{"faults_diff_of_one_file",
                        {"faults", "diff", "a.jsonl"},
                        "bootsim: B is required\nRun bootsim faults diff --help for more "
                        "information.\n"},
        WholeUsageError{"faults_report_given_a_campaign_option_of_its_own",
                        {"faults", "report", "--models", "skip", "a.jsonl"},
                        "bootsim: The following argument was not expected: --models\nRun bootsim "
                        "faults report --help for more information.\n"},
        WholeUsageError{"faults_report_after_a_campaign_option",
                        {"faults", "--models", "skip", "report", "a.jsonl"},
                        "bootsim: faults report: --models applies to a campaign or a run, not to "
                        "report\n"},
        WholeUsageError{"faults_report_after_a_run_option",
                        {"--chip-id", "1", "faults", "report", "a.jsonl"},
                        "bootsim: faults report: --chip-id applies to a campaign or a run, not to "
                        "report\n"},
        WholeUsageError{"faults_unknown_option",
                        {"faults", "--modles", "skip", "PROGRAM"},
                        "bootsim: unknown option --modles; did you mean --models?\nRun bootsim "
                        "faults --help for more information.\n"}),
    [](const ::testing::TestParamInfo<WholeUsageError> &info) {
        return std::string(info.param.what);
    });

TEST(Bootsim, VersionNamesTheBuild) {
    simtest::Command c = runBootsim({"--version"});
    EXPECT_EQ(c.status, 0);
    EXPECT_EQ(c.err, "");
    // The macro has to expand to a string literal, since it is joined here with the newline
    // literal next to it. The comparison ties the output to the text this test was built with, and
    // the pattern below checks that text's form.
    EXPECT_EQ(c.out, BOOTSIM_VERSION_TEXT "\n");
    // The commit the build was configured from, or "unknown" outside a git tree.
    EXPECT_TRUE(std::regex_match(c.out, std::regex("bootsim [0-9]+\\.[0-9]+\\.[0-9]+ \\(commit "
                                                   "([0-9a-f]{7,40}|unknown)\\)\n")))
        << c.out;

    // The version text is held to the same rule as the help: if it cannot be written, the exit
    // status is 1 and the reason goes to standard error.
    simtest::Spawn full;
    full.stdoutPath = "/dev/full";
    c = runBootsim({"--version"}, full);
    EXPECT_EQ(c.status, 1);
    EXPECT_EQ(c.err,
              "bootsim: writing the version to standard output failed: No space left on device\n");
}

TEST(Bootsim, DiffsHelpListsWhatDiffTakes) {
    simtest::Command c = runBootsim({"diff", "--help"});
    EXPECT_EQ(c.status, 0);
    const std::string footer =
        "\nExit status: 0 the same, 1 different (or the report not written), 2 bad input or "
        "usage.\n";
    // Guards the subtraction in the next check. If the output were shorter than the footer, the
    // unsigned difference would wrap to a huge position and substr would throw instead of giving a
    // readable failure.
    ASSERT_GE(c.out.size(), footer.size());
    // The footer must be the very end of the output, so nothing may be printed after it.
    EXPECT_EQ(c.out.substr(c.out.size() - footer.size()), footer) << c.out;
    for (const char *part : {"Chip presets", "strap-162", "hand-off", "--chip-id"})
        EXPECT_FALSE(contains(c.out, part)) << part << "\n" << c.out;
    // A call takes the chip options, and its help names the presets and a run's statuses.
    const std::string call = runBootsim({"call", "--help"}).out;
    // The counterpart of the check on diff: what must be absent there has to be present here,
    // because a call runs the guest and so has presets and a verdict.
    for (const char *part : {"Chip presets (--preset):\n", "  strap-162 ",
                             "\nExit status: 0 correct hand-off (or clean return"})
        EXPECT_TRUE(contains(call, part)) << part << "\n" << call;
}

TEST(Bootsim, BootsTheRealImageAndSummarizes) {
    simtest::Command c = runBootsim({simtest::bootImagePath()});
    ASSERT_EQ(c.status, 0) << c.out << c.err;
    EXPECT_EQ(c.err, "");
    // Only stable parts of the summary are checked. Cycle counts, times and addresses inside the
    // image are left out, since they move when the image is rebuilt. The clock line can be
    // followed by hand: 3888 / 24 = 162. The identity 0x10 splits into revision 1 and sub-revision
    // 0.
    for (const char *part :
         {"chip identity  0x00000010: revision 1, sub-revision 0",
          "system clock   162 MHz from 3888 / 24 (ACR 0x1B0)", " us at 162 MHz", "udelay ",
          "ticks x 128)", "bus accesses", "verdict        OK: hand-off to 0x00100000 from",
          "(_user_start): ARM state, sp 0x00103800, supervisor mode, IRQ and FIQ masked"})
        EXPECT_TRUE(contains(c.out, part)) << part << "\n" << c.out;
}

// Checks the exit status and the verdict line together, so a script that looks at the status and a
// person who reads the summary get the same answer.
TEST(Bootsim, ExitStatusFollowsTheVerdict) {
    // The test programs choose their behaviour by the chip identity, so --chip-id picks the case:
    // handoff ends well with 0 and badly with 2. The row with 13 also gets a budget of 1000
    // cycles, which bounds how long it can run.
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
        EXPECT_TRUE(
            contains(r.out, c.second == 0 ? "verdict        OK: " : "verdict        FAILED: "))
            << r.out;
    }
}

TEST(Bootsim, ReportsADataAbortWithTheFunction) {
    simtest::Command c = runBootsim({"--chip-id", "0", programPath("faults")});
    EXPECT_EQ(c.status, 1);
    // The address of the instruction is left open after 0x because it depends on how the program
    // was linked. The function name checked below ties the abort to its place instead.
    EXPECT_TRUE(contains(c.out, "FAILED: data abort exception: 8-bit read of 0x0D800194 (ACR "
                                "0x194 block reset) at 0x"))
        << c.out;
    EXPECT_TRUE(contains(c.out, "(byteRead)")) << c.out;
}

TEST(Bootsim, AStuckTimerRunsOutOfCyclesInUdelay) {
    simtest::Command c =
        runBootsim({"--timer-stuck", "--max-cycles", "1000000", simtest::bootImagePath()});
    EXPECT_EQ(c.status, 1) << c.out << c.err;
    EXPECT_TRUE(contains(c.out, "FAILED: cycle budget of 1000000 cycles used up, spinning in "
                                "udelay"))
        << c.out;
    EXPECT_TRUE(contains(c.out, "boot time      1000000 cycles, 6172.84 us at 162 MHz; stopped "
                                "by the cycle budget, not finished\n"))
        << c.out;
}

// Gives several chip settings on one command line and looks for their effect in the summary. The
// identity 0x20 must show as revision 2, sub-revision 0, and the strap preset must change where
// the 162 MHz is said to come from.
TEST(Bootsim, ChipSettingsReachTheRun) {
    simtest::Command c = runBootsim({"--chip-id", "0x20", "--preset", "strap-162", "--set",
                                     "0x0D8001B4=8", simtest::bootImagePath()});
    EXPECT_EQ(c.status, 0) << c.err;
    EXPECT_TRUE(contains(c.out, "0x00000020: revision 2, sub-revision 0")) << c.out;
    EXPECT_TRUE(contains(c.out, "162 MHz from clock strap (ACR 0x190 bit 1)")) << c.out;
    // A divider of 0 leaves the clock undefined, so cycles cannot be turned into microseconds. The
    // summary has to say so instead of dividing by zero, and the run still counts as a success.
    c = runBootsim({"--preset", "divider-0", simtest::bootImagePath()});
    EXPECT_EQ(c.status, 0) << c.err;
    EXPECT_TRUE(contains(c.out, "system clock   undefined from 3888 / 0 (ACR 0x1B0)")) << c.out;
    EXPECT_TRUE(contains(c.out, "no time in microseconds")) << c.out;
}

// Writes the same boot four times, raw and normalized, as text and as JSON lines, then checks the
// files against each other. This relies on the boot making the same accesses on every run, since
// the line counts are compared across separate runs.
TEST(Bootsim, WritesTheTraceWithFunctionsAndRegisterNames) {
    test::TempDir dir;
    const std::string raw = dir.path() + "/raw.txt", norm = dir.path() + "/norm.txt",
                      json = dir.path() + "/trace.jsonl", jnorm = dir.path() + "/norm.jsonl";
    ASSERT_EQ(runBootsim({"--trace", raw, simtest::bootImagePath()}).status, 0);
    ASSERT_EQ(runBootsim({"--trace", norm, "--normalized", simtest::bootImagePath()}).status, 0);
    ASSERT_EQ(
        runBootsim({"--trace", json, "--trace-format", "jsonl", simtest::bootImagePath()}).status,
        0);
    ASSERT_EQ(runBootsim({"--trace", jnorm, "--trace-format", "jsonl", "--normalized",
                          simtest::bootImagePath()})
                  .status,
              0);
    std::vector<std::string> r = splitLines(readFile(raw)), n = splitLines(readFile(norm)),
                             j = splitLines(readFile(json)), jn = splitLines(readFile(jnorm));
    ASSERT_FALSE(r.empty());
    EXPECT_EQ(r[0], "R32 0x0D800214 0x00000010  getChipId  ACR 0x214 chip identity");
    // One text line stands for one JSON record; the two formats may differ in form but not in what
    // they list.
    EXPECT_EQ(j.size(), r.size());
    // The first access is the load in getChipId, its third instruction, after 14 instructions.
    const sim::ElfImage *image = simtest::bootImage();
    // The address of getChipId is looked up in the image's symbols, so the expected record stays
    // right when a rebuild moves the function.
    ASSERT_NE(image, nullptr);
    auto getChipId = sim::SymbolTable(image->symbols).function("getChipId");
    ASSERT_TRUE(getChipId);
    // The two instructions in front of the load take two bytes each, as in Thumb code, so the
    // third starts at the function's address plus 4. The fields are compared as text, which fixes
    // their order as well.
    EXPECT_EQ(j[0], "{\"cycle\":14,\"pc\":\"" + chip::hex(getChipId->addr + 4) +
                        "\",\"dir\":\"R\",\"width\":32,\"addr\":"
                        "\"0x0D800214\",\"value\":\"0x00000010\","
                        "\"function\":\"getChipId\",\"register\":\"ACR 0x214 chip identity\"}");
    EXPECT_EQ(jn.size(), n.size());
    // The normalized trace folds the timer reads: far fewer lines, each wait in udelay.
    EXPECT_LT(n.size() * 10, r.size());
    size_t waits = 0;
    for (const std::string &l : n) {
        // The address belongs to the timer. Its reads have to be gone from the normalized trace
        // altogether, with wait lines in their place.
        EXPECT_FALSE(contains(l, "0x0D800010")) << l;
        // Searching backwards from position 0 can match only at the start, so rfind with 0 is a
        // test for a prefix. The same idiom is used in the loops further down.
        if (l.rfind("wait ", 0) == 0) {
            ++waits;
            EXPECT_TRUE(contains(l, " ticks  udelay")) << l;
        }
    }
    EXPECT_GT(waits, 0u);
    size_t timerReads = 0;
    for (const std::string &l : r)
        if (contains(l, "R32 0x0D800010 ")) {
            ++timerReads;
            EXPECT_TRUE(contains(l, "  udelay  ACR 0x010 timer")) << l;
        }
    // Accounts for every raw line: it is either a timer read or appears as one normalized line
    // that is not a wait. With 1000 raw lines, 950 of them timer reads, and 8 waits, the
    // normalized trace has 50 + 8 = 58 lines, and 950 + 58 - 8 = 1000.
    EXPECT_EQ(timerReads + n.size() - waits, r.size());
    for (const std::string &l : jn)
        if (l.rfind("{\"wait\":", 0) == 0) {
            EXPECT_TRUE(contains(l, "\"function\":\"udelay\"")) << l;
        }
}

TEST(Bootsim, CallPrintsConsoleAndResultAndTheTraceOnlyWhereAsked) {
    simtest::Command c =
        runBootsim({"call", "--set", "0x0D800194=0xFFFFFFFF", simtest::bootImagePath(), "resetDI"});
    EXPECT_EQ(c.status, 0) << c.err;
    std::vector<std::string> out = splitLines(c.out);
    // The next two checks index into the list, so a shorter output has to stop the test here.
    ASSERT_GE(out.size(), 2u);
    // What the called function prints comes first and the summary follows under its own heading,
    // so the console text can be told from the simulator's.
    EXPECT_EQ(out[0], "asserted DI reset");
    EXPECT_EQ(out[1], "--- bootsim call ---");
    EXPECT_TRUE(contains(c.out, "call           resetDI()")) << c.out;
    EXPECT_TRUE(contains(c.out, "verdict        OK: returned from resetDI")) << c.out;

    test::TempDir dir;
    const std::string trace = dir.path() + "/call.trace";
    c = runBootsim({"call", "--set", "0x0D800194=0xFFFFFFFF", "--trace", trace,
                    simtest::bootImagePath(), "resetDI"});
    EXPECT_EQ(c.status, 0) << c.err;
    EXPECT_EQ(splitLines(c.out)[0], "asserted DI reset");
    // The register starts with all bits set, so a bit cleared by mistake would show. 0xFFFFFFFF
    // turns into 0xFFFFFBFF: the difference is 0x400, which is bit 10 alone. Comparing the whole
    // list also rules out further accesses.
    EXPECT_EQ(
        splitLines(readFile(trace)),
        (std::vector<std::string>{"R32 0x0D800194 0xFFFFFFFF  resetDI  ACR 0x194 block reset",
                                  "W32 0x0D800194 0xFFFFFBFF  resetDI  ACR 0x194 block reset"}));

    c = runBootsim({"call", simtest::bootImagePath(), "isDIReset"});
    EXPECT_EQ(c.status, 0);
    EXPECT_TRUE(contains(c.out, "returned       r0 = 0x00000001 (1)")) << c.out;

    c = runBootsim(
        {"call", "--normalized", "--trace", trace, simtest::bootImagePath(), "udelay", "10"});
    EXPECT_EQ(c.status, 0);
    // The newline in front of the pattern makes it match from the start of a line and requires at
    // least one line before the wait.
    EXPECT_TRUE(contains(readFile(trace), "\nwait 12 ticks  udelay\n")) << readFile(trace);
    EXPECT_TRUE(contains(c.out, "call           udelay(0x0000000A)")) << c.out;
    // The trace went to a file, so no access line may appear among the console text and the
    // summary.
    EXPECT_FALSE(contains(c.out, "R32 ")) << c.out;
}

// Mixes decimal and hexadecimal arguments and fills all four argument registers: 1 + 0x10 + 100 +
// 0 = 1 + 16 + 100 = 117, which is 0x75. A digit string read in the wrong base would change the
// sum.
TEST(Bootsim, CallOfAProgramFunctionWithArguments) {
    simtest::Command c =
        runBootsim({"call", programPath("calls"), "sum4", "1", "0x10", "100", "0"});
    EXPECT_EQ(c.status, 0) << c.err;
    EXPECT_TRUE(contains(c.out, "returned       r0 = 0x00000075 (117)")) << c.out;
    c = runBootsim({"call", programPath("calls"), "badStack"});
    EXPECT_EQ(c.status, 1);
}

// What the guest prints and what the simulator says about the guest go to different streams, so
// standard output can be piped on without warnings mixed in. A refused call is reported but does
// not fail the run.
TEST(Bootsim, SemihostingWarningsGoToStandardError) {
    simtest::Command c = runBootsim({programPath("semihosting")});
    EXPECT_EQ(c.status, 0) << c.err;
    EXPECT_TRUE(contains(c.out, "hello from the guest\nX\nvia SYS_WRITE\n")) << c.out;
    EXPECT_TRUE(contains(c.err, "bootsim: warning: semihosting at 0x")) << c.err;
    EXPECT_TRUE(contains(c.err, "SYS_SYSTEM refused")) << c.err;
    EXPECT_FALSE(contains(c.out, "SYS_SYSTEM")) << c.out;
}

// ---- output that does not reach its file fails the run

struct FailedWrite {
    const char *what;
    std::vector<std::string> args; // PROGRAM: the hand-off program
    // Says where the child's standard output goes. Rows with {} leave it at the default, so the
    // test can still read the summary.
    simtest::Spawn spawn;
    const char *message;        // on standard error, after "bootsim: "
    const char *summaryVerdict; // in the summary where it could still be written, else ""
};

void PrintTo(const FailedWrite &b, std::ostream *os) {
    *os << b.what;
}

simtest::Spawn stdoutTo(const std::string &path) {
    simtest::Spawn s;
    s.stdoutPath = path;
    return s;
}

// Differs from a full device: writing to a closed descriptor fails with EBADF, hence Bad file
// descriptor in the message. POSIX gives a newly opened file the lowest free number, so with
// descriptor 1 closed a file opened later could end up in the place of standard output.
simtest::Spawn closedStdout() {
    simtest::Spawn s;
    s.stdoutClosed = true;
    return s;
}

class FailedWrites : public ::testing::TestWithParam<FailedWrite> {};

TEST_P(FailedWrites, FailTheRunWithTheReason) {
    // With this identity the handoff program ends in a correct hand-off, as
    // ExitStatusFollowsTheVerdict shows. A status of 1 therefore has to come from the failed write
    // and not from the guest.
    std::vector<std::string> args = {"--chip-id", "0"};
    for (const std::string &a : GetParam().args)
        args.push_back(a == "PROGRAM" ? programPath("handoff") : a);
    simtest::Command c = runBootsim(args, GetParam().spawn);
    EXPECT_EQ(c.status, 1) << c.out << c.err;
    EXPECT_TRUE(contains(c.err, std::string("bootsim: ") + GetParam().message)) << c.err;
    // The summary moves to standard error when the trace takes standard output, so the two streams
    // are searched as one.
    const std::string summary = c.out + c.err;
    // An empty string starts with its terminating zero, which tests as false. Those rows have lost
    // standard output itself, so no summary text is expected from them.
    if (*GetParam().summaryVerdict) {
        EXPECT_TRUE(contains(summary, GetParam().summaryVerdict)) << summary;
    }
    // Holds for every row: wherever the summary ends up, it may not claim success for a run whose
    // output was lost.
    EXPECT_FALSE(contains(summary, "verdict        OK")) << summary;
}

INSTANTIATE_TEST_SUITE_P(
    Outputs, FailedWrites,
    ::testing::Values(
        FailedWrite{"full_standard_output",
                    {"PROGRAM"},
                    stdoutTo("/dev/full"),
                    "writing the console and the summary to standard output failed: No space "
                    "left on device",
                    ""},
        FailedWrite{"closed_standard_output",
                    {"PROGRAM"},
                    closedStdout(),
                    "writing the console and the summary to standard output failed: Bad file "
                    "descriptor",
                    ""},
        FailedWrite{"full_trace_file",
                    {"--trace", "/dev/full", "PROGRAM"},
                    {},
                    "writing the trace to /dev/full failed: No space left on device",
                    "verdict        FAILED: hand-off to 0x00100000 from 0x"},
        FailedWrite{"trace_on_full_standard_output",
                    {"--trace", "-", "PROGRAM"},
                    stdoutTo("/dev/full"),
                    "writing the trace to standard output failed: No space left on device",
                    "; the run's output is incomplete: writing the trace to standard output "
                    "failed: No space left on device\n"}),
    [](const ::testing::TestParamInfo<FailedWrite> &info) { return std::string(info.param.what); });

// Repeats the full trace file with the real image. The summary keeps the description of the
// hand-off, but its first word changes to FAILED and the reason for the lost trace is added after
// a semicolon, so a reader sees that the guest itself did reach its goal.
TEST(FailedTrace, ATraceThatFailedLeavesNoSummarySayingOk) {
    simtest::Command c = runBootsim({"--trace", "/dev/full", simtest::bootImagePath()});
    EXPECT_EQ(c.status, 1);
    EXPECT_TRUE(contains(c.out, "verdict        FAILED: hand-off to 0x00100000 from ")) << c.out;
    EXPECT_TRUE(contains(c.out, "supervisor mode, IRQ and FIQ masked; the run's output is "
                                "incomplete: writing the trace to /dev/full failed: No space "
                                "left on device\n"))
        << c.out;
}

TEST(TraceToStandardOutput, KeepsStandardOutputCleanJsonLines) {
    simtest::Command c =
        runBootsim({"--trace", "-", "--trace-format", "jsonl", simtest::bootImagePath()});
    EXPECT_EQ(c.status, 0) << c.err;
    std::vector<std::string> records = splitLines(c.out);
    ASSERT_FALSE(records.empty());
    // The size is tested first because front() and back() are undefined on an empty string. The
    // limit also turns away a bare pair of braces.
    for (const std::string &r : records)
        ASSERT_TRUE(r.size() > 2 && r.front() == '{' && r.back() == '}') << r;
    EXPECT_TRUE(contains(c.err, "--- bootsim ---\n")) << c.err;
    // Ties the two streams together: the summary's count of accesses has to equal the number of
    // records, so a record lost or added in the output would show.
    EXPECT_TRUE(contains(c.err, "bus accesses   " + std::to_string(records.size()) + "\n"))
        << c.err;
    EXPECT_TRUE(contains(c.err, "verdict        OK: hand-off")) << c.err;
}

TEST(TraceToStandardOutput, SendsTheConsoleToStandardError) {
    simtest::Command c = runBootsim({"--trace", "-", programPath("semihosting")});
    EXPECT_EQ(c.status, 0) << c.err;
    // Standard output holds the trace and nothing else, so one line of console text here would
    // break a program that reads it. The guest's text is looked for in standard error below.
    for (const std::string &l : splitLines(c.out))
        EXPECT_TRUE(l.rfind("R32 ", 0) == 0 || l.rfind("W32 ", 0) == 0) << l;
    EXPECT_TRUE(contains(c.err, "hello from the guest\nX\nvia SYS_WRITE\n")) << c.err;
}

// ---- the guest's endings as exit status

struct EndingRun {
    // Passed as the chip identity, by which the endings program picks the way it ends.
    uint32_t variant;
    int status;
    // The start of the verdict's text. It stops before addresses that depend on how the program
    // was linked.
    const char *verdict;
};

void PrintTo(const EndingRun &b, std::ostream *os) {
    *os << "variant " << b.variant;
}

class GuestEndings : public ::testing::TestWithParam<EndingRun> {};

TEST_P(GuestEndings, GiveTheirVerdictAndExitStatus) {
    simtest::Command c =
        runBootsim({"--chip-id", std::to_string(GetParam().variant), programPath("endings")});
    EXPECT_EQ(c.status, GetParam().status) << c.out << c.err;
    EXPECT_TRUE(contains(c.out, std::string("verdict        ") + GetParam().verdict)) << c.out;
}

// The guest's own status is not passed on: an exit with status 3 gives 1, as the other failed
// endings do. Variant 0 succeeds because it is an application exit with status 0, and variant 3
// because it hands off without a semihosting exit.
INSTANTIATE_TEST_SUITE_P(
    Variants, GuestEndings,
    ::testing::Values(
        EndingRun{0, 0, "OK: guest exit: ADP_Stopped_ApplicationExit, status 0 at 0x"},
        EndingRun{1, 1, "FAILED: guest exit: ADP_Stopped_RunTimeErrorUnknown at 0x"},
        EndingRun{2, 1, "FAILED: guest exit: ADP_Stopped_ApplicationExit, status 3 at 0x"},
        EndingRun{3, 0, "OK: hand-off"},
        EndingRun{4, 1, "FAILED: wait for interrupt with IRQ and FIQ masked at 0x"},
        EndingRun{6, 1,
                  "FAILED: execution left on-chip memory: jump to 0x0D800000 (a register "
                  "block) from 0x"}),
    test::PrintedName());

// ---- calls with memory

TEST(CallArguments, TheSummaryShowsEachBuffer) {
    // getChipId writes through both of its pointers, so the buffers show results and not just
    // addresses. The identity 0x21 gives 2 in the first and 1 in the second. The bytes appear as
    // 00 00 00 02 because the memory is big-endian. The buffers take 4 bytes each but start 8
    // bytes apart.
    simtest::Command c = runBootsim(
        {"call", "--chip-id", "0x21", simtest::bootImagePath(), "getChipId", "buf:4", "buf:4"});
    EXPECT_EQ(c.status, 0) << c.err;
    EXPECT_TRUE(contains(c.out, "call           getChipId(buf:4 at 0x000F0000, buf:4 at "
                                "0x000F0008)\n"))
        << c.out;
    EXPECT_TRUE(contains(c.out, "r0 buf:4       0x000F0000: 00 00 00 02 (word 0x00000002 = 2)\n"))
        << c.out;
    EXPECT_TRUE(contains(c.out, "r1 buf:4       0x000F0008: 00 00 00 01 (word 0x00000001 = 1)\n"))
        << c.out;

    // A tab in the text must not break the summary's layout, so it is shown as \x09 both in the
    // call line and in the result. The function leaves it alone and changes the letters, which
    // also shows that the string is read back after the call.
    c = runBootsim({"call", programPath("calls"), "upcase", "str:to\tcaps"});
    EXPECT_EQ(c.status, 0) << c.err;
    EXPECT_TRUE(contains(c.out, "call           upcase(str:\"to\\x09caps\" at 0x000F0000)\n"))
        << c.out;
    EXPECT_TRUE(contains(c.out, "r0 str         0x000F0000: \"TO\\x09CAPS\"\n")) << c.out;
}

struct NumberArgument {
    const char *text;
    const char *shown;    // in the summary's call line
    // The text expected after r0 =. Where it ends in an opening parenthesis, the decimal form is
    // left unchecked.
    const char *returned; // r0 of sum4(text, 1, 0, 0)
};

void PrintTo(const NumberArgument &n, std::ostream *os) {
    *os << n.text;
}

class NumberArguments : public ::testing::TestWithParam<NumberArgument> {};

TEST_P(NumberArguments, ReachTheCallAsTheirWord) {
    // Just two of the four arguments are given, so the expected sums hold only if the other two
    // arrive as zero. For -2 the word is 0xFFFFFFFE; adding 1 gives 0xFFFFFFFF, shown as signed
    // -1. For -1 the sum wraps round to 0.
    simtest::Command c = runBootsim({"call", programPath("calls"), "sum4", GetParam().text, "1"});
    EXPECT_EQ(c.status, 0) << c.err;
    EXPECT_TRUE(
        contains(c.out, std::string("call           sum4(") + GetParam().shown + ", 0x00000001)\n"))
        << c.out;
    EXPECT_TRUE(contains(c.out, std::string("returned       r0 = ") + GetParam().returned))
        << c.out;
}

// A negative number is its 32-bit two's complement.
INSTANTIATE_TEST_SUITE_P(Values, NumberArguments,
                         ::testing::Values(

                             NumberArgument{"-1", "0xFFFFFFFF", "0x00000000 (0)\n"},
                             NumberArgument{"-2", "0xFFFFFFFE",
                                            "0xFFFFFFFF (4294967295, signed -1)\n"},
                             NumberArgument{"-0x10", "0xFFFFFFF0", "0xFFFFFFF1 ("},
                             NumberArgument{"-0", "0x00000000", "0x00000001 (1)\n"},
                             NumberArgument{"-2147483648", "0x80000000", "0x80000001 ("}),
                         [](const ::testing::TestParamInfo<NumberArgument> &info) {
                             // Builds a name GoogleTest accepts: a minus sign becomes m and other
                             // characters that are not letters or digits become underscores, so
                             // -0x10 gives arg_m0x10. The cast matters because isalnum is
                             // undefined for negative values, which a plain char can hold.
                             std::string n = info.param.text;
                             for (char &ch : n)
                                 if (!std::isalnum(static_cast<unsigned char>(ch)))
                                     ch = ch == '-' ? 'm' : '_';
                             return "arg_" + n;
                         });

TEST(CallArguments, ANegativeReturnShowsSigned) {
    simtest::Command c = runBootsim({"call", programPath("calls"), "minusOne"});
    EXPECT_EQ(c.status, 0) << c.err;
    EXPECT_TRUE(contains(c.out, "returned       r0 = 0xFFFFFFFF (4294967295, signed -1)\n"))
        << c.out;
}

// ---- the cycle budget takes 64 bits

TEST(CycleBudget, ABudgetPast32BitsIsKeptWhole) {
    // Cut to 32 bits, 2^32 + 1 would be a budget of one cycle.
    for (const char *budget : {"4294967297", "0x100000001", "18446744073709551615"}) {
        // The last budget is 2^64 - 1, the largest number the option takes; one more is refused in
        // the usage cases. Any sum formed with it could wrap round to a small number and end the
        // run at once.
        simtest::Command c =
            runBootsim({"--chip-id", "0", "--max-cycles", budget, programPath("handoff")});
        EXPECT_EQ(c.status, 0) << budget << "\n" << c.out << c.err;
    }
}

// ---- resources a guest could exhaust

// Peak resident sizes of runs that would take far more without their bounds. The sanitizer's
// quarantine of freed memory would hide what the run holds: it is turned off.
simtest::Spawn discardOutput() {
    // getenv returns a null pointer when the variable is not set, so it is tested before a string
    // is made of it. A setting already there is kept and the new one follows after a colon:
    // detect_leaks=0 becomes detect_leaks=0:quarantine_size_mb=0.
    const char *asan = std::getenv("ASAN_OPTIONS");
    simtest::Spawn s;
    s.stdoutPath = "/dev/null";
    s.env = {std::string("ASAN_OPTIONS=") + (asan ? std::string(asan) + ":" : "") +
             "quarantine_size_mb=0"};
    s.measurePeak = true;
    return s;
}

// 160 MiB, counted in KiB. It lies well below the 400 MiB that the console flood prints, so a run
// that kept its output in memory could not pass.
constexpr long PEAK_LIMIT_KIB = 160 * 1024;

TEST(Resources, AConsoleFloodIsStreamedNotKept) {
    // 400 MiB of console output within the budget.
    simtest::Command c = runBootsim(
        {"--chip-id", "0", "--max-cycles", "420000000", programPath("floods")}, discardOutput());
    // The status only shows that the run ended with a failed verdict; the point of the test is the
    // peak size below.
    EXPECT_EQ(c.status, 1) << c.err;
    EXPECT_LT(c.peakKib, PEAK_LIMIT_KIB);
}

TEST(Resources, RefusedAccessesAreCountedNotKept) {
    // A million refused accesses.
    test::TempDir dir;
    simtest::Spawn spawn = discardOutput();
    // This test reads the summary afterwards, so standard output goes to a file instead of
    // /dev/null. The peak is still measured on the child process alone.
    spawn.stdoutPath = dir.path() + "/out";
    simtest::Command c =
        runBootsim({"--chip-id", "1", "--max-cycles", "2000000", programPath("floods")}, spawn);
    EXPECT_EQ(c.status, 1) << c.err;
    EXPECT_LT(c.peakKib, PEAK_LIMIT_KIB);
    const std::string out = readFile(spawn.stdoutPath);
    const size_t at = out.find("refused        ");
    ASSERT_NE(at, std::string::npos) << out;
    // The label with its blanks is 15 characters long, so the number starts at at + 15. stoull
    // stops at the first character that is not a digit.
    const uint64_t refused = std::stoull(out.substr(at + 15));
    EXPECT_GT(refused, 999000u);
    // The first KEPT_PER_KIND refusals are listed one by one and the rest are summed up in a
    // single line. The exact total depends on how the guest's loop uses its budget, so the
    // expected remainder is worked out from the count in the summary.
    const std::string more = std::to_string(refused - sim::NoticeLog::KEPT_PER_KIND) + " more: ";
    EXPECT_TRUE(contains(out, "  ... and " + more + "outside the register map\n")) << out;
    EXPECT_TRUE(contains(c.err, "bootsim: warning: ... and " + more +
                                    "chip model: outside the register map\n"))
        << c.err;
    // A million refusals must not become a million warnings: standard error stays a short text
    // whatever the guest does.
    EXPECT_LT(splitLines(c.err).size(), 20u);
}

TEST(Resources, TheSemihostQuotaBoundsTheFilesWritten) {
    // The empty string stands for a run without the option. It is tested below before the option
    // is added, since an empty value on the command line would be a usage error.
    for (const char *quota : {"3000000", ""}) {
        test::TempDir root;
        std::vector<std::string> args = {"--chip-id",       "5",        "--max-cycles", "10000000",
                                         "--semihost-root", root.path()};
        if (*quota)
            args.insert(args.end(), {"--semihost-quota", quota});
        args.push_back(programPath("floods"));
        simtest::Command c = runBootsim(args);
        EXPECT_EQ(c.status, 1) << c.err;
        const std::string file = readFile(root.path() + "/flood.bin");
        if (*quota) {
            // The file stops at exactly the quota. The second round shows that the guest wants
            // more: without the option it writes 10 << 20 = 10485760 bytes in the same budget.
            EXPECT_EQ(file.size(), 3000000u);
            EXPECT_TRUE(contains(c.err, "quota of 3000000 bytes")) << c.err;
        } else {
            // The default quota is far beyond what the budget lets the guest write.
            EXPECT_EQ(file.size(), 10u << 20);
        }
    }
}

// Loops that rewrite their own code on every pass (tests/sim/programs/selfrewrite.S) run to the
// budget in bounded memory, each pass running the instruction it wrote: r5 is the sum of the
// pass numbers' low bytes over the passes that ran their add, r6 the passes begun.
struct Rewriting {
    const char *name;
    const char *function;
    // Each is compared as a whole line, so the blanks in front of the register names count too.
    std::string verdict, registers; // the summary's lines
};

void PrintTo(const Rewriting &r, std::ostream *os) {
    *os << r.name;
}

class RewritingLoop : public ::testing::TestWithParam<Rewriting> {};

// Code rewritten on each pass has to be decoded afresh each time. Keeping every decoded version
// would let memory grow with the passes, while running an old one would give a wrong sum in r5;
// the peak size and the register line check for these two.
TEST_P(RewritingLoop, RunsToTheBudgetInBoundedMemory) {
    test::TempDir dir;
    simtest::Spawn spawn = discardOutput();
    spawn.stdoutPath = dir.path() + "/out";
    simtest::Command c = runBootsim(
        {"call", "--max-cycles", "1500000", programPath("selfrewrite"), GetParam().function},
        spawn);
    EXPECT_EQ(c.status, 1) << c.err;
    EXPECT_LT(c.peakKib, PEAK_LIMIT_KIB);
    const std::vector<std::string> lines = splitLines(readFile(spawn.stdoutPath));
    // Counting whole lines equal to the expected one asks for exactly one: a missing, repeated or
    // slightly different line fails.
    EXPECT_EQ(std::count(lines.begin(), lines.end(), GetParam().verdict), 1) << c.out;
    EXPECT_EQ(std::count(lines.begin(), lines.end(), GetParam().registers), 1) << c.out;
}

// The registers can be worked out by hand. In the first case r6 is 0x28B0B = 166667, the passes
// begun, of which 166666 ran their add. A round of 256 passes adds 0 + 1 + ... + 255 = 32640 to
// r5. 166666 passes are 651 rounds and 10 more, so r5 = 651 * 32640 + 55 = 21248695 = 0x01443AB7.
// In the second, 187499 passes are 732 rounds and 107 more: 732 * 32640 + 5778 = 23898258 =
// 0x016CA892.
INSTANTIATE_TEST_SUITE_P(
    Resources, RewritingLoop,
    ::testing::Values(
        // 166666 passes of nine instructions ran their add, the next one is at its third.
        Rewriting{"the_fifth_of_nine_instructions", "rewriteForever",
                  "verdict        FAILED: cycle budget of 1500000 cycles used up, spinning in "
                  "rewriteForever at 0xFFF0006C",
                  "               r4  0x00000000  r5  0x01443AB7  r6  0x00028B0B  r7  0xFFF00074"},
        // 187499 passes of eight instructions, the next one is at its call.
        Rewriting{"a_callee_on_another_page", "rewriteCallee",
                  "verdict        FAILED: cycle budget of 1500000 cycles used up, spinning in "
                  "rewriteCallee at 0xFFF000B0",
                  "               r4  0x00000000  r5  0x016CA892  r6  0x0002DC6C  r7  0xFFF00400"}),
    [](const ::testing::TestParamInfo<Rewriting> &i) { return std::string(i.param.name); });

// ---- long runs on a terminal, and Ctrl-C

struct Interruption {
    const char *name;
    int signal;
    int status; // 128 + the signal
};

void PrintTo(const Interruption &i, std::ostream *os) {
    *os << i.name;
}

class Interrupted : public ::testing::TestWithParam<Interruption> {};

// Ctrl-C, and a SIGTERM or SIGHUP as a system or a closed terminal sends them, end the run and
// not the process: the summary, every output whole, 128 + the signal.
TEST_P(Interrupted, EndsTheRunWithItsSummaryAndCompleteOutputs) {
    test::TempDir dir;
    const std::string trace = dir.path() + "/trace.txt", timeline = dir.path() + "/t.json";
    // The budget is far larger than the run needs before it is interrupted, so the signal ends it
    // and not the budget. The trace and the timeline are both open at that moment, which puts
    // their closing to the test. The false asks for a standard error that is no terminal.
    simtest::BootsimProcess p({"--chip-id", "4", "--max-cycles", "8000000000", "--trace", trace,
                               "--timeline", timeline, programPath("floods")},
                              false);
    // Waits until the guest has printed something, which proves that the run is under way. A
    // signal sent right after the start could arrive before the program is ready to handle it and
    // would then end the process by default.
    ASSERT_TRUE(p.waitFor(simtest::BootsimProcess::Stream::Out, "busy\n"));
    p.signal(GetParam().signal);
    simtest::Command c = p.finish();
    EXPECT_EQ(c.status, GetParam().status) << c.err;
    EXPECT_TRUE(contains(c.out, "; interrupted, not finished\n")) << c.out;
    EXPECT_TRUE(contains(c.out, "verdict        FAILED: interrupted after ")) << c.out;
    EXPECT_TRUE(contains(c.out, "(busyForever)\n")) << c.out;
    // Standard error is no terminal: no progress line.
    EXPECT_FALSE(contains(c.err, "of the budget")) << c.err;
    // Every access of the run is in the trace, each on a whole line.
    const std::string t = readFile(trace);
    const size_t at = c.out.find("bus accesses   ");
    ASSERT_NE(at, std::string::npos);
    // The label and its three blanks are 15 characters, so the count starts there. It is compared
    // with the number of trace lines, and the final newline shows that the last line was not cut
    // off.
    const uint64_t accesses = std::stoull(c.out.substr(at + 15));
    EXPECT_GT(accesses, 1u);
    EXPECT_EQ(splitLines(t).size(), accesses);
    EXPECT_TRUE(!t.empty() && t.back() == '\n');
    // The timeline is closed as at the end of any run.
    const nlohmann::json events = nlohmann::json::parse(readFile(timeline), nullptr, false);
    ASSERT_FALSE(events.is_discarded()) << "the timeline is not JSON";
    EXPECT_FALSE(events["traceEvents"].empty());
}

// The numbers follow the shell's convention: SIGINT is 2, SIGTERM 15 and SIGHUP 1, which gives
// 130, 143 and 129.
INSTANTIATE_TEST_SUITE_P(Signals, Interrupted,
                         ::testing::Values(Interruption{"ctrl_c", SIGINT, 130},
                                           Interruption{"sigterm", SIGTERM, 143},
                                           Interruption{"sighup", SIGHUP, 129}),
                         [](const ::testing::TestParamInfo<Interruption> &info) {
                             return std::string(info.param.name);
                         });

TEST(CtrlC, ALongRunOnATerminalShowsItsProgress) {
    // The true gives the child a terminal, which is the condition for the progress line; the test
    // above shows that there is none without it.
    simtest::BootsimProcess p(
        {"--chip-id", "4", "--max-cycles", "4000000000", programPath("floods")}, true);
    // The words stand at the end of the progress line, so by the time they arrive a complete one
    // has been written, and the signal cannot come too early.
    ASSERT_TRUE(p.waitFor(simtest::BootsimProcess::Stream::Err, " bus accesses"));
    p.signal(SIGINT);
    simtest::Command c = p.finish();
    EXPECT_EQ(c.status, 130) << c.err;
    // "\r\033[Kbootsim: N cycles (P% of the budget), M bus accesses", erased at the end.
    const size_t at = c.err.find("\r\033[Kbootsim: ");
    ASSERT_NE(at, std::string::npos) << c.err;
    // Four characters, a carriage return and the three of the erase sequence, come before the
    // text, so it starts at at + 4. It runs up to the next carriage return, with which the line is
    // drawn again or erased.
    const std::string line = c.err.substr(at + 4, c.err.find('\r', at + 1) - at - 4);
    // The first line has to show less than one percent, that is fewer than 40000000 of the
    // 4000000000 cycles. The large budget is what keeps this true on a fast machine.
    EXPECT_TRUE(contains(line, " cycles (0.")) << line;
    EXPECT_TRUE(contains(line, "% of the budget), ")) << line;
    // The output ends with the erase sequence, so the progress line does not stay on the terminal
    // next to the summary. The subtraction cannot wrap, since the sequence was already found
    // above.
    EXPECT_EQ(c.err.substr(c.err.size() - 4), "\r\033[K") << c.err;
    EXPECT_TRUE(contains(c.out, "verdict        FAILED: interrupted after ")) << c.out;
}

} // namespace
