// hostboot prints the trace of the same bring-up that runHostBringup records, in the form asked;
// it reads the chip options as bootsim does, refuses bad usage with status 2, and ends a run that
// uses up its read budget with status 1 and a verdict.

#include <gtest/gtest.h>

#include <functional>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "child_process.h"
#include "chip_model.h"
#include "host_bringup.h"
#include "param_name.h"
#include "register_map.h"
#include "trace.h"

namespace {

using test::ProgramRun;

// The arguments are words apart by spaces; the word "" stands for an empty argument.
ProgramRun runProgram(const std::string &program, const std::string &args,
                      const test::Spawn &how = {}) {
    std::vector<std::string> argv = test::splitWords(args);
    for (std::string &a : argv)
        if (a == "\"\"")
            a.clear();
    argv.insert(argv.begin(), program);
    // The qualified name picks the helper in namespace test, not this function.
    return test::runProgram(argv, how);
}

ProgramRun runHostboot(const std::string &args, const test::Spawn &how = {}) {
    return runProgram(HOSTBOOT_PATH, args, how);
}

bool contains(const std::string &text, const std::string &part) {
    return text.find(part) != std::string::npos;
}

// The four outputs that --normalized and --json select between them: neither gives Text, both give
// NormalizedJson.
enum class Form { Text, Normalized, Json, NormalizedJson };

// The trace as hostboot prints it: each access or event with the function that made it.
std::string render(const harness::HostRun &run, Form form) {
    std::string out;
    // These two forms print one line per access and index run.functions alongside, so the run must
    // have been made with names looked up.
    if (form == Form::Text || form == Form::Json) {
        for (size_t i = 0; i < run.accesses.size(); ++i)
            out += (form == Form::Json ? chip::accessJson(run.accesses[i], run.functions[i])
                                       : chip::formatAccess(run.accesses[i], run.functions[i])) +
                   "\n";
    } else {
        // Here a whole run of timer reads becomes one line, carrying the function of its first
        // read.
        for (const harness::NamedEvent &e : harness::namedEvents(run))
            out += (form == Form::NormalizedJson ? chip::eventJson(e.event, e.function)
                                                 : chip::formatEvent(e.event, e.function)) +
                   "\n";
    }
    return out;
}

// Names are looked up because render() needs an entry in functions for each access. The model
// stays with the caller, who can still check its errors after the run.
harness::HostRun namedRun(chip::ChipModel &model) {
    harness::HostRunOptions options;
    options.nameFunctions = true;
    return harness::runHostBringup(model, options);
}

// args and setUp describe the same chip twice, once for hostboot's parser and once directly on the
// model. setUp has to follow the order in which hostboot applies its options, which can differ
// from the order in which args gives them.
struct CliCase {
    const char *name;
    const char *args;
    std::function<void(chip::ChipModel &)> setUp; // after chip::applyDefaults
    Form form;
};

void PrintTo(const CliCase &c, std::ostream *os) {
    *os << c.name;
}

class Hostboot : public ::testing::TestWithParam<CliCase> {};

TEST_P(Hostboot, PrintsTheBringUpTraceOfTheModelItDescribes) {
    chip::ChipModel model;
    chip::applyDefaults(model);
    GetParam().setUp(model);
    // The expected text comes from a run inside this process; hostboot then runs as a separate
    // program and must print the same text to the byte.
    const std::string expected = render(namedRun(model), GetParam().form);
    // If the model had noted errors, the expected text itself would be in doubt, so the test stops
    // before it runs hostboot.
    ASSERT_TRUE(model.errors().empty());

    const ProgramRun run = runHostboot(GetParam().args);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, expected);
    // An accepted command line must leave standard error empty, so even a warning fails the case.
    EXPECT_EQ(run.err, "");
}

