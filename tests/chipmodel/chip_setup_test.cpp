// The chip set-up and number syntax that bootsim and hostboot share.

#include "chip_setup.h"

#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "param_name.h"
#include "register_map.h"

namespace {

constexpr uint32_t DDR_INDEX = 0x0D8B4074; // 16-bit
constexpr uint32_t DDR_DATA = 0x0D8B4076;  // 16-bit

bool contains(const std::string &text, const std::string &part) {
    return text.find(part) != std::string::npos;
}

// ---- numbers ----------------------------------------------------------------------------------

struct NumberCase {
    const char *text;
    // An empty optional means that the text must be refused, so a parsed 0 stays distinct from a
    // refusal.
    std::optional<uint32_t> value;
};

// GoogleTest calls this to show the parameter in its output. The quotes make texts such as "" and
// " 1" readable there.
void PrintTo(const NumberCase &b, std::ostream *os) {
    *os << '"' << b.text << '"';
}

class ParseNumber : public ::testing::TestWithParam<NumberCase> {};

// Comparing two optionals checks both outcomes in one line: a refused text must give an empty
// result, and a number must give exactly its value.
TEST_P(ParseNumber, TakesDecimalAndHexOnly) {
    EXPECT_EQ(chip::parseNumber(GetParam().text), GetParam().value) << GetParam().text;
}

INSTANTIATE_TEST_SUITE_P(
    Texts, ParseNumber,
    ::testing::Values(NumberCase{"0", 0u}, NumberCase{"10", 10u}, NumberCase{"010", 10u},
                      NumberCase{"0x10", 16u}, NumberCase{"0XfF", 255u},
                      NumberCase{"4294967295", 0xFFFFFFFFu}, NumberCase{"0xFFFFFFFF", 0xFFFFFFFFu},
                      NumberCase{"4294967296", {}}, NumberCase{"0x100000000", {}},
                      NumberCase{"", {}}, NumberCase{"0x", {}}, NumberCase{"-1", {}},
                      NumberCase{"+1", {}}, NumberCase{"12a", {}}, NumberCase{"0x1g", {}},
                      NumberCase{" 1", {}}, NumberCase{"1 ", {}}),
    test::PrintedName());

// Leading zeros never make a number octal, and overflow is refused however it is reached.
INSTANTIATE_TEST_SUITE_P(
    Edges, ParseNumber,
    ::testing::Values(NumberCase{"0010", 10u}, NumberCase{"08", 8u}, NumberCase{"0777", 777u},
                      NumberCase{"00000000004294967295", 0xFFFFFFFFu},
                      NumberCase{"0x00000000FFFFFFFF", 0xFFFFFFFFu}, NumberCase{"42949672950", {}},
                      NumberCase{"99999999999999999999999", {}},
                      NumberCase{"0xFFFFFFFFFFFFFFFFFF", {}}, NumberCase{"0X", {}},
                      NumberCase{"x10", {}}, NumberCase{"0x-1", {}}, NumberCase{"-0", {}},
                      NumberCase{"0b101", {}}, NumberCase{"1e3", {}}, NumberCase{"1.0", {}}),
    test::PrintedName());

TEST(ParseAssignment, SplitsAddressAndValue) {
    // An empty optional never equals a pair, so this also fails when the text is refused, without
    // a separate check.
    EXPECT_EQ(chip::parseAssignment("0x0D800214=0x20"), std::make_pair(0x0D800214u, 0x20u));
    EXPECT_EQ(chip::parseAssignment("16=0"), std::make_pair(16u, 0u));
    EXPECT_FALSE(chip::parseAssignment("0x0D800214"));
    EXPECT_FALSE(chip::parseAssignment("=1"));
    EXPECT_FALSE(chip::parseAssignment("1="));
    // With two equals signs one side would have to be "1=2" or "2=3", and neither is a number.
    EXPECT_FALSE(chip::parseAssignment("1=2=3"));
}

TEST(OptionNumber, NamesTheOptionAndTheText) {
    EXPECT_EQ(chip::optionNumber("--chip-id", "010"), 10u);
    try {
        chip::optionNumber("--max-reads", "0x");
        // Reached only if no exception came. The try block is used in place of EXPECT_THROW
        // because the message has to be compared as well as the type.
        ADD_FAILURE() << "0x was taken";
    } catch (const chip::OptionError &e) {
        EXPECT_EQ(std::string(e.what()),
                  "--max-reads: \"0x\" is not an unsigned 32-bit number (decimal or 0x hex)");
    }
}

// ---- register values --------------------------------------------------------------------------

struct ValueCase {
    const char *name;
    uint32_t addr;
    uint32_t value;
    const char *refusal; // part of the reason; nullptr: accepted
};

void PrintTo(const ValueCase &c, std::ostream *os) {
    *os << c.name;
}

// The parameterized tests run under the name Cases/RegisterValues, so the plain
// TEST(RegisterValues, ...) further down is a suite of its own and does not need this fixture.
class RegisterValues : public ::testing::TestWithParam<ValueCase> {};

TEST_P(RegisterValues, AreCheckedAgainstTheMap) {
    const ValueCase &c = GetParam();
    // The result is the reason for a refusal; an empty optional means that the value is accepted.
    const std::optional<std::string> why = chip::checkRegisterValue(c.addr, c.value);
    if (c.refusal == nullptr) {
        // The streamed *why is evaluated only when the expectation fails, which is exactly when
        // there is a reason to show.
        EXPECT_FALSE(why) << *why;
    } else {
        // This has to be an ASSERT: the next line dereferences the optional, so the test must stop
        // here if it is empty.
        ASSERT_TRUE(why);
        EXPECT_TRUE(contains(*why, c.refusal)) << *why;
    }
}

// The cases separate three refusals: too wide, unaligned and outside the map. 0x10000 is one more
// than 16 bits hold. 0x0D800004 is aligned but has no register, so it is outside the map, while
// its neighbour 0x0D800005 is reported as unaligned. An address within a register names that
// register: 0x0D800192 is 0x0D800190 + 2. 0x0D8B407A is even, which would suit a 16-bit register,
// so its message has to say that none lies there.
const ValueCase VALUE_CASES[] = {
    {.name = "Wide32", .addr = chip::CHIP_ID_ADDR, .value = 0xFFFFFFFF, .refusal = nullptr},
    {.name = "Timer", .addr = chip::TIMER_ADDR, .value = 0, .refusal = nullptr},
    {.name = "Sixteen", .addr = DDR_INDEX, .value = 0xFFFF, .refusal = nullptr},
    {.name = "SixteenData", .addr = DDR_DATA, .value = 0x163, .refusal = nullptr},
    {.name = "UsbBlock", .addr = 0x0D0400CC, .value = 0x1, .refusal = nullptr},
    {.name = "TooWideForSixteen",
     .addr = DDR_INDEX,
     .value = 0x10000,
     .refusal = "0x00010000 is wider than the 16-bit register 0x0D8B4074 (memory controller DDR "
                "index)"},
    {.name = "FarTooWideForSixteen",
     .addr = DDR_DATA,
     .value = 0xFFFFFFFF,
     .refusal = "wider than the 16-bit register 0x0D8B4076"},
    {.name = "GapInAcr",
     .addr = 0x0D800004,
     .value = 1,
     .refusal = "0x0D800004 is outside the register map"},
    {.name = "GapInUsb",
     .addr = 0x0D0400A8,
     .value = 1,
     .refusal = "0x0D0400A8 is outside the register map"},
    {.name = "Zero", .addr = 0, .value = 0, .refusal = "0x00000000 is outside the register map"},
    {.name = "Top", .addr = 0xFFFFFFFC, .value = 0, .refusal = "outside the register map"},
    {.name = "InsideA32BitRegister",
     .addr = 0x0D800192,
     .value = 1,
     .refusal = "0x0D800192 is unaligned: it lies inside 0x0D800190 (ACR 0x190 clock strap)"},
    {.name = "LastByteOfTheIdentity",
     .addr = chip::CHIP_ID_ADDR + 3,
     .value = 1,
     .refusal = "is unaligned: it lies inside 0x0D800214 (ACR 0x214 chip identity)"},
    {.name = "InsideA16BitRegister",
     .addr = DDR_DATA + 1,
     .value = 1,
     .refusal = "is unaligned: it lies inside 0x0D8B4076 (memory controller DDR data)"},
    {.name = "OddInAGap", .addr = 0x0D800005, .value = 1, .refusal = "0x0D800005 is unaligned"},
    {.name = "HalfwayInAGap",
     .addr = 0x0D8B407A,
     .value = 1,
     .refusal = "0x0D8B407A is unaligned for a 32-bit register, and no 16-bit register lies "
                "there"},
};

// The case name becomes part of the test name, so it must be unique in the table and hold no
// spaces or punctuation.
INSTANTIATE_TEST_SUITE_P(Cases, RegisterValues, ::testing::ValuesIn(VALUE_CASES),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(RegisterValues, EveryRegisterOfTheMapTakesAValueOfItsWidth) {
    for (const chip::RegisterInfo &r : chip::registers()) {
        // The largest value of each width, 0xFFFF or 0xFFFFFFFF, shows that the width check does
        // not refuse the top of the range.
        const uint32_t widest = r.width == 16 ? 0xFFFF : 0xFFFFFFFF;
        EXPECT_FALSE(chip::checkRegisterValue(r.addr, widest)) << r.name;
    }
}

// ---- the set-up -------------------------------------------------------------------------------

TEST(ChipSetup, DefaultsThenPresetsThenValuesThenIdentity) {
    // The set-up is filled in a different order from the one in the test's name: identity first,
    // values before presets. The results below therefore depend on the order inside apply(), not
    // on the order of these calls.
    chip::ChipSetup setup;
    setup.chipId = 0x20;
    setup.set(0x0D800214, 0x11).set(0x0D8001B4, 8).preset("divider-0").preset("strap-162");
    setup.timerStart = 0x100;
    chip::ChipModel model;
    setup.apply(model);
    // The identity comes last; the presets ran in order (strap-162 set bit 1 of the strap that
    // divider-0 had cleared), before the values.
    EXPECT_EQ(model.value(0x0D800214), 0x20u);
    EXPECT_EQ(model.value(0x0D8001B0), 0u);
    EXPECT_EQ(model.value(0x0D800190), 0x2u);
    EXPECT_EQ(model.value(0x0D8001B4), 8u);
    // The timer is checked through a read like the firmware's, and this first read must give the
    // start count itself.
    EXPECT_EQ(model.read(32, 0x0D800010), 0x100u);
}

TEST(ChipSetup, ALaterValueReplacesAPreset) {
    chip::ChipSetup setup;
    setup.preset("plls-started").set(0x0D8001D0, 0x5);
    chip::ChipModel model;
    setup.apply(model);
    EXPECT_EQ(model.value(0x0D8001D0), 0x5u);
    // No value is set for 0x0D8001C8, so it must come through unchanged: a set replaces one
    // register, not the whole preset.
    EXPECT_EQ(model.value(0x0D8001C8), 0xC0000000u);
}

TEST(ChipSetup, DefaultChipIsTheModelsDefault) {
    chip::ChipModel expected, actual;
    chip::applyDefaults(expected);
    // An empty set-up must add nothing to the defaults. Each side gets its own model so that
    // neither can hide what the other leaves out.
    chip::ChipSetup().apply(actual);
    for (uint32_t addr : {0x0D800214u, 0x0D800190u, 0x0D8001B0u, 0x0D8001B4u, 0x0D8001D0u})
        EXPECT_EQ(actual.value(addr), expected.value(addr)) << std::hex << addr;
}

TEST(ChipSetup, UnknownPresetIsRefused) {
    chip::ChipSetup setup;
    // The name is merely stored here. The refusal is expected from apply(), which is why this call
    // stands outside EXPECT_THROW.
    setup.preset("no-such-preset");
    chip::ChipModel model;
    EXPECT_THROW(setup.apply(model), std::invalid_argument);
}

TEST(ChipSetup, AValueTheMapRefusesIsRefusedBeforeTheModelIsTouched) {
    // The first element spells out the pair type, which lets the braced ones after it convert. The
    // three are a gap in the map, a value too wide and an unaligned address.
    for (const auto &[addr, value] :
         {std::pair<uint32_t, uint32_t>{0x0D800004, 1}, {DDR_INDEX, 0x10000}, {0x0D800192, 1}}) {
        chip::ChipSetup setup;
        // The valid value comes first on purpose. If apply() checked and wrote one value at a
        // time, the 8 would already be in the model when the second is refused.
        setup.set(chip::CLK_DIV1_ADDR, 8).set(addr, value);
        chip::ChipModel model;
        EXPECT_THROW(setup.apply(model), std::invalid_argument) << std::hex << addr;
        // The identity is still 0, so not even the defaults were applied before the refusal.
        EXPECT_EQ(model.value(chip::CHIP_ID_ADDR), 0u);
        EXPECT_EQ(model.value(chip::CLK_DIV1_ADDR), 0u);
    }
}

// ---- the command-line options -----------------------------------------------------------------

struct OptionsCase {
    // Each member has a default, so a case names just what differs. The defaults of the expected
    // fields are also what an empty set of options must give.
    const char *name = "";
    chip::ChipOptions options{};
    const char *error = nullptr; // the whole message; nullptr: accepted
    // Empty when no identity is given, which differs from an identity of 0; the case ChipIdZero
    // depends on that.
    std::optional<uint32_t> chipId{};
    std::vector<std::string> presets{};
    std::vector<std::pair<uint32_t, uint32_t>> values{};
    uint32_t timerStart = 0;
};

void PrintTo(const OptionsCase &c, std::ostream *os) {
    *os << c.name;
}

class ChipOptions : public ::testing::TestWithParam<OptionsCase> {};

TEST_P(ChipOptions, DescribeTheSetUpOrSayWhatIsWrong) {
    const OptionsCase &c = GetParam();
    if (c.error != nullptr) {
        try {
            chip::chipSetupFrom(c.options);
            ADD_FAILURE() << "accepted";
        } catch (const chip::OptionError &e) {
            EXPECT_EQ(std::string(e.what()), c.error);
        }
        // A refused case has no set-up to compare, so its expected fields are not looked at.
        return;
    }
    const chip::ChipSetup s = chip::chipSetupFrom(c.options);
    EXPECT_EQ(s.chipId, c.chipId);
    EXPECT_EQ(s.presets, c.presets);
    EXPECT_EQ(s.values, c.values);
    EXPECT_EQ(s.timerStart, c.timerStart);
}

// InOrder sets 0x0D8001B4 to 8 and later to 9, and both must stay in the list, in order, since the
// conversion does not merge duplicates. In SetOutsideTheMap the first assignment is good, so the
// message must quote the second. The messages are compared in full, so a change of wording has to
// be made here too.
const OptionsCase OPTIONS_CASES[] = {
    {.name = "Nothing", .options = {}},
    {.name = "ChipIdLeadingZeroIsDecimal", .options = {.chipId = "010"}, .chipId = 10u},
    {.name = "ChipIdHex", .options = {.chipId = "0x20"}, .chipId = 0x20u},
    {.name = "ChipIdZero", .options = {.chipId = "0"}, .chipId = 0u},
    {.name = "InOrder",
     .options = {.presets = {"divider-0", "strap-162"},
                 .sets = {"0x0D8001B4=8", "0x0D8B4076=0xFFFF", "0x0D8001B4=9"},
                 .timerStart = "0xFFFFFFF0"},
     .presets = {"divider-0", "strap-162"},
     .values = {{0x0D8001B4, 8}, {0x0D8B4076, 0xFFFF}, {0x0D8001B4, 9}},
     .timerStart = 0xFFFFFFF0},
    {.name = "ChipIdNegative",
     .options = {.chipId = "-1"},
     .error = "--chip-id: \"-1\" is not an unsigned 32-bit number (decimal or 0x hex)"},
    {.name = "ChipIdTooWide",
     .options = {.chipId = "4294967296"},
     .error = "--chip-id: \"4294967296\" is not an unsigned 32-bit number (decimal or 0x hex)"},
    {.name = "TimerStartBare0x",
     .options = {.timerStart = "0x"},
     .error = "--timer-start: \"0x\" is not an unsigned 32-bit number (decimal or 0x hex)"},
    {.name = "SetWithoutValue",
     .options = {.sets = {"0x0D800190"}},
     .error = "--set: \"0x0D800190\" is not ADDR=VALUE"},
    {.name = "SetOutsideTheMap",
     .options = {.sets = {"0x0D800190=1", "0x0D800004=1"}},
     .error = "--set: \"0x0D800004=1\": 0x0D800004 is outside the register map"},
    {.name = "SetUnaligned",
     .options = {.sets = {"0x0D800191=1"}},
     .error = "--set: \"0x0D800191=1\": 0x0D800191 is unaligned: it lies inside 0x0D800190 (ACR "
              "0x190 clock strap)"},
    {.name = "SetTooWide",
     .options = {.sets = {"0x0D8B4074=0x10000"}},
     .error = "--set: \"0x0D8B4074=0x10000\": 0x00010000 is wider than the 16-bit register "
              "0x0D8B4074 (memory controller DDR index)"},
};

INSTANTIATE_TEST_SUITE_P(Cases, ChipOptions, ::testing::ValuesIn(OPTIONS_CASES),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(ChipOptionsPresets, AnUnknownPresetIsRefusedWithTheListOfKnownOnes) {
    try {
        // The known preset comes first, so the message must pick out the unknown one. This is a
        // test of its own because the expected text includes presetList(), which is built at run
        // time and does not fit the table's fixed messages.
        chip::chipSetupFrom({.presets = {"plls-started", "warp-speed"}});
        ADD_FAILURE() << "accepted";
    } catch (const chip::OptionError &e) {
        EXPECT_EQ(std::string(e.what()),
                  "--preset: no preset \"warp-speed\"; there are:\n" + chip::presetList());
    }
}

TEST(PresetList, OneLinePerPresetWithTheDescriptionsLinedUp) {
    const std::string list = chip::presetList();
    std::vector<std::string> lines;
    // Splits at each newline: for "a\nb\n", nl is 1 and then 3, and the search from 4 ends the
    // loop. Text after the last newline is not collected, so a last line without one makes the
    // count below wrong.
    for (size_t start = 0, nl; (nl = list.find('\n', start)) != std::string::npos; start = nl + 1)
        lines.push_back(list.substr(start, nl - start));
    // The loop uses the line number as an index into presets(), so the counts must match before it
    // starts.
    ASSERT_EQ(lines.size(), chip::presets().size()) << list;
    size_t column = std::string::npos;
    for (size_t i = 0; i < lines.size(); ++i) {
        const chip::Preset &p = chip::presets()[i];
        const std::string desc = p.description;
        // Searching backwards from position 0 can match only at the start, so this tests for a
        // prefix. The two spaces after the name keep it apart from the description.
        EXPECT_EQ(lines[i].rfind(std::string("  ") + p.name + "  ", 0), 0u) << lines[i];
        // Guards the unsigned subtraction below, which would wrap round if the line were shorter
        // than the description.
        ASSERT_GE(lines[i].size(), desc.size());
        // The description must end the line, so its column is the difference in length: a line of
        // 30 characters with a description of 12 starts it at 18.
        const size_t at = lines[i].size() - desc.size();
        EXPECT_EQ(lines[i].substr(at), desc);
        // The first line fixes the column, and the later lines are held to it.
        if (column == std::string::npos)
            column = at;
        EXPECT_EQ(at, column) << lines[i];
    }
}

TEST(ChipSetupHelp, ListsThePresetsAndTheOrderOfTheOptions) {
    const std::string help = chip::chipSetupHelp();
    EXPECT_TRUE(contains(help, chip::presetList())) << help;
    EXPECT_TRUE(contains(help, "identity 0x10")) << help;
    // The same order that the first ChipSetup test checks on the model, so a change to apply() has
    // to change this text as well.
    EXPECT_TRUE(contains(help, "then takes each --preset in order, then each --set in order, then "
                               "--chip-id"))
        << help;
}

} // namespace
