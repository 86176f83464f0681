#include <stdexcept>
#include <string>
#include <vector>

#include "clock_setup.h"
#include "model_bus.h"
#include "udelay.h"

using chip::R32;
using test::ClockSetup;

namespace {

constexpr uint32_t TIMER = 0x0D800010;
constexpr uint32_t CLK_STRAP = 0x0D800190; // clock strap
constexpr uint32_t CLK_DIV0 = 0x0D8001B0;  // divider in bits 26..18
constexpr uint32_t CLK_DIV1 = 0x0D8001B4;  // divider in bits 8..0
constexpr uint32_t CHIP_ID = 0x0D800214;   // chip identity

// Passes accesses on to the model bus, and throws once the timer has been read more often than
// allowed, so that a wait which does not end where it should fails instead of spinning on.
class TimerGuardBus : public fw::RegisterBus {
  public:
    explicit TimerGuardBus(fw::RegisterBus &inner) : inner_(inner) {}
    void allowTimerReads(size_t n) { allowed_ = n; }

    uint32_t read32(uint32_t addr) override {
        if (addr == TIMER && timerReads_++ >= allowed_)
            throw std::runtime_error("timer read " + std::to_string(timerReads_) +
                                     " past the end of the wait");
        return inner_.read32(addr);
    }
    void write32(uint32_t addr, uint32_t value) override { inner_.write32(addr, value); }
    uint16_t read16(uint32_t addr) override { return inner_.read16(addr); }
    void write16(uint32_t addr, uint16_t value) override { inner_.write16(addr, value); }