// Presets, then --set values, then --chip-id, as bootsim takes them, wherever they stand.
const CliCase CLI_CASES[] = {
    {"Defaults", "", [](chip::ChipModel &) {}, Form::Text},
    {"ChipId20", "--chip-id 0x20", [](chip::ChipModel &m) { m.setChipId(0x20); }, Form::Text},
    {"ChipIdDecimal", "--chip-id 243", [](chip::ChipModel &m) { m.setChipId(0xF3); }, Form::Text},
    {"ChipIdLeadingZeroIsDecimal", "--chip-id 010", [](chip::ChipModel &m) { m.setChipId(10); },
     Form::Text},
    {"PllsStarted", "--preset plls-started --chip-id 0x11",
     [](chip::ChipModel &m) {
         chip::applyPreset(m, "plls-started");
         m.setChipId(0x11);
     },
     Form::Text},
    {"PresetsInOrder", "--preset divider-0 --preset divider1-8",
     [](chip::ChipModel &m) {
         chip::applyPreset(m, "divider-0");
         chip::applyPreset(m, "divider1-8");
     },
     Form::Text},
    {"SetAfterPreset", "--preset plls-started --set 0x0D8001D0=0x40000000",
     [](chip::ChipModel &m) {
         chip::applyPreset(m, "plls-started");
         m.preset(0x0D8001D0, 0x40000000);
     },
     Form::Text},
    {"PresetAfterSetStillComesFirst", "--set 0x0D8001D0=0x40000000 --preset plls-started",
     [](chip::ChipModel &m) {
         // The preset goes in first although args names it last, so the register must end up at
         // 0x40000000 even if the preset sets it too.
         chip::applyPreset(m, "plls-started");
         m.preset(0x0D8001D0, 0x40000000);
     },
     Form::Text},
    {"SetBetweenPresetsComesAfterBoth",
     "--preset divider1-8 --set 0x0D8001B4=36 --preset divider-0",
     [](chip::ChipModel &m) {
         chip::applyPreset(m, "divider1-8");
         chip::applyPreset(m, "divider-0");
         // The command line gives this value between the two presets, but it is set after both, so
         // 36 must outlast anything the second preset puts there.
         m.preset(0x0D8001B4, 36);
     },
     Form::Text},
    {"SetChipIdWithoutOption", "--set 0x0D800214=0x20",
     [](chip::ChipModel &m) { m.setChipId(0x20); }, Form::Text},
    {"ChipIdOptionWinsOverSet", "--set 0x0D800214=0x20 --chip-id 0",
     [](chip::ChipModel &m) { m.setChipId(0); }, Form::Text},
    {"SixteenBitRegisterAtItsWidest", "--set 0x0D8B4076=0xFFFF",
     [](chip::ChipModel &m) { m.preset(0x0D8B4076, 0xFFFF); }, Form::Text},
    {"Timer", "--timer-start 0xFFFFFFF0 --timer-step 3",
     [](chip::ChipModel &m) {
         // Close to the top of the 32-bit range: at 3 ticks a read, five steps reach 0xFFFFFFFF
         // and the sixth wraps to 2.
         m.setTimerStart(0xFFFFFFF0);
         m.setTimerStepPerRead(3);
     },
     Form::Text},
    {"Normalized", "--normalized --chip-id 0x20", [](chip::ChipModel &m) { m.setChipId(0x20); },
     Form::Normalized},
    {"Json", "--json", [](chip::ChipModel &) {}, Form::Json},
    {"NormalizedJson", "--json --normalized", [](chip::ChipModel &) {}, Form::NormalizedJson},
};

INSTANTIATE_TEST_SUITE_P(Cli, Hostboot, ::testing::ValuesIn(CLI_CASES),
                         [](const auto &info) { return std::string(info.param.name); });

// A case fixes as much of the message as its reason spells out. Reasons that end in a newline also
// fix where the line stops, so nothing may follow them on it.
struct BadArgs {
    const char *name;
    const char *args;
    const char *reason; // part of the message after "hostboot: "
};

void PrintTo(const BadArgs &c, std::ostream *os) {
    *os << c.name;
}

class HostbootRefuses : public ::testing::TestWithParam<BadArgs> {};

TEST_P(HostbootRefuses, ExitsWithAnErrorAndPrintsNoTrace) {
    const ProgramRun run = runHostboot(GetParam().args);
    EXPECT_NE(run.status, 0);
    // The bring-up's first access reads this register, so its address in the output would show
    // that a trace had been started.
    EXPECT_EQ(run.out.find("0x0D800214"), std::string::npos) << run.out;
    // Bad usage: status 2, and the reason on standard error after the program's name.
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err.rfind("hostboot: ", 0), 0u) << run.err;
    EXPECT_TRUE(contains(run.err, GetParam().reason)) << run.err;
}

