/*
 * Checks the conversion from microseconds to ticks under eleven clock setups, both by its result
 * and by the bus reads it causes. Each of the two parameterised tests puts a setup into the bus
 * model, converts, and then compares the recorded trace with the reads expected of clock
 * detection. One crosses the setups with five durations; the other runs single cases for zero,
 * rounding and 32-bit wraparound. The setup has to be applied before the conversion, which takes
 * its clock from the model.
 */
#include <string>
#include <tuple>

#include "clock/clock.h"
#include "clock_setup.h"
#include "model_bus.h"

namespace {

using test::ClockSetup;

// Ticks per row of the conversion, for 1, 10, 100, 500 and 2000 us.
struct TickRow {
    uint32_t clock; // 0: any clock outside the table
    uint32_t ticks[5];
};

const uint32_t TABLE_US[5] = {1, 10, 100, 500, 2000};

const TickRow TICK_ROWS[] = {
    {54, {0, 3, 41, 209, 843}},     {81, {0, 6, 62, 315, 1265}},  {108, {0, 7, 84, 421, 1687}},
    {162, {1, 12, 126, 632, 2531}}, {0, {1, 18, 188, 947, 3796}},
};

// The fallback is index 4, so the row with clock 0 has to stay at that index. A clock of 243
// matches no row and ends there: 10 us then gives 18 ticks.
const TickRow &rowFor(uint32_t clock) {
    for (const TickRow &r : TICK_ROWS)
        if (r.clock == clock)
            return r;
    return TICK_ROWS[4];
}

const ClockSetup SETUPS[] = {
    test::CLOCK_54,       test::CLOCK_54_DIV1,   test::CLOCK_81,  test::CLOCK_108,
    test::CLOCK_108_DIV1, test::CLOCK_162_STRAP, test::CLOCK_162, test::CLOCK_243,
    test::CLOCK_0,        test::CLOCK_149,       test::CLOCK_486,
};

using TableParam = std::tuple<ClockSetup, int>;

class ConvertTable : public test::BusTest, public ::testing::WithParamInterface<TableParam> {};

// The clock is detected once, and the conversion reads nothing else.
TEST_P(ConvertTable, GivesTheTableTicks) {
    const auto &[setup, column] = GetParam();
    applyClock(model, setup);
    EXPECT_EQ(fw::convertMicrosecondsToTicks(TABLE_US[column]), rowFor(setup.clock).ticks[column]);
    EXPECT_TRUE(test::sameTrace(test::clockReads(setup), model.trace()));
}

// Eleven setups times the column indexes 0 to 4 make 55 tests; the end of the range must match the
// five entries of TABLE_US.
INSTANTIATE_TEST_SUITE_P(Table, ConvertTable,
                         ::testing::Combine(::testing::ValuesIn(SETUPS), ::testing::Range(0, 5)),
                         [](const ::testing::TestParamInfo<TableParam> &info) {
                             // GoogleTest needs these names distinct and made of letters, digits
                             // and underscores, so the setup names must keep to that.
                             return std::string(std::get<0>(info.param).name) + "_" +
                                    std::to_string(TABLE_US[std::get<1>(info.param)]) + "us";
                         });

struct ConvertCase {
    const char *name;
    ClockSetup setup;
    uint32_t us;
    uint32_t ticks;
};

// Each shifted term loses its fraction by itself, so small counts can vanish: at 54, 3 us gives 0
// ticks and 4 us gives 1.
const ConvertCase CONVERT_CASES[] = {
    {"Zero54", test::CLOCK_54, 0, 0},
    {"Zero243", test::CLOCK_243, 0, 0},
    {"Three54", test::CLOCK_54, 3, 0},
    {"Four54", test::CLOCK_54, 4, 1},
    // The sum of truncated terms, 5 + 2 + 0 + 0, not the truncated product 8.
    {"Ten108", test::CLOCK_108, 10, 7},
    {"One162", test::CLOCK_162, 1, 1},
    {"Ten243", test::CLOCK_243, 10, 18},
    {"TenAtDivider0", test::CLOCK_0, 10, 18},
    {"TenAt149", test::CLOCK_149, 10, 18},
    {"TenAt486", test::CLOCK_486, 10, 18},
    {"Ten81", test::CLOCK_81, 10, 6},
    {"Ten54", test::CLOCK_54, 10, 3},
    {"Ten54Div1", test::CLOCK_54_DIV1, 10, 3},
    {"Ten162Strap", test::CLOCK_162_STRAP, 10, 12},
    {"Ten162", test::CLOCK_162, 10, 12},
    // Large counts; the terms are added modulo 2^32.
    {"Limit243", test::CLOCK_243, 1131184803, 0x7FFFFFFF},
    {"Max54", test::CLOCK_54, 0xFFFFFFFF, 0x6BFFFFFC},
    {"Max81", test::CLOCK_81, 0xFFFFFFFF, 0xA1FFFFFD},
    {"Max108", test::CLOCK_108, 0xFFFFFFFF, 0xD7FFFFFC},
    {"Max162Wraps", test::CLOCK_162, 0xFFFFFFFF, 0x43FFFFFD},
    {"Max243Wraps", test::CLOCK_243, 0xFFFFFFFF, 0xE5FFFFFA},
    {"TopBit162Wraps", test::CLOCK_162, 0x80000000, 0xA2000000},
    {"Odd54", test::CLOCK_54, 123456789, 0x031ABA83},
    {"Odd81", test::CLOCK_81, 123456789, 0x04A817C6},
    {"Odd108", test::CLOCK_108, 123456789, 0x06357508},
    {"Odd162", test::CLOCK_162, 123456789, 0x09502F8E},
    {"Odd243", test::CLOCK_243, 123456789, 0x0DF84754},
};

// Lets a failure print the name of the case instead of the bytes of the struct.
void PrintTo(const ConvertCase &c, std::ostream *os) {
    *os << c.name;
}

class Convert : public test::BusTest, public ::testing::WithParamInterface<ConvertCase> {};

TEST_P(Convert, SumsTheShiftedTerms) {
    const ConvertCase &c = GetParam();
    applyClock(model, c.setup);
    EXPECT_EQ(fw::convertMicrosecondsToTicks(c.us), c.ticks);
    EXPECT_TRUE(test::sameTrace(test::clockReads(c.setup), model.trace()));
}

INSTANTIATE_TEST_SUITE_P(Cases, Convert, ::testing::ValuesIn(CONVERT_CASES),
                         [](const auto &info) { return std::string(info.param.name); });

} // namespace
