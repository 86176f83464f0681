/*
 * Checks how option texts become numbers and address=value pairs, and how a ChipSetup turns such
 * settings into the state of a chip model. The setup gathers presets, register values, the
 * identity and the timer start; apply then writes them to a model in a fixed order, whatever order
 * they were given in. The tests look at the registers afterwards to prove which setting won.
 */
#include <gtest/gtest.h>

#include <ostream>

#include "chip_setup.h"

namespace {

struct NumberCase {
    const char *text;
    std::optional<uint32_t> value;
};

void PrintTo(const NumberCase &b, std::ostream *os) {
    *os << '"' << b.text << '"';
}

class ParseNumber : public ::testing::TestWithParam<NumberCase> {};

TEST_P(ParseNumber, TakesDecimalAndHexOnly) {
    EXPECT_EQ(sim::parseNumber(GetParam().text), GetParam().value) << GetParam().text;
}

// A leading zero does not mean octal, so "010" is 10. The largest 32-bit value is taken and the
// next one refused, not wrapped to 0; signs, blanks and trailing characters are refused too.
INSTANTIATE_TEST_SUITE_P(
    Texts, ParseNumber,
    ::testing::Values(NumberCase{"0", 0u}, NumberCase{"10", 10u}, NumberCase{"010", 10u},
                      NumberCase{"0x10", 16u}, NumberCase{"0XfF", 255u},
                      NumberCase{"4294967295", 0xFFFFFFFFu}, NumberCase{"0xFFFFFFFF", 0xFFFFFFFFu},
                      NumberCase{"4294967296", {}}, NumberCase{"0x100000000", {}},
                      NumberCase{"", {}}, NumberCase{"0x", {}}, NumberCase{"-1", {}},
                      NumberCase{"+1", {}}, NumberCase{"12a", {}}, NumberCase{"0x1g", {}},
                      NumberCase{" 1", {}}, NumberCase{"1 ", {}}));

TEST(ParseAssignment, SplitsAddressAndValue) {
    EXPECT_EQ(sim::parseAssignment("0x0D800214=0x20"), std::make_pair(0x0D800214u, 0x20u));
    EXPECT_EQ(sim::parseAssignment("16=0"), std::make_pair(16u, 0u));
    EXPECT_FALSE(sim::parseAssignment("0x0D800214"));
    EXPECT_FALSE(sim::parseAssignment("=1"));
    EXPECT_FALSE(sim::parseAssignment("1="));
    EXPECT_FALSE(sim::parseAssignment("1=2=3"));
}

TEST(ChipSetup, DefaultsThenPresetsThenValuesThenIdentity) {
    sim::ChipSetup setup;
    setup.chipId = 0x20;
    // The value 0x11 goes to the identity register and must lose to chipId. The values are given
    // before the presets on purpose, to show that apply does not follow the order of the calls.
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
    EXPECT_EQ(model.read(32, 0x0D800010), 0x100u);
}

TEST(ChipSetup, ALaterValueReplacesAPreset) {
    sim::ChipSetup setup;
    // The preset's other register, checked last, shows that the value replaced one word and not
    // the whole preset.
    setup.preset("plls-started").set(0x0D8001D0, 0x5);
    chip::ChipModel model;
    setup.apply(model);
    EXPECT_EQ(model.value(0x0D8001D0), 0x5u);
    EXPECT_EQ(model.value(0x0D8001C8), 0xC0000000u);
}

TEST(ChipSetup, DefaultChipIsTheModelsDefault) {
    chip::ChipModel expected, actual;
    chip::applyDefaults(expected);
    sim::ChipSetup().apply(actual);
    for (uint32_t addr : {0x0D800214u, 0x0D800190u, 0x0D8001B0u, 0x0D8001B4u, 0x0D8001D0u})
        EXPECT_EQ(actual.value(addr), expected.value(addr)) << std::hex << addr;
}

TEST(ChipSetup, UnknownPresetIsRefused) {
    sim::ChipSetup setup;
    // Naming an unknown preset does not throw yet; the name is looked up in apply.
    setup.preset("no-such-preset");
    chip::ChipModel model;
    EXPECT_THROW(setup.apply(model), std::invalid_argument);
}

} // namespace
