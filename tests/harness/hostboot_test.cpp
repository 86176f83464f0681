// hostboot prints the trace of the same bring-up that runHostBringup records, in the form asked.

#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdio>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "chip_model.h"
#include "host_bringup.h"
#include "trace.h"

namespace {

struct ProgramRun {
    int status;
    std::string out;
};

// Arguments are fixed test strings without shell metacharacters.
ProgramRun runHostboot(const std::string &args) {
    std::string cmd = std::string(HOSTBOOT_PATH) + " " + args + " 2>/dev/null";
    FILE *p = popen(cmd.c_str(), "r");
    if (p == nullptr)
        return {-1, std::string()};
    std::string out;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0)
        out.append(buf, n);
    int st = pclose(p);
    return {WIFEXITED(st) ? WEXITSTATUS(st) : -1, out};
}

enum class Form { Text, Normalized, Json, NormalizedJson };

std::string render(const std::vector<chip::Access> &trace, Form form) {
    std::string out;
    if (form == Form::Text || form == Form::Json) {
        for (const chip::Access &a : trace)
            out += (form == Form::Json ? chip::accessJson(a) : chip::formatAccess(a)) + "\n";
    } else {
        for (const chip::Event &e : chip::normalize(trace))
            out +=
                (form == Form::NormalizedJson ? chip::eventJson(e) : chip::formatEvent(e)) + "\n";
    }
    return out;
}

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
    const std::string expected = render(harness::runHostBringup(model), GetParam().form);
    ASSERT_TRUE(model.errors().empty());

    const ProgramRun run = runHostboot(GetParam().args);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, expected);
}

const CliCase CLI_CASES[] = {
    {"Defaults", "", [](chip::ChipModel &) {}, Form::Text},
    {"ChipId20", "--chip-id 0x20", [](chip::ChipModel &m) { m.setChipId(0x20); }, Form::Text},
    {"ChipIdDecimal", "--chip-id 243", [](chip::ChipModel &m) { m.setChipId(0xF3); }, Form::Text},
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
    {"PresetAfterSet", "--set 0x0D8001D0=0x40000000 --preset plls-started",
     [](chip::ChipModel &m) {
         m.preset(0x0D8001D0, 0x40000000);
         chip::applyPreset(m, "plls-started");
     },
     Form::Text},
    {"SetBetweenPresets", "--preset divider1-8 --set 0x0D8001B4=36 --preset divider-0",
     [](chip::ChipModel &m) {
         chip::applyPreset(m, "divider1-8");
         m.preset(0x0D8001B4, 36);
         chip::applyPreset(m, "divider-0");
     },
     Form::Text},
    {"SetChipIdWithoutOption", "--set 0x0D800214=0x20",
     [](chip::ChipModel &m) { m.setChipId(0x20); }, Form::Text},
    {"ChipIdOptionWinsOverSet", "--set 0x0D800214=0x20 --chip-id 0",
     [](chip::ChipModel &m) { m.setChipId(0); }, Form::Text},
    {"Timer", "--timer-start 0xFFFFFFF0 --timer-step 3",
     [](chip::ChipModel &m) {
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

struct BadArgs {
    const char *name;
    const char *args;
};

void PrintTo(const BadArgs &c, std::ostream *os) {
    *os << c.name;
}

class HostbootRefuses : public ::testing::TestWithParam<BadArgs> {};

TEST_P(HostbootRefuses, ExitsWithAnErrorAndPrintsNoTrace) {
    const ProgramRun run = runHostboot(GetParam().args);
    EXPECT_NE(run.status, 0);
    EXPECT_EQ(run.out.find("0x0D800214"), std::string::npos) << run.out;
}

const BadArgs BAD_ARGS[] = {
    {"UnknownPreset", "--preset no-such-preset"},
    {"SetWithoutValue", "--set 0x0D800190"},
    {"SetNotANumber", "--set 0x0D800190=fast"},
    {"ChipIdTooWide", "--chip-id 0x100000000"},
    {"ChipIdNegative", "--chip-id -1"},
    {"ChipIdTrailingText", "--chip-id 0x20x"},
    {"UnknownOption", "--verbose"},
    {"TwoPresetsAfterOneOption", "--preset plls-started strap-162"},
};

INSTANTIATE_TEST_SUITE_P(Cli, HostbootRefuses, ::testing::ValuesIn(BAD_ARGS),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(HostbootPresets, ListsEveryPresetOfTheModel) {
    const ProgramRun run = runHostboot("--list-presets");
    EXPECT_EQ(run.status, 0);
    // One line per preset, in order: its name, then its description.
    std::vector<std::string> lines;
    for (size_t start = 0, nl; (nl = run.out.find('\n', start)) != std::string::npos;
         start = nl + 1)
        lines.push_back(run.out.substr(start, nl - start));
    ASSERT_EQ(lines.size(), chip::presets().size()) << run.out;
    for (size_t i = 0; i < lines.size(); ++i) {
        const chip::Preset &p = chip::presets()[i];
        const std::string desc = p.description;
        EXPECT_EQ(lines[i].rfind(std::string("  ") + p.name + " ", 0), 0u) << lines[i];
        ASSERT_GE(lines[i].size(), desc.size());
        EXPECT_EQ(lines[i].substr(lines[i].size() - desc.size()), desc);
    }
}

} // namespace
