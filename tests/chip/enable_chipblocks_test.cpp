#include "chip/chip.h"
#include "model_bus.h"

using chip::R32;
using chip::W32;
using test::acc;
using test::wait;

namespace {

constexpr uint32_t TIMER = 0x0D800010;     // free-running timer
constexpr uint32_t IOP_OUT = 0x0D8000E0;   // IOP output levels
constexpr uint32_t CLK_STRAP = 0x0D800190; // clock strap
constexpr uint32_t RESETS = 0x0D800194;    // block resets
constexpr uint32_t CLK_DIV0 = 0x0D8001B0;  // divider in bits 26..18
constexpr uint32_t CLK_DIV1 = 0x0D8001B4;  // divider in bits 8..0
constexpr uint32_t CHIP_ID = 0x0D800214;   // chip identity

struct EnableCase {
    const char *name;
    uint32_t gpioOut;       // IOP output register as read
    uint32_t gpioWritten;   // what goes back, bit 4 cleared
    uint32_t resets;        // block reset register as read
    uint32_t resetsWritten; // what goes back, bits 0..3 and 6..26 set
};

const EnableCase ENABLE_CASES[] = {
    {"AllZero", 0x00000000, 0x00000000, 0x00000000, 0x07FFFFCF},
    {"AllOnes", 0xFFFFFFFF, 0xFFFFFFEF, 0xFFFFFFFF, 0xFFFFFFFF},
    {"OnlyKeptBitsSet", 0x00000010, 0x00000000, 0xF8000030, 0xFFFFFFFF},
    {"KeptBitsMixed", 0xA5A5A5A5, 0xA5A5A5A5, 0xA0000020, 0xA7FFFFEF},
    {"DIHeldInReset", 0x12345678, 0x12345668, 0xFFFFFBFF, 0xFFFFFFFF},
};

void PrintTo(const EnableCase &c, std::ostream *os) {
    *os << c.name;
}

class EnableChipBlocks : public test::BusTest, public ::testing::WithParamInterface<EnableCase> {};

// Identity 0 and every clock register at 0: the clock detection makes all five reads, and the
// 1 us wait is raised to 2 ticks.
TEST_P(EnableChipBlocks, ClearsGpio4WaitsThenEnablesBlocks) {
    const EnableCase &c = GetParam();
    model.preset(IOP_OUT, c.gpioOut);
    model.preset(RESETS, c.resets);
    fw::enableChipBlocks();
    EXPECT_TRUE(test::sameEvents(
        {
            acc(R32(IOP_OUT, c.gpioOut)),
            acc(W32(IOP_OUT, c.gpioWritten)),
            acc(R32(CHIP_ID, 0)),
            acc(R32(CLK_STRAP, 0)),
            acc(R32(CLK_STRAP, 0)),
            acc(R32(CLK_DIV0, 0)),
            acc(R32(CLK_DIV1, 0)),
            wait(2),
            acc(R32(RESETS, c.resets)),
            acc(W32(RESETS, c.resetsWritten)),
        },
        events()));
    EXPECT_EQ(model.value(IOP_OUT), c.gpioWritten);
    EXPECT_EQ(model.value(RESETS), c.resetsWritten);
}

INSTANTIATE_TEST_SUITE_P(Values, EnableChipBlocks, ::testing::ValuesIn(ENABLE_CASES),
                         [](const auto &info) { return std::string(info.param.name); });

class EnableChipBlocksWait : public test::BusTest {};

// The raw trace: the wait starts with one timer read after the clock detection, and stops at
// the first read 2 ticks on, with no read after it.
TEST_F(EnableChipBlocksWait, PollsTheTimerUntilTwoTicksHavePassed) {
    model.setChipId(0x21);
    model.preset(CLK_STRAP, 0x2); // 162 MHz: 1 us is 1 tick, raised to 2
    model.setTimerStart(0x1000);
    fw::enableChipBlocks();
    EXPECT_TRUE(test::sameTrace(
        {
            R32(IOP_OUT, 0),
            W32(IOP_OUT, 0),
            R32(CHIP_ID, 0x21),
            R32(CLK_STRAP, 0x2),
            R32(TIMER, 0x1000),
            R32(TIMER, 0x1001),
            R32(TIMER, 0x1002),
            R32(RESETS, 0),
            W32(RESETS, 0x07FFFFCF),
        },
        model.trace()));
}

// A timer that jumps past the target ends the wait at once.
TEST_F(EnableChipBlocksWait, EndsOnTheFirstReadAtOrPastTheTarget) {
    model.preset(CLK_STRAP, 0x2);
    model.script(TIMER, {0x00000100, 0x00000101, 0x00000500});
    fw::enableChipBlocks();
    EXPECT_TRUE(test::sameEvents(
        {
            acc(R32(IOP_OUT, 0)),
            acc(W32(IOP_OUT, 0)),
            acc(R32(CHIP_ID, 0)),
            acc(R32(CLK_STRAP, 0x2)),
            wait(0x400),
            acc(R32(RESETS, 0)),
            acc(W32(RESETS, 0x07FFFFCF)),
        },
        events()));
    // Two reads below the target continue the wait; the third ends it.
    ASSERT_EQ(events().size(), 7u);
    EXPECT_EQ(events()[4].reads, 3u);
}

} // namespace