// Some cases sit right at a limit: 0x100000000 is one more than 32 bits hold, and 0x10000 one more
// than a 16-bit register holds. As args is split at spaces, "--max-reads= 5" passes an empty value
// and then 5 as a word of its own.
const BadArgs BAD_ARGS[] = {
    {"UnknownPreset", "--preset no-such-preset", "--preset: no preset \"no-such-preset\""},
    {"SetWithoutValue", "--set 0x0D800190", "--set: \"0x0D800190\" is not ADDR=VALUE"},
    {"SetNotANumber", "--set 0x0D800190=fast", "--set: \"0x0D800190=fast\" is not ADDR=VALUE"},
    {"SetOutsideTheMap", "--set 0x0D800004=1", "0x0D800004 is outside the register map"},
    {"SetUnaligned", "--set 0x0D800192=1",
     "0x0D800192 is unaligned: it lies inside 0x0D800190 (ACR 0x190 clock strap)"},
    {"SetTooWide", "--set 0x0D8B4074=0x10000",
     "0x00010000 is wider than the 16-bit register 0x0D8B4074"},
    {"ChipIdTooWide", "--chip-id 0x100000000",
     "--chip-id: \"0x100000000\" is not an unsigned 32-bit number"},
    {"ChipIdNegative", "--chip-id -1", "--chip-id"},
    {"ChipIdTrailingText", "--chip-id 0x20x", "--chip-id: \"0x20x\" is not"},
    {"ChipIdBareHexPrefix", "--chip-id 0x", "--chip-id: \"0x\" is not"},
    {"TimerStartNotANumber", "--timer-start soon", "--timer-start: \"soon\" is not"},
    {"TimerStepZero", "--timer-step 0", "--timer-step: 0 would stop the timer"},
    {"TimerStepZeroInHex", "--timer-step 0x0", "--timer-step: 0 would stop the timer"},
    {"TimerStepNegative", "--timer-step -1", "--timer-step"},
    {"MaxReadsNotANumber", "--max-reads many", "--max-reads: \"many\" is not"},
    {"UnknownOption", "--verbose", "unknown option --verbose\n"},
    {"MistypedOption", "--max-raeds 5", "unknown option --max-raeds; did you mean --max-reads?\n"},
    {"EmptyChipId", "--chip-id \"\"", "--chip-id: an empty value; it takes N\n"},
    {"EmptyTimerStart", "--timer-start \"\"", "--timer-start: an empty value; it takes N\n"},
    {"EmptyTimerStep", "--timer-step \"\"", "--timer-step: an empty value; it takes N\n"},
    {"EmptyMaxReads", "--max-reads \"\"", "--max-reads: an empty value; it takes N\n"},
    {"EmptyPreset", "--preset \"\"", "--preset: an empty value; it takes NAME\n"},
    {"EmptyAssignment", "--max-reads= 5", "--max-reads: an empty value; it takes N\n"},
    {"TwoPresetsAfterOneOption", "--preset plls-started strap-162", "strap-162"},
};

INSTANTIATE_TEST_SUITE_P(Cli, HostbootRefuses, ::testing::ValuesIn(BAD_ARGS),
                         [](const auto &info) { return std::string(info.param.name); });

// What hostboot prints must reach standard output, or the run fails with the reason.
struct FullOutput {
    const char *name;
    const char *args;
    // The words between "hostboot: " and " to standard output failed"; both trace forms share
    // theirs.
    const char *message;
};

void PrintTo(const FullOutput &f, std::ostream *os) {
    *os << f.name;
}

class HostbootOnAFullDevice : public ::testing::TestWithParam<FullOutput> {};

TEST_P(HostbootOnAFullDevice, FailsWithTheReason) {
    test::Spawn full;
    // On Linux a write to /dev/full fails with ENOSPC, which gives the reason text expected below.
    // With buffered output the error may show up only at the final flush, so a check made before
    // that could miss it.
    full.stdoutPath = "/dev/full";
    const ProgramRun run = runHostboot(GetParam().args, full);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, std::string("hostboot: ") + GetParam().message +
                           " to standard output failed: No space left on device\n");
    // The same arguments must succeed when the output can be written, which ties the failure above
    // to the device and not to the options.
    EXPECT_EQ(runHostboot(GetParam().args).status, 0) << "the same to a pipe";
}

