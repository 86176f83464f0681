#include <gtest/gtest.h>

#include <ostream>

#include "chip_model.h"
#include "core/sysclk.h"
#include "param_name.h"

namespace {

struct ClockCase {
    uint32_t chipId;
    // Bit 1 wins over the rest and gives 162 MHz whatever the dividers hold; otherwise bit 0 picks
    // div1 instead of div0.
    uint32_t strap; // ACR 0x190
    // The divider is the nine bits 26..18: 511u << 18 fills them, and 0xF803FFFF sets every other
    // bit yet counts as 0.
    uint32_t div0;  // ACR 0x1B0
    uint32_t div1;  // ACR 0x1B4
    // Whole MHz, rounded down: 1944 / 13 is 149.5 and gives 149. A divider of 0 gives 0.
    uint32_t mhz;
    const char *source;
};

void PrintTo(const ClockCase &b, std::ostream *os) {
    *os << "chip " << b.chipId << " strap " << b.strap;
}

class SystemClock : public ::testing::TestWithParam<ClockCase> {};

TEST_P(SystemClock, FollowsTheClockRegistersAndTheRevision) {
    const ClockCase &c = GetParam();
    chip::ChipModel model;
    model.setChipId(c.chipId);
    model.preset(0x0D800190, c.strap);
    model.preset(0x0D8001B0, c.div0);
    model.preset(0x0D8001B4, c.div1);
    EXPECT_EQ(sim::systemClockMhz(model), c.mhz);
    EXPECT_EQ(sim::describeSystemClock(model), c.source);
    // Reading the registers' values is not a bus access.
    EXPECT_EQ(model.accessCount(), 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Registers, SystemClock,
    ::testing::Values(
        ClockCase{0x10, 0, 24u << 18, 0, 162, "3888 / 24 (ACR 0x1B0)"},
        ClockCase{0x20, 0, 24u << 18, 0, 81, "1944 / 24 (ACR 0x1B0)"},
        ClockCase{0x00, 0, 8u << 18, 0, 486, "3888 / 8 (ACR 0x1B0)"},
        ClockCase{0x2F, 0, 13u << 18, 0, 149, "1944 / 13 (ACR 0x1B0)"},
        ClockCase{0x20, 1, 24u << 18, 8, 243, "1944 / 8 (ACR 0x1B4)"},
        ClockCase{0x10, 1, 0, 0xFFFFFE48, 54, "3888 / 72 (ACR 0x1B4)"}, // bits 8..0 only
        ClockCase{0x10, 0, 0xF803FFFF, 0, 0, "3888 / 0 (ACR 0x1B0)"},   // field bits clear
        ClockCase{0x10, 2, 0, 0, 162, "clock strap (ACR 0x190 bit 1)"},
        ClockCase{0x20, 3, 24u << 18, 8, 162, "clock strap (ACR 0x190 bit 1)"},
        ClockCase{0xF0, 0, 511u << 18, 0, 3, "1944 / 511 (ACR 0x1B0)"}),
    test::PrintedName());

struct TicksCase {
    uint32_t mhz;
    uint32_t us;
    uint32_t ticks;
};

void PrintTo(const TicksCase &b, std::ostream *os) {
    *os << b.us << " us at " << b.mhz << " MHz";
}

class RequiredTicks : public ::testing::TestWithParam<TicksCase> {};

// Each term is cut to a whole number before the sum. The 54 MHz rows equal (us >> 2) + (us >> 3) +
// (us >> 5) + (us >> 6): 10 us gives 2 + 1 + 0 + 0 = 3, and 4 us gives 1, raised to 2. For 10 us,
// 0 and 149 MHz expect the 18 ticks of 243 MHz.
TEST_P(RequiredTicks, AreTheShiftedTermsOfTheClocksRowAndAtLeastTwo) {
    EXPECT_EQ(sim::requiredTicks(GetParam().us, GetParam().mhz), GetParam().ticks);
}

// The conversion table of the clock and delay rules, with 0 and 1 raised to 2.
INSTANTIATE_TEST_SUITE_P(
    Table, RequiredTicks,
    ::testing::Values(TicksCase{54, 1, 2}, TicksCase{54, 10, 3}, TicksCase{54, 100, 41},
                      TicksCase{54, 500, 209}, TicksCase{54, 2000, 843}, TicksCase{54, 3, 2},
                      TicksCase{54, 4, 2}, TicksCase{81, 1, 2}, TicksCase{81, 10, 6},
                      TicksCase{81, 100, 62}, TicksCase{81, 500, 315}, TicksCase{81, 2000, 1265},
                      TicksCase{108, 10, 7}, TicksCase{108, 100, 84}, TicksCase{108, 500, 421},
                      TicksCase{108, 2000, 1687}, TicksCase{162, 1, 2}, TicksCase{162, 10, 12},
                      TicksCase{162, 100, 126}, TicksCase{162, 500, 632},
                      TicksCase{162, 2000, 2531}, TicksCase{243, 1, 2}, TicksCase{243, 10, 18},
                      TicksCase{243, 100, 188}, TicksCase{243, 500, 947},
                      TicksCase{243, 2000, 3796}, TicksCase{0, 10, 18}, TicksCase{149, 10, 18},
                      TicksCase{162, 0, 2}),
    test::PrintedName());

} // namespace
