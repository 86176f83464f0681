// The value change dump as exact text, at 162 MHz, at 16 MHz (3888 / 243: times of half a unit),
// at 1944 MHz (a unit of 1 ps) and at the undefined clock: writes that change nothing, changes
// at one time, reads, rounding, the closing time, the bound on changes, identifiers past the
// 94 one-character ones and a verdict that holds control characters and commands.
#include <gtest/gtest.h>

#include <ostream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "outputs/vcd.h"
#include "register_map.h"
#include "scripted_run.h"

namespace {

using chip::R32;
using chip::W32;
using sim::VcdSignal;
using simtest::ScriptedRun;

constexpr uint32_t GPIO = chip::GPIO_OUT_ADDR;
constexpr uint32_t PLL = chip::AI_PLL_ADDR;

// Identifiers "!", "\"" and "#".
const std::vector<VcdSignal> SIGNALS = {
    {"led", GPIO, 23, 16}, {"g0", GPIO, 0, 0}, {"pll", PLL, 31, 31}};

struct Step {
    uint64_t cycle;
    chip::Access access;
};

struct Played {
    std::string text;
    std::string cut;
};

Played play(uint32_t mhz, const std::vector<VcdSignal> &signals, const std::vector<Step> &steps,
            uint64_t end, size_t maxChanges = sim::VcdWriter::MAX_CHANGES,
            const std::string &verdict = "done") {
    std::ostringstream out;
    sim::VcdWriter vcd(out, signals, maxChanges);
    ScriptedRun run(mhz);
    vcd.started(run);
    for (const Step &s : steps)
        run.access(vcd, s.cycle, s.access);
    run.end(vcd, end, verdict);
    return {out.str(), vcd.cutNote()};
}

const std::string DEFINITIONS_END = "$enddefinitions $end\n";

std::string after(const std::string &text, const std::string &mark) {
    const size_t at = text.find(mark);
    return at == std::string::npos ? "(no " + mark + ")" : text.substr(at + mark.size());
}

std::string before(const std::string &text, const std::string &mark) {
    return text.substr(0, text.find(mark));
}

// The values at time 0 of SIGNALS, from the chip model's reset values.
const std::string INITIAL = "#0\n$dumpvars\nb0 !\n0\"\n0#\n$end\n";

struct ChangeCase {
    const char *name;
    uint32_t mhz;
    std::vector<Step> steps;
    uint64_t end;
    std::string changes; // after the initial values
};

void PrintTo(const ChangeCase &c, std::ostream *os) {
    *os << c.name;
}

class Changes : public ::testing::TestWithParam<ChangeCase> {};

TEST_P(Changes, AreTheTextWrittenOut) {
    const ChangeCase &c = GetParam();
    const Played p = play(c.mhz, SIGNALS, c.steps, c.end);
    EXPECT_EQ(after(p.text, DEFINITIONS_END), INITIAL + c.changes);
    EXPECT_EQ(p.cut, "");
}

INSTANTIATE_TEST_SUITE_P(
    Dumps, Changes,
    ::testing::Values(
        // Writing the value a field has adds nothing; the end at cycle 100: 617.28 ns.
        ChangeCase{"write_of_the_same_value", 162, {{10, W32(GPIO, 0)}}, 100, "#617\n"},
        ChangeCase{"write_that_changes_other_bits_only",
                   162,
                   {{10, W32(GPIO, 0x00000100)}},
                   100,
                   "#617\n"},
        // One write changing two fields, and two writes at one cycle: one timestamp line.
        ChangeCase{"one_write_two_fields",
                   162,
                   {{81, W32(GPIO, 0x00A50001)}},
                   162,
                   "#500\nb10100101 !\n1\"\n#1000\n"},
        ChangeCase{"two_writes_one_cycle",
                   16,
                   {{1, W32(GPIO, 1)}, {1, W32(PLL, 0x80000000)}},
                   2,
                   "#63\n1\"\n1#\n#125\n"},
        // A read of other values changes nothing.
        ChangeCase{"reads",
                   162,
                   {{5, R32(GPIO, 0xFFFFFFFF)}, {6, W32(GPIO, 1)}, {7, R32(PLL, 0x80000000)}},
                   100,
                   "#37\n1\"\n#617\n"},
        // Halves up: 187.5 ns, 312.5 ns, 437.5 ns.
        ChangeCase{"halves_up_at_16_MHz",
                   16,
                   {{3, W32(GPIO, 1)}, {5, W32(GPIO, 0)}},
                   7,
                   "#188\n1\"\n#313\n0\"\n#438\n"},
        // 6.17 ns is 6, 12.35 ns is 12.
        ChangeCase{"nearest_at_162_MHz",
                   162,
                   {{1, W32(GPIO, 1)}, {2, W32(GPIO, 0)}},
                   2,
                   "#6\n1\"\n#12\n0\"\n"},
        // A cycle is a microsecond.
        ChangeCase{"undefined_clock", 0, {{3, W32(GPIO, 1)}}, 10, "#3000\n1\"\n#10000\n"},
        // Picoseconds: 514.40 and 1543.21.
        ChangeCase{"1944_MHz", 1944, {{1, W32(GPIO, 1)}}, 3, "#514\n1\"\n#1543\n"},
        // The last change at the end: no second line for the end.
        ChangeCase{"change_at_the_end", 162, {{81, W32(PLL, 0x80000000)}}, 81, "#500\n1#\n"},
        // A run with no cycles ends at time 0.
        ChangeCase{"no_cycles", 162, {}, 0, ""}),
    [](const ::testing::TestParamInfo<ChangeCase> &i) { return std::string(i.param.name); });

struct HeaderCase {
    const char *name;
    uint32_t mhz;
    std::string verdict;
    std::string header;
};

void PrintTo(const HeaderCase &c, std::ostream *os) {
    *os << c.name;
}

class Header : public ::testing::TestWithParam<HeaderCase> {};

const std::string SCOPE = "$scope module chip $end\n$var wire 8 ! led [23:16] $end\n"
                          "$var wire 1 \" g0 $end\n$var wire 1 # pll $end\n$upscope $end\n";

TEST_P(Header, IsTheTextWrittenOut) {
    const Played p = play(GetParam().mhz, SIGNALS, {}, 50, 10, GetParam().verdict);
    EXPECT_EQ(before(p.text, DEFINITIONS_END), GetParam().header + SCOPE);
}

INSTANTIATE_TEST_SUITE_P(
    Dumps, Header,
    ::testing::Values(
        HeaderCase{"at_162_MHz", 162, "done",
                   "$version bootsim $end\n$comment\n  system clock 162 MHz from 3888 / 0 "
                   "(ACR 0x1B0): one cycle is 6.173 ns\n  50 cycles; done\n$end\n"
                   "$timescale 1ns $end\n"},
        HeaderCase{"at_16_MHz", 16, "done",
                   "$version bootsim $end\n$comment\n  system clock 16 MHz from 3888 / 0 "
                   "(ACR 0x1B0): one cycle is 62.500 ns\n  50 cycles; done\n$end\n"
                   "$timescale 1ns $end\n"},
        HeaderCase{"at_1944_MHz", 1944, "done",
                   "$version bootsim $end\n$comment\n  system clock 1944 MHz from 3888 / 0 "
                   "(ACR 0x1B0): one cycle is 0.514 ns\n  50 cycles; done\n$end\n"
                   "$timescale 1ps $end\n"},
        HeaderCase{"clock_undefined", 0, "done",
                   "$version bootsim $end\n$comment\n  system clock undefined: 3888 / 0 "
                   "(ACR 0x1B0); times are cycles at 1 MHz, one microsecond each\n"
                   "  50 cycles; done\n$end\n$timescale 1ns $end\n"},
        // A verdict naming a function whose name would end the comment and declare a signal,
        // or break the line.
        HeaderCase{"verdict_with_commands", 162,
                   "returned from x $end $var wire 1 ! y $end\n$comment",
                   "$version bootsim $end\n$comment\n  system clock 162 MHz from 3888 / 0 "
                   "(ACR 0x1B0): one cycle is 6.173 ns\n  50 cycles; returned from x \\x24end "
                   "\\x24var wire 1 ! y \\x24end\\x0A\\x24comment\n$end\n$timescale 1ns $end\n"}),
    [](const ::testing::TestParamInfo<HeaderCase> &i) { return std::string(i.param.name); });

TEST(DroppedChanges, AreCountedFromTheCycleOfTheFirstLeftOut) {
    // Two kept; the third change (cycle 30) is the first left out, though the write at cycle 25
    // changes nothing.
    const Played p = play(162, SIGNALS,
                          {{10, W32(GPIO, 1)},
                           {20, W32(GPIO, 0)},
                           {25, W32(GPIO, 0)},
                           {30, W32(GPIO, 1)},
                           {40, W32(GPIO, 0x00010000)}},
                          50, 2);
    EXPECT_EQ(before(after(p.text, "cycles; done\n"), "$timescale"),
              "  2 value changes from cycle 30 on are left out: a dump holds at most 2\n$end\n");
    EXPECT_EQ(after(p.text, DEFINITIONS_END), INITIAL + "#62\n1\"\n#123\n0\"\n#309\n");
    EXPECT_EQ(p.cut, "the dump holds the run's first 2 value changes; 2 more from cycle 30 on are "
                     "left out");
}

TEST(DroppedChanges, NoneWhileTheChangesFit) {
    const Played p = play(162, SIGNALS, {{10, W32(GPIO, 1)}, {20, W32(GPIO, 0)}}, 50, 2);
    EXPECT_EQ(before(after(p.text, "cycles; done\n"), "$timescale"), "$end\n");
    EXPECT_EQ(p.text.find("left out"), std::string::npos);
    EXPECT_EQ(p.cut, "");
}

TEST(Identifiers, StayDistinctPastTheOneCharacterCodes) {
    std::vector<VcdSignal> many;
    for (unsigned i = 0; i < 200; ++i)
        many.push_back({"s" + std::to_string(i), GPIO, i % 24, i % 24});
    const Played p = play(162, many, {{81, W32(GPIO, 1)}}, 81);
    std::vector<std::string> vars;
    std::set<std::string> ids;
    std::istringstream in(p.text);
    for (std::string line; std::getline(in, line);) {
        if (line.rfind("$var ", 0) != 0)
            continue;
        vars.push_back(line);
        std::istringstream words(line);
        std::string w, width, id;
        words >> w >> w >> width >> id;
        ids.insert(id);
    }
    ASSERT_EQ(vars.size(), 200u);
    EXPECT_EQ(ids.size(), 200u);
    EXPECT_EQ(vars[0], "$var wire 1 ! s0 $end");
    EXPECT_EQ(vars[93], "$var wire 1 ~ s93 $end");
    EXPECT_EQ(vars[94], "$var wire 1 !\" s94 $end");
    EXPECT_EQ(vars[95], "$var wire 1 \"\" s95 $end");
    EXPECT_EQ(vars[187], "$var wire 1 ~\" s187 $end");
    EXPECT_EQ(vars[188], "$var wire 1 !# s188 $end");
    // Line 0's signals: s0, s24, ... s192, each changing at 500 ns under its own code.
    EXPECT_EQ(after(p.text, "$end\n#500\n"), "1!\n19\n1Q\n1i\n1#\"\n1;\"\n1S\"\n1k\"\n1%#\n");
}

} // namespace