INSTANTIATE_TEST_SUITE_P(
    Cli, HostbootOnAFullDevice,
    ::testing::Values(FullOutput{"Help", "--help", "writing the help"},
                      FullOutput{"Presets", "--list-presets", "writing the preset list"},
                      FullOutput{"Trace", "", "writing the trace"},
                      FullOutput{"NormalizedJson", "--normalized --json", "writing the trace"}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(HostbootPresets, ListsEveryPresetOfTheModel) {

    const ProgramRun run = runHostboot("--list-presets");
    EXPECT_EQ(run.status, 0);
    // One line per preset, in order: its name, then its description.
    std::vector<std::string> lines;
    // Only text that ends in a newline becomes a line, so a last preset printed without one would
    // be missing from the count below.
    for (size_t start = 0, nl; (nl = run.out.find('\n', start)) != std::string::npos;
         start = nl + 1)
        lines.push_back(run.out.substr(start, nl - start));
    ASSERT_EQ(lines.size(), chip::presets().size()) << run.out;
    for (size_t i = 0; i < lines.size(); ++i) {
        const chip::Preset &p = chip::presets()[i];
        const std::string desc = p.description;
        // Only the two ends of the line are compared, the indented name with a space after it and
        // the description at the very end, so the padding between them may change freely.
        EXPECT_EQ(lines[i].rfind(std::string("  ") + p.name + " ", 0), 0u) << lines[i];
        // On a line shorter than the description the subtraction below would wrap around and
        // substr would throw.
        ASSERT_GE(lines[i].size(), desc.size());
        EXPECT_EQ(lines[i].substr(lines[i].size() - desc.size()), desc);
    }
}

// ---- the read budget --------------------------------------------------------------------------

// The full bring-up of the default chip, and how a run cut off after n reads must look.
struct DefaultRun {
    harness::HostRun full;
    DefaultRun() {
        chip::ChipModel model;
        chip::applyDefaults(model);
        full = namedRun(model);
    }
    // The accesses before the read number n + 1, and the function of that read.
    harness::HostRun cutAfter(uint64_t n, std::string &functionOfTheNext) const {
        // Only accesses and functions are filled in, which is what render() uses; the cut's other
        // fields keep their defaults.
        harness::HostRun cut;
        uint64_t reads = 0;
        for (size_t i = 0; i < full.accesses.size(); ++i) {
            // The test on dir comes first, so writes are not counted. reads goes up after the
            // comparison, so the match is read number n + 1: with n = 2 two reads are copied,
            // along with the writes around them, and the third ends the loop.
            if (full.accesses[i].dir == chip::Dir::Read && reads++ == n) {
                functionOfTheNext = full.functions[i];
                return cut;
            }
            cut.accesses.push_back(full.accesses[i]);
            cut.functions.push_back(full.functions[i]);
        }
        // Reached when the run has no read number n + 1. functionOfTheNext is then left as the
        // caller passed it, and the copy holds the whole run.
        ADD_FAILURE() << "the bring-up makes fewer than " << n + 1 << " reads";
        return cut;
    }
};

const DefaultRun &defaultRun() {
    // Built at the first call and then shared by the tests of this process, so the full bring-up
    // is run and named once. Callers get a const reference and cannot alter it for one another.
    static const DefaultRun run;
    return run;
}

class ReadBudget : public ::testing::TestWithParam<uint64_t> {};

TEST_P(ReadBudget, EndsTheRunBeforeTheReadPastItWithAVerdict) {
    const uint64_t budget = GetParam();
    std::string next;
    const harness::HostRun cut = defaultRun().cutAfter(budget, next);
    // next is still empty if cutAfter found no read past the budget, and then there is no cut to
    // compare with.
    ASSERT_FALSE(next.empty());

    const ProgramRun run = runHostboot("--max-reads " + std::to_string(budget));
    // Status 1 is a run that failed, as against 2 for bad usage. The accesses made before the cut
    // still go to standard output; the verdict goes to standard error.
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, render(cut, Form::Text));
    // The function named is that of the refused read, not of the last access printed.
    EXPECT_EQ(run.err, "hostboot: verdict FAILED: read budget of " + std::to_string(budget) +
                           " reads used up, spinning in " + next + "\n");
}

// From before the first read to well into the bring-up.
INSTANTIATE_TEST_SUITE_P(Budgets, ReadBudget, ::testing::Values(0, 1, 2, 9, 10, 100, 1000),
                         test::PrintedName());

TEST(ReadBudgetEdge, TheReadsOfTheWholeRunSuffice) {
    const harness::HostRun &full = defaultRun().full;
    // More than one read is needed so that the budget of one less, used below, still lets a read
    // through.
    ASSERT_GT(full.reads, 1u);
    const ProgramRun exact = runHostboot("--max-reads " + std::to_string(full.reads));
    EXPECT_EQ(exact.status, 0) << exact.err;
    EXPECT_EQ(exact.out, render(full, Form::Text));

    std::string next;
    // One read less refuses the last read of the run, so that read and any writes after it must be
    // missing from the output.
    const harness::HostRun cut = defaultRun().cutAfter(full.reads - 1, next);
    const ProgramRun oneShort = runHostboot("--max-reads " + std::to_string(full.reads - 1));
    EXPECT_EQ(oneShort.status, 1);
    EXPECT_EQ(oneShort.out, render(cut, Form::Text));
    EXPECT_TRUE(contains(oneShort.err, "read budget of " + std::to_string(full.reads - 1) +
                                           " reads used up, spinning in " + next))
        << oneShort.err;
}

// A timer that steps by half its range from just below the top reads below the target and at
// the start in turn: the first wait would never end. The default budget ends it.
TEST(ReadBudgetEdge, ATimerThatNeverReachesTheTargetRunsIntoTheDefaultBudget) {
    // 0xFFFFFF00 + 0x80000000 wraps to 0x7FFFFF00, and the next step leads back to 0xFFFFFF00, so
    // the timer shows only these two values.
    const ProgramRun run =
        runHostboot("--normalized --timer-start 0xFFFFFF00 --timer-step 0x80000000");
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, "hostboot: verdict FAILED: read budget of 1000000 reads used up, spinning "
                       "in udelay\n");
    // A wait spans from its first timer read to its last, modulo 2^32. The two values lie
    // 0x80000000 apart in either direction, which is 2147483648 ticks; had the wait ended on the
    // value it started with, it would show 0.
    EXPECT_TRUE(contains(run.out, "wait 2147483648 ticks  udelay\n")) << run.out;
}