  private:
    fw::RegisterBus &inner_;
    size_t allowed_ = 0;
    size_t timerReads_ = 0;
};

class GuardedBusTest : public test::BusTest {
  protected:
    GuardedBusTest() : guard(bus) { fw::installRegisterBus(&guard); }
    TimerGuardBus guard;
};

// ---- scripted timer: which reads continue the wait and which one ends it --------------------

struct ScriptCase {
    const char *name;
    ClockSetup setup;
    uint32_t us;
    uint32_t ticks;              // what us converts to at that clock, raised to at least 2
    std::vector<uint32_t> timer; // the start read, the reads that continue, the read that ends
};

const ScriptCase SCRIPT_CASES[] = {
    // Never fewer than 2 ticks.
    {"Zero243", test::CLOCK_243, 0, 2, {0x1000, 0x1001, 0x1002}},
    {"Zero54", test::CLOCK_54, 0, 2, {0x1000, 0x1001, 0x1002}},
    {"One54", test::CLOCK_54, 1, 2, {0x00000000, 0x00000001, 0x00000002}},
    {"One81", test::CLOCK_81, 1, 2, {0x12345678, 0x12345679, 0x1234567A}},
    {"One108", test::CLOCK_108, 1, 2, {0x7FFFFFFE, 0x7FFFFFFF, 0x80000000}},
    {"One162Strap", test::CLOCK_162_STRAP, 1, 2, {0xFFFFFFFD, 0xFFFFFFFE, 0xFFFFFFFF}},
    {"One162", test::CLOCK_162, 1, 2, {0xFFFFFFFE, 0xFFFFFFFF, 0x00000000}},
    {"One243", test::CLOCK_243, 1, 2, {0xFFFFFFFF, 0x00000000, 0x00000001}},
    {"OneAtDivider0", test::CLOCK_0, 1, 2, {0x40, 0x41, 0x42}},
    {"OneAt149", test::CLOCK_149, 1, 2, {0x40, 0x41, 0x42}},
    {"Three54", test::CLOCK_54, 3, 2, {0x40, 0x41, 0x42}},
    {"Four54", test::CLOCK_54, 4, 2, {0x40, 0x41, 0x42}},
    {"OneEndsOnAJump", test::CLOCK_243, 1, 2, {0x50, 0x60}},
    // Counts of 2 and more are not raised.
    {"Two162", test::CLOCK_162, 2, 2, {0x40, 0x41, 0x42}},
    {"Ten54IsThree", test::CLOCK_54, 10, 3, {0x40, 0x42, 0x43}},
    {"Ten243IsEighteen", test::CLOCK_243, 10, 18, {0x1000, 0x1001, 0x1011, 0x1012}},
    // Start 0x64, 10 ticks: target 0x6E.
    {"Start64EndsAtTarget", test::CLOCK_162, 8, 10, {0x64, 0x65, 0x6D, 0x6E}},
    {"Start64EndsPastTarget", test::CLOCK_243, 6, 10, {0x64, 0x00000000, 0x6D, 0x6F}},
    {"Start64TopBitEnds", test::CLOCK_108, 14, 10, {0x64, 0x6D, 0x80000000}},
    // Start 0xFFFFFFF5, 10 ticks: target 0xFFFFFFFF, no overflow; only 0xFFFFFFFF ends.
    {"StartFFFFFFF5", test::CLOCK_108, 14, 10, {0xFFFFFFF5, 0xFFFFFFF6, 0xFFFFFFFE, 0xFFFFFFFF}},
    {"StartFFFFFFF5PastTheWrap",
     test::CLOCK_54,
     28,
     10,
     {0xFFFFFFF5, 0xFFFFFFFE, 0x00000000, 0x7FFFFFFF, 0x80000000, 0xFFFFFFFE, 0xFFFFFFFF}},
    // Start 0xFFFFFFF6, 10 ticks: target 0, overflow.
    {"StartFFFFFFF6",
     test::CLOCK_54,
     28,
     10,
     {0xFFFFFFF6, 0xFFFFFFF7, 0xFFFFFFF8, 0xFFFFFFF9, 0xFFFFFFFA, 0xFFFFFFFB, 0xFFFFFFFC,
      0xFFFFFFFD, 0xFFFFFFFE, 0xFFFFFFFF, 0x00000000}},
    {"StartFFFFFFF6EndsBelowTopBit", test::CLOCK_162, 8, 10, {0xFFFFFFF6, 0xFFFFFFFF, 0x7FFFFFFF}},
    {"StartFFFFFFF6TopBitContinues",
     test::CLOCK_243,
     6,
     10,
     {0xFFFFFFF6, 0x80000000, 0xFFFFFFFF, 0x00000005}},
    // Start 0xFFFFFFFF, 32 ticks: target 0x1F, overflow.
    {"StartFFFFFFFF",
     test::CLOCK_162,
     26,
     32,
     {0xFFFFFFFF, 0xFFFFFFFF, 0x00000000, 0x00000001, 0x0000001E, 0x0000001F}},
    {"StartFFFFFFFFTopBitContinues",
     test::CLOCK_81,
     52,
     32,
     {0xFFFFFFFF, 0x0000001E, 0x80000000, 0xFFFFFFFF, 0x00000020}},
    {"StartFFFFFFFFEndsAtOnce", test::CLOCK_162_STRAP, 26, 32, {0xFFFFFFFF, 0x7FFFFFFF}},
    // Start 0x7FFFFFFA, 10 ticks: target 0x80000004 lies above start, no overflow.
    {"Start7FFFFFFA",
     test::CLOCK_162,
     8,
     10,
     {0x7FFFFFFA, 0x7FFFFFFF, 0x80000000, 0x80000003, 0x80000004}},
    {"Start7FFFFFFAEndsAtTop", test::CLOCK_243, 6, 10, {0x7FFFFFFA, 0x80000003, 0xFFFFFFFF}},
    {"Start7FFFFFFALowContinues",
     test::CLOCK_108,
     14,
     10,
     {0x7FFFFFFA, 0x00000004, 0x7FFFFFFB, 0x80000005}},
    // The longest wait within the limit, 0x7FFFFFFF ticks.
    {"LimitNoOverflow", test::CLOCK_243, 1131184803, 0x7FFFFFFF, {0x0, 0x7FFFFFFE, 0x7FFFFFFF}},
    {"LimitOverflow",
     test::CLOCK_243,
     1131184803,
     0x7FFFFFFF,
     {0x80000001, 0xFFFFFFFF, 0x80000000, 0x00000000}},
};

void PrintTo(const ScriptCase &c, std::ostream *os) {
    *os << c.name;
}

class UdelayScripted : public GuardedBusTest, public ::testing::WithParamInterface<ScriptCase> {};

TEST_P(UdelayScripted, StopsAtTheFirstReadThatEndsTheWait) {
    const ScriptCase &c = GetParam();
    applyClock(model, c.setup);
    model.script(TIMER, c.timer);
    guard.allowTimerReads(c.timer.size());

    EXPECT_NO_THROW(fw::udelay(c.us));

    std::vector<chip::Access> expected = test::clockReads(c.setup);
    for (uint32_t v : c.timer)
        expected.push_back(R32(TIMER, v));
    EXPECT_TRUE(test::sameTrace(expected, model.trace()));
}

INSTANTIATE_TEST_SUITE_P(Cases, UdelayScripted, ::testing::ValuesIn(SCRIPT_CASES),
                         [](const auto &info) { return std::string(info.param.name); });

// ---- free-running timer: the normalized trace --------------------------------------------------

struct RunCase {
    const char *name;
    ClockSetup setup;
    uint32_t us;
    uint32_t start;
    uint32_t step;   // ticks per timer read
    uint32_t waited; // last timer value minus the start
    uint32_t reads;  // timer reads, the start read included
};

const RunCase RUN_CASES[] = {
    {"OneUsTwoTicks", test::CLOCK_162, 1, 0, 1, 2, 3},
    {"TenUs243", test::CLOCK_243, 10, 0x1000, 1, 18, 19},
    {"TenUsDivider0", test::CLOCK_0, 10, 0x1000, 1, 18, 19},
    {"TwoThousandUs243", test::CLOCK_243, 2000, 0x10, 1, 3796, 3797},
    {"TwoThousandUs54", test::CLOCK_54, 2000, 0x10, 1, 843, 844},
    {"FiveHundredUs162Strap", test::CLOCK_162_STRAP, 500, 0xFFFFFF00, 1, 632, 633},
    // Step 5 across the wrap: 0xFFFFFFF0 + 18 overflows to 2; 0xFFFFFFF5, 0xFFFFFFFA and
    // 0xFFFFFFFF continue, 0x00000004 ends.
    {"SteppedAcrossTheWrap", test::CLOCK_243, 10, 0xFFFFFFF0, 5, 20, 5},
    {"SteppedOnePoll", test::CLOCK_108, 100, 0x100, 1000, 1000, 2},
};

void PrintTo(const RunCase &c, std::ostream *os) {
    *os << c.name;
}

class UdelayFreeRunning : public GuardedBusTest, public ::testing::WithParamInterface<RunCase> {};

TEST_P(UdelayFreeRunning, WaitsTheTicks) {
    const RunCase &c = GetParam();
    applyClock(model, c.setup);
    model.setTimerStart(c.start);
    model.setTimerStepPerRead(c.step);
    guard.allowTimerReads(c.reads);

    EXPECT_NO_THROW(fw::udelay(c.us));

    std::vector<chip::Event> expected;
    for (const chip::Access &a : test::clockReads(c.setup))
        expected.push_back(test::acc(a));
    expected.push_back(test::wait(c.waited));
    auto actual = events();
    EXPECT_TRUE(test::sameEvents(expected, actual));
    ASSERT_FALSE(actual.empty());
    EXPECT_EQ(actual.back().reads, c.reads);
}

INSTANTIATE_TEST_SUITE_P(Cases, UdelayFreeRunning, ::testing::ValuesIn(RUN_CASES),
                         [](const auto &info) { return std::string(info.param.name); });

// Each call detects the clock afresh: the same request waits by the clock standing at the time.
class UdelayRepeat : public GuardedBusTest {};

TEST_F(UdelayRepeat, DetectsTheClockOnEveryCall) {
    model.setChipId(0x20);
    model.script(CLK_STRAP, {0x2, 0x0, 0x0});
    model.preset(CLK_DIV0, test::div0Field(36));
    guard.allowTimerReads(13 + 4);
    EXPECT_NO_THROW(fw::udelay(10)); // 162 MHz: 12 ticks
    EXPECT_NO_THROW(fw::udelay(10)); // 54 MHz: 3 ticks
    EXPECT_TRUE(test::sameEvents(
        {
            test::acc(R32(CHIP_ID, 0x20)),
            test::acc(R32(CLK_STRAP, 0x2)),
            test::wait(12),
            test::acc(R32(CHIP_ID, 0x20)),
            test::acc(R32(CLK_STRAP, 0x0)),
            test::acc(R32(CLK_STRAP, 0x0)),
            test::acc(R32(CLK_DIV0, test::div0Field(36))),
            test::acc(R32(CLK_DIV1, 0)),
            test::wait(3),
        },
        events()));
}

} // namespace
