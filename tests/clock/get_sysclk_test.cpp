/*
 * Checks the clock in MHz that fw::getSysClk() works out from the chip identity, the clock strap
 * and two divider registers. Each test first loads the model that its fixture gets from
 * test::BusTest, then calls the function and compares both the result and the exact list of
 * register reads, so an extra, missing or reordered read fails even when the clock is right. The
 * first group covers the strap bit that settles the clock at once, and the second crosses
 * dividers, revisions and strap reads. The last two check the shared settings of clock_setup.h and
 * repeated calls.
 */
#include <ostream>
#include <string>
#include <tuple>
#include <vector>

#include "clock/clock.h"
#include "clock_setup.h"
#include "model_bus.h"

using chip::R32;
using test::div0Field;
using test::div1Field;

namespace {

constexpr uint32_t CLK_STRAP = 0x0D800190; // clock strap
constexpr uint32_t CLK_DIV0 = 0x0D8001B0;  // divider in bits 26..18
constexpr uint32_t CLK_DIV1 = 0x0D8001B4;  // divider in bits 8..0
constexpr uint32_t CHIP_ID = 0x0D800214;   // chip identity

// ---- bit 1 of ACR 0x190: 162 MHz, nothing more read -----------------------------------------

struct StrapCase {
    const char *name;
    uint32_t chipId;
    uint32_t strap;
    uint32_t div0;
    uint32_t div1;
};

// The dividers are filled so that using them would show: a field of 8 gives 1944 / 8 = 243 for
// identity 0x21 and 3888 / 8 = 486 for identity 0, but bit 1 of the strap must still give 162.
const StrapCase STRAP_CASES[] = {
    {"OnlyBit1", 0x00, 0x00000002, 0, 0},
    {"Bit0AndBit1", 0x20, 0x00000003, 0, 0x000001FF},
    {"AllOnes", 0xFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF},
    {"Rev2DividerWouldGive243", 0x21, 0x00000002, div0Field(8), div1Field(8)},
    {"Rev0DividerWouldGive486", 0x00, 0x00000006, div0Field(8), div1Field(8)},
};

void PrintTo(const StrapCase &c, std::ostream *os) {
    *os << c.name;
}

class GetSysClkStrap : public test::BusTest, public ::testing::WithParamInterface<StrapCase> {};

TEST_P(GetSysClkStrap, Returns162AfterTwoReads) {
    const StrapCase &c = GetParam();
    model.setChipId(c.chipId);
    model.preset(CLK_STRAP, c.strap);
    model.preset(CLK_DIV0, c.div0);
    model.preset(CLK_DIV1, c.div1);
    EXPECT_EQ(fw::getSysClk(), 162u);
    // The trace ends after the first strap read, so neither a second one nor a divider read is
    // allowed.
    EXPECT_TRUE(test::sameTrace({R32(CHIP_ID, c.chipId), R32(CLK_STRAP, c.strap)}, model.trace()));
}

INSTANTIATE_TEST_SUITE_P(Straps, GetSysClkStrap, ::testing::ValuesIn(STRAP_CASES),
                         [](const auto &info) { return std::string(info.param.name); });

// ---- the dividers ---------------------------------------------------------------------------

struct DividerRow {
    uint32_t divider;
    uint32_t clockRev01; // 3888 / divider
    uint32_t clockRev2;  // 1944 / divider
};

// The results are rounded down: 3888 / 13 is 299.08 and gives 299, and 1944 / 13 is 149.5 and
// gives 149. A divider of 0 must give 0, not a division by zero. 511 is the largest value of the
// nine-bit field.
const DividerRow DIVIDER_ROWS[] = {
    {0, 0, 0},      {1, 3888, 1944}, {8, 486, 243}, {12, 324, 162}, {13, 299, 149}, {16, 243, 121},
    {18, 216, 108}, {24, 162, 81},   {36, 108, 54}, {48, 81, 40},   {72, 54, 27},   {511, 7, 3},
};

struct Revision {
    const char *name;
    uint32_t chipId;
    bool rev01;
};

// The low four bits of the identity play no part: 0x1F still divides 3888, while 0x20, the next
// value, divides 1944.
const Revision REVISIONS[] = {
    {"Rev0", 0x00000000, true},           {"Rev1Sub15", 0x0000001F, true},
    {"Rev2", 0x00000020, false},          {"Rev3Sub5", 0x00000035, false},
    {"Rev15HighBits", 0xFFFFFFF0, false},
};

// The two reads of ACR 0x190 disagree on bit 0, so the result shows which one selects the
// divider. The second read's bit 1 plays no part.
struct StrapReads {
    const char *name;
    uint32_t first;
    uint32_t second;
    bool fromDiv1; // ACR 0x1B4 counts
};

// Bit 1 is clear in each first read, or the function would return 162 without looking at the
// dividers. 0xFFFFFFFD has bit 0 set and bit 1 clear, and 0xFFFFFFFE the reverse.
const StrapReads STRAP_READS[] = {
    {"Div1", 0x00000000, 0x00000001, true},
    {"Div1OtherBitsSet", 0xFFFFFFFC, 0xFFFFFFFF, true},
    {"Div0", 0x00000001, 0x00000000, false},
    {"Div0OtherBitsSet", 0xFFFFFFFD, 0xFFFFFFFE, false},
};

// The divider field that does not count holds 7, which gives a clock no row has.
constexpr uint32_t DECOY_DIVIDER = 7;
// The field is 0x1FF << 18 = 0x07FC0000. Setting all the other bits makes a mask that is too wide
// or a wrong shift change the result.
constexpr uint32_t DIV0_OTHER_BITS = ~0x07FC0000u;
constexpr uint32_t DIV1_OTHER_BITS = ~0x000001FFu;

void PrintTo(const DividerRow &r, std::ostream *os) {
    *os << "divider " << r.divider;
}
void PrintTo(const Revision &r, std::ostream *os) {
    *os << r.name;
}
void PrintTo(const StrapReads &r, std::ostream *os) {
    *os << r.name;
}

using DividerParam = std::tuple<DividerRow, Revision, StrapReads>;

class GetSysClkDivider : public test::BusTest,
                         public ::testing::WithParamInterface<DividerParam> {};

TEST_P(GetSysClkDivider, DividesTheRevisionsDividendByTheSelectedField) {
    const auto &[row, rev, strap] = GetParam();
    uint32_t div0 = div0Field(strap.fromDiv1 ? DECOY_DIVIDER : row.divider) | DIV0_OTHER_BITS;
    uint32_t div1 = div1Field(strap.fromDiv1 ? row.divider : DECOY_DIVIDER) | DIV1_OTHER_BITS;
    model.setChipId(rev.chipId);
    // A script is needed because the two strap reads must differ; a preset holds a single value.
    model.script(CLK_STRAP, {strap.first, strap.second});
    model.preset(CLK_DIV0, div0);
    model.preset(CLK_DIV1, div1);

    EXPECT_EQ(fw::getSysClk(), rev.rev01 ? row.clockRev01 : row.clockRev2);
    // Both dividers are read in each case, although one of them decides the clock.
    EXPECT_TRUE(test::sameTrace(
        {
            R32(CHIP_ID, rev.chipId),
            R32(CLK_STRAP, strap.first),
            R32(CLK_STRAP, strap.second),
            R32(CLK_DIV0, div0),
            R32(CLK_DIV1, div1),
        },
        model.trace()));
}

// Combines 12 rows, 5 revisions and 4 strap reads into 240 tests, with names such as
// Divider8_Rev2_Div1.
INSTANTIATE_TEST_SUITE_P(Table, GetSysClkDivider,
                         ::testing::Combine(::testing::ValuesIn(DIVIDER_ROWS),
                                            ::testing::ValuesIn(REVISIONS),
                                            ::testing::ValuesIn(STRAP_READS)),
                         [](const ::testing::TestParamInfo<DividerParam> &info) {
                             return "Divider" + std::to_string(std::get<0>(info.param).divider) +
                                    "_" + std::get<1>(info.param).name + "_" +
                                    std::get<2>(info.param).name;
                         });

// ---- the settings that the other clock tests use ----------------------------------------------

class GetSysClkSetup : public test::BusTest,
                       public ::testing::WithParamInterface<test::ClockSetup> {};

TEST_P(GetSysClkSetup, GivesItsClock) {
    applyClock(model, GetParam());
    EXPECT_EQ(fw::getSysClk(), GetParam().clock);
    // The expected reads come from the same setting that loaded the model: two when bit 1 of the
    // strap is set, five otherwise. Other tests that use these settings can then rely on their
    // clock and reads.
    EXPECT_TRUE(test::sameTrace(test::clockReads(GetParam()), model.trace()));
}

INSTANTIATE_TEST_SUITE_P(Setups, GetSysClkSetup,
                         ::testing::Values(test::CLOCK_54, test::CLOCK_54_DIV1, test::CLOCK_81,
                                           test::CLOCK_108, test::CLOCK_108_DIV1,
                                           test::CLOCK_162_STRAP, test::CLOCK_162, test::CLOCK_243,
                                           test::CLOCK_0, test::CLOCK_149, test::CLOCK_486),
                         [](const auto &info) { return std::string(info.param.name); });

// Nothing is kept between calls: each detection reads the registers again.
class GetSysClkRepeat : public test::BusTest {};

TEST_F(GetSysClkRepeat, EachCallReadsAfresh) {
    model.script(CHIP_ID, {0x10, 0x20});
    // The five values serve three calls: two reads each for the first and second, and one for the
    // third, where bit 1 ends the detection early.
    model.script(CLK_STRAP, {0x0, 0x0, 0x0, 0x0, 0x2});
    // The same divider serves the first two calls, so the change from 3888 / 24 = 162 to 1944 / 24
    // = 81 comes from the new identity alone.
    model.script(CLK_DIV0, {div0Field(24), div0Field(24)});
    EXPECT_EQ(fw::getSysClk(), 162u);
    EXPECT_EQ(fw::getSysClk(), 81u);
    // This 162 comes from the strap bit, not from a division: the trace ends without a divider
    // read. The identity's script has run out by then, and the read gives 0.
    EXPECT_EQ(fw::getSysClk(), 162u);
    EXPECT_TRUE(test::sameTrace(
        {
            R32(CHIP_ID, 0x10),
            R32(CLK_STRAP, 0x0),
            R32(CLK_STRAP, 0x0),
            R32(CLK_DIV0, div0Field(24)),
            R32(CLK_DIV1, 0),
            R32(CHIP_ID, 0x20),
            R32(CLK_STRAP, 0x0),
            R32(CLK_STRAP, 0x0),
            R32(CLK_DIV0, div0Field(24)),
            R32(CLK_DIV1, 0),
            R32(CHIP_ID, 0),
            R32(CLK_STRAP, 0x2),
        },
        model.trace()));
}

} // namespace