// ---- the same words as bootsim ----------------------------------------------------------------

// The help line of an option, its spaces folded.
std::string helpLine(const std::string &help, const std::string &option) {
    std::istringstream in(help);
    for (std::string line; std::getline(in, line);) {
        std::istringstream words(line);
        std::string first, folded, w;
        words >> first;
        // The first word must be the option itself, so a mention of it inside another option's
        // description is passed over.
        if (first != option)
            continue;
        // Joining the words with single spaces lets the two programs align their columns
        // differently. Only this one line is taken, so a description continued on the next line is
        // not compared.
        folded = first;
        while (words >> w)
            folded += " " + w;
        return folded;
    }
    return std::string();
}

TEST(HostbootHelp, UsesBootsimsWordsForTheSameOptions) {
    const ProgramRun host = runHostboot("--help");
    const ProgramRun sim = runProgram(BOOTSIM_PATH, "--help");
    ASSERT_EQ(host.status, 0) << host.err;
    ASSERT_EQ(sim.status, 0) << sim.err;
    for (const char *option : {"--chip-id", "--preset", "--set", "--timer-start"}) {
        const std::string line = helpLine(host.out, option);
        // An option absent from both helps would give two empty strings, which the comparison
        // below would accept as equal.
        EXPECT_FALSE(line.empty()) << option << "\n" << host.out;
        EXPECT_EQ(line, helpLine(sim.out, option)) << option;
    }
    // The same words; bootsim adds the option it goes with.
    const std::string normalized = helpLine(host.out, "--normalized");
    EXPECT_EQ(normalized, "--normalized fold each run of timer reads into one wait");
    EXPECT_EQ(helpLine(sim.out, "--normalized").rfind(normalized, 0), 0u) << sim.out;
    // For these options only an entry in hostboot's help is required; its wording is not compared
    // with bootsim's.
    for (const char *option : {"--timer-step", "--max-reads", "--json", "--list-presets"})
        EXPECT_FALSE(helpLine(host.out, option).empty()) << option;
    // This is the order that the cases in CLI_CASES hold hostboot to, so the help and the
    // behaviour have to change together.
    EXPECT_TRUE(contains(host.out, "then takes each --preset in order, then each --set in order, "
                                   "then --chip-id"))
        << host.out;
}

} // namespace
