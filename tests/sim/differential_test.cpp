// The real boot image under the emulator against the host build of the same code, on the same
// chip model setup: the normalized traces agree access for access (waits by their ticks), and
// so do the console output and the results of single operations.
#include <gtest/gtest.h>

#include <ostream>

#include <functional>
#include <optional>

#include "chip_setup.h"
#include "di_reset.h"
#include "gpio.h"
#include "host_bringup.h"
#include "memory_map.h"
#include "model_bus.h"
#include "regrdwr.h"
#include "semihost_console.h"
#include "sim_support.h"
#include "udelay.h"

namespace {

using simtest::contains;
using Kind = sim::Verdict::Kind;

struct Setup {
    const char *name;
    sim::ChipSetup chip;
};

// gtest finds this by argument-dependent lookup and prints the name in failure messages. It has to
// stay in the namespace of Setup, or gtest falls back to dumping the bytes of the object.
void PrintTo(const Setup &b, std::ostream *os) {
    *os << b.name;
}

// gtest takes only letters, digits and underscores in a parameter name, so "id_20_plls-started"
// becomes "id_20_plls_started". Two setups whose names differ only in punctuation would collide.
std::string setupName(const ::testing::TestParamInfo<Setup> &info) {
    std::string n = info.param.name;
    for (char &c : n)
        if (!std::isalnum(static_cast<unsigned char>(c)))
            c = '_';
    return n;
}

sim::ChipSetup chipId(uint32_t id) {
    sim::ChipSetup s;
    s.chipId = id;
    return s;
}

// Without an id the chipId field is assigned an empty optional, which leaves the choice of id to
// the chip model and the presets.
sim::ChipSetup presets(std::vector<std::string> names, std::optional<uint32_t> id = {}) {
    sim::ChipSetup s;
    s.chipId = id;
    for (const std::string &n : names)
        s.preset(n);
    return s;
}

sim::ChipSetup timerStart(uint32_t start) {
    sim::ChipSetup s;
    s.timerStart = start;
    return s;
}

// Register accesses carry no waiting time here; only Wait events are added up, in 64 bits so that
// a long trace cannot overflow the sum.
uint64_t waitTicks(const std::vector<chip::Event> &events) {
    uint64_t sum = 0;
    for (const chip::Event &e : events)
        if (e.kind == chip::Event::Kind::Wait)
            sum += e.ticks;
    return sum;
}

class Bringup : public ::testing::TestWithParam<Setup> {};

TEST_P(Bringup, EmulatedImageMatchesTheHostBuildAndHandsOff) {
    const sim::ElfImage *image = simtest::bootImage();
    ASSERT_NE(image, nullptr);

    // The host build and the emulator each get a chip model of their own, prepared from the same
    // parameter. Nothing one run does to its registers can leak into the other.
    chip::ChipModel host;
    GetParam().chip.apply(host);
    // The host trace is normalized here, while r.events is compared as the emulator returns it, so
    // both sides must be in normalized form by then.
    std::vector<chip::Event> expected = chip::normalize(harness::runHostBringup(host));
    // An error in the host run would make the expected trace worthless, so the test stops here.
    // gtest evaluates the message only on failure, so front() is not called on an empty list.
    ASSERT_TRUE(host.errors().empty()) << host.errors().front();

    sim::SimConfig c;
    c.chip = GetParam().chip;
    sim::RunResult r = simtest::boot(*image, c);

    EXPECT_TRUE(test::sameEvents(expected, r.events));
    EXPECT_EQ(r.verdict.kind, Kind::HandOff);
    EXPECT_TRUE(r.passed()) << r.verdict.text;
    EXPECT_EQ(r.verdict.function, "_user_start");
    EXPECT_EQ(r.sp, sim::HANDOFF_SP);
    EXPECT_TRUE(r.modelErrors.empty());
    EXPECT_TRUE(r.warnings.empty());
    EXPECT_EQ(r.console, ""); // the bring-up prints nothing
    // The emulator's own account of the waits agrees with the ticks the host build waited, and
    // the image spent at least that long in udelay.
    EXPECT_EQ(r.udelayRequiredTicks, waitTicks(expected));
    EXPECT_GT(r.udelayCalls, 0u);
    // A call can begin just before the timer steps, so its first tick may take almost no time. One
    // tick per call is therefore taken off: a single call that needs 12 ticks has to span at least
    // 11.
    EXPECT_GE(r.udelayCycles, (r.udelayRequiredTicks - r.udelayCalls) * sim::CYCLES_PER_TICK);
    // Strictly less, because the bring-up also spends cycles outside udelay.
    EXPECT_LT(r.udelayCycles, r.cycles);
}

// The default entry has an empty setup, and the combined entries cross a preset with a chip id
// other than the default 0x10. The last one starts the timer 0x400, or 1024, ticks before it
// wraps, so a delay that compares absolute timer values instead of differences would go wrong
// there.
INSTANTIATE_TEST_SUITE_P(
    Chips, Bringup,
    ::testing::Values(
        Setup{"default", {}}, Setup{"id_00", chipId(0x00)}, Setup{"id_05", chipId(0x05)},
        Setup{"id_10", chipId(0x10)}, Setup{"id_11", chipId(0x11)}, Setup{"id_20", chipId(0x20)},
        Setup{"id_F0", chipId(0xF0)}, Setup{"plls-started", presets({"plls-started"})},
        Setup{"strap-162", presets({"strap-162"})}, Setup{"divider-0", presets({"divider-0"})},
        Setup{"divider1-8", presets({"divider1-8"})},
        Setup{"id_20_plls-started", presets({"plls-started"}, 0x20)},
        Setup{"id_00_strap-162", presets({"strap-162"}, 0x00)},
        Setup{"id_F0_divider-0", presets({"divider-0"}, 0xF0)},
        // The timer wraps from 0xFFFFFFFF to 0 during the bring-up.
        Setup{"timer_wraps", timerStart(0xFFFFFC00)}),
    setupName);

// A plain TEST, so it runs once with the default chip and has no parameter; gtest lists the
// parameterized cases above under the prefix Chips.
TEST(Bringup, NamesTheFunctionOfEachEvent) {
    const sim::ElfImage *image = simtest::bootImage();
    ASSERT_NE(image, nullptr);
    sim::RunResult r = simtest::boot(*image);
    // The two lists run in parallel, entry i of one naming the function behind entry i of the
    // other. Different lengths would make the indexing below run off the end, so this check is
    // fatal.
    ASSERT_EQ(r.events.size(), r.eventFunctions.size());
    ASSERT_FALSE(r.events.empty());
    EXPECT_EQ(r.eventFunctions.front(), "getChipId");
    for (size_t i = 0; i < r.events.size(); ++i) {
        EXPECT_FALSE(r.eventFunctions[i].empty()) << i;
        if (r.events[i].kind == chip::Event::Kind::Wait) {
            EXPECT_EQ(r.eventFunctions[i], "udelay") << i;
        }
    }
}

TEST(Bringup, AStuckTimerEndsInTheCycleBudgetInsideUdelay) {
    const sim::ElfImage *image = simtest::bootImage();
    ASSERT_NE(image, nullptr);
    sim::SimConfig c;
    // With the timer standing still the loop in udelay can't finish, so only the cycle budget ends
    // this run.
    c.timerStuck = true;
    c.maxCycles = 2000000;
    sim::RunResult r = simtest::boot(*image, c);
    EXPECT_EQ(r.verdict.kind, Kind::Budget);
    EXPECT_FALSE(r.passed());
    EXPECT_EQ(r.verdict.function, "udelay");
    EXPECT_TRUE(contains(r.verdict.text, "spinning in udelay")) << r.verdict.text;
    // The run stops exactly on the budget, not at some point after it.
    EXPECT_EQ(r.cycles, 2000000u);
    // Hundreds of thousands of timer reads, folded into one wait of no ticks.
    ASSERT_FALSE(r.events.empty());
    // The run ends in the middle of the delay, and the unfinished wait must still be recorded as
    // the last event.
    EXPECT_EQ(r.events.back().kind, chip::Event::Kind::Wait);
    EXPECT_EQ(r.events.back().ticks, 0u);
    // More than 100000 reads within 2000000 cycles means fewer than 20 cycles a read on average,
    // so the image really is polling. The bound of 50 events below shows that those reads did not
    // each become an event.
    EXPECT_GT(r.events.back().reads, 100000u);
    EXPECT_LT(r.events.size(), 50u);
}

TEST(Bringup, TheBootTimeFollowsTheDetectedClock) {
    const sim::ElfImage *image = simtest::bootImage();
    ASSERT_NE(image, nullptr);
    sim::RunResult r = simtest::boot(*image);
    EXPECT_EQ(r.clockMhz, 162u); // the default chip: revision 1, divider 24
    EXPECT_EQ(r.chipId, 0x10u);
    sim::SimConfig c;
    // With this preset the detected clock is 0, and the boot must still get through to a passing
    // verdict.
    c.chip = presets({"divider-0"});
    r = simtest::boot(*image, c);
    EXPECT_EQ(r.clockMhz, 0u);
    EXPECT_TRUE(r.passed());
}

// ---- single operations

struct Operation {
    const char *name; // test name
    // The symbol by which simtest::call finds the operation in the boot image; it must name the
    // same function as the host lambda calls.
    const char *function;
    // Handed to both sides, to the image as they stand and to the host lambda, which may narrow
    // them.
    std::vector<uint32_t> args;
    // The starting state for both chip models, usually the registers that the operation reads
    // before it writes them.
    sim::ChipSetup chip;
    // Calls the host build of the operation; its result where it has one.
    std::function<std::optional<uint32_t>(const std::vector<uint32_t> &)> host;
};

void PrintTo(const Operation &b, std::ostream *os) {
    *os << b.name;
}

std::string operationName(const ::testing::TestParamInfo<Operation> &info) {
    return info.param.name;
}

// Builds a setup from address and value pairs, with optional presets. The presets are entered
// before the single values, in the order given.
sim::ChipSetup values(std::vector<std::pair<uint32_t, uint32_t>> v,
                      std::vector<std::string> p = {}) {
    sim::ChipSetup s;
    for (const std::string &n : p)
        s.preset(n);
    for (const auto &a : v)
        s.set(a.first, a.second);
    return s;
}

// Gives the lambdas of operations without a result the same return type as the others. The empty
// optional makes the test leave r0 alone.
std::optional<uint32_t> none() {
    return std::nullopt;
}

class Operations : public ::testing::TestWithParam<Operation> {
  protected:
    // Built before the test body starts, so it is in place when the host operation runs and
    // collects what that prints. The emulated side prints through the console callback of its
    // SimConfig instead.
    test::SemihostConsole console;
};

TEST_P(Operations, EmulatedCallMatchesTheHostBuild) {
    const Operation &op = GetParam();
    const sim::ElfImage *image = simtest::bootImage();
    ASSERT_NE(image, nullptr);

    chip::ChipModel host;
    op.chip.apply(host);
    test::ModelBus bus(host);
    // The firmware code reaches registers through this one global bus, so it must be installed
    // before the host call. It is taken out again right after, because bus and host are locals of
    // this test and a pointer left behind would dangle for the next one.
    fw::installRegisterBus(&bus);
    std::optional<uint32_t> expectedResult = op.host(op.args);
    fw::installRegisterBus(nullptr);
    // Only now is the trace complete: the model has recorded the accesses made during op.host
    // above.
    std::vector<chip::Event> expected = chip::normalize(host.trace());
    ASSERT_TRUE(host.errors().empty()) << host.errors().front();

    sim::SimConfig c;
    c.chip = op.chip;
    std::vector<std::string> pieces;
    // The callback holds pieces by reference, so the vector has to outlive the emulated call.
    c.console = [&](sim::ConsoleStream, const std::string &t) { pieces.push_back(t); };
    sim::RunResult r = simtest::call(*image, op.function, op.args, c);

    EXPECT_EQ(r.verdict.kind, Kind::Returned) << r.verdict.text;
    EXPECT_TRUE(r.passed()) << r.verdict.text;
    EXPECT_TRUE(test::sameEvents(expected, r.events));
    // Compared piece by piece, so the way the output is split into writes must agree and not only
    // the joined text.
    EXPECT_EQ(pieces, console.pieces());
    // A function without a result may leave anything in r0, so the register is checked only where
    // the host returned a value.
    if (expectedResult) {
        EXPECT_EQ(r.r0, *expectedResult);
    }
    EXPECT_TRUE(r.warnings.empty());
}

// Each entry runs one operation from a chosen register state. The isDIReset pair seeds 0x400 and
// its complement 0xFFFFFBFF: bit 10 alone set, then every bit but that one, so an answer drawn
// from any other bit would show up.
INSTANTIATE_TEST_SUITE_P(
    Calls, Operations,
    ::testing::Values(Operation{"resetDI_all_ones",
                                "resetDI",
                                {},
                                values({{0x0D800194, 0xFFFFFFFF}}),
                                [](auto &) {
                                    // Starting from all ones makes each bit that the call clears
                                    // visible in the written value.
                                    fw::resetDI();
                                    return none();
                                }},
                      Operation{"resetDI_already_in_reset",
                                "resetDI",
                                {},
                                values({{0x0D800194, 0}}),
                                [](auto &) {
                                    // The opposite start: from zero, a bit that the call sets
                                    // would show, while one it clears would not.
                                    fw::resetDI();
                                    return none();
                                }},
                      Operation{"releaseDIReset",
                                "releaseDIReset",
                                {},
                                values({{0x0D800194, 0}}),
                                [](auto &) {
                                    fw::releaseDIReset();
                                    return none();
                                }},
                      Operation{"releaseDIReset_released",
                                "releaseDIReset",
                                {},
                                values({{0x0D800194, 0x07FFFFCF}}),
                                [](auto &) {
                                    // Run from a register that already has most bits set, where
                                    // the case before starts from zero.
                                    fw::releaseDIReset();
                                    return none();
                                }},
                      Operation{"isDIReset_released",
                                "isDIReset",
                                {},
                                values({{0x0D800194, 0x400}}),
                                [](auto &) { return std::optional<uint32_t>(fw::isDIReset()); }},
                      Operation{"isDIReset_held",
                                "isDIReset",
                                {},
                                values({{0x0D800194, 0xFFFFFBFF}}),
                                [](auto &) { return std::optional<uint32_t>(fw::isDIReset()); }},
                      Operation{"gpioCompatSwitch",
                                "gpioCompatSwitch",
                                {},
                                values({{0x0D8000C0, 0x00A5005A},
                                        {0x0D8000C4, 0x00FF00F0},
                                        {0x0D8000E0, 0x12345678},
                                        {0x0D8000E4, 0x0000FFFF},
                                        {0x0D8000FC, 0x00F0F0F0}}),
                                [](auto &) {
                                    // The five registers start with different mixed patterns, so a
                                    // bit that is lost, or copied from the wrong register, changes
                                    // a value in the trace.
                                    fw::gpioCompatSwitch();
                                    return none();
                                }},
                      Operation{"outputLed_A5",
                                "outputLed",
                                {0xA5},
                                values({{0x0D8000E0, 0xFF00FFFF}}),
                                [](auto &a) {
                                    fw::outputLed(a[0]);
                                    return none();
                                }},
                      Operation{"outputLed_wide",
                                "outputLed",
                                {0x1234},
                                {},
                                [](auto &a) {
                                    // 0x1234 does not fit in eight bits; both builds must treat
                                    // the upper bits alike.
                                    fw::outputLed(a[0]);
                                    return none();
                                }},
                      Operation{"readSeqMemReg",
                                "readSeqMemReg",
                                {5},
                                values({{0x0D8B4076, 0xBEEF}}),
                                [](auto &a) {
                                    return std::optional<uint32_t>(
                                        fw::readSeqMemReg(static_cast<uint16_t>(a[0])));
                                }},
                      Operation{"readSeqMemReg_wide_number",
                                "readSeqMemReg",
                                {0x12345},
                                {},
                                [](auto &a) {
                                    // The cast cuts 0x12345 down to 0x2345 for the host, while the
                                    // image receives the full value. The traces agree only if the
                                    // emulated code drops the upper bits itself.
                                    return std::optional<uint32_t>(
                                        fw::readSeqMemReg(static_cast<uint16_t>(a[0])));
                                }},
                      Operation{"writeSeqMemReg",
                                "writeSeqMemReg",
                                {5, 0xC0DE},
                                {},
                                [](auto &a) {
                                    // Both arguments fit in 16 bits, so these casts lose nothing.
                                    fw::writeSeqMemReg(static_cast<uint16_t>(a[0]),
                                                       static_cast<uint16_t>(a[1]));
                                    return none();
                                }},
                      Operation{"udelay_0",
                                "udelay",
                                {0},
                                {},
                                [](auto &a) {
                                    // The edge case of no delay at all: whatever the host build
                                    // does with it, reads and waits included, the image must do
                                    // too.
                                    fw::udelay(a[0]);
                                    return none();
                                }},
                      Operation{"udelay_10",
                                "udelay",
                                {10},
                                {},
                                [](auto &a) {
                                    fw::udelay(a[0]);
                                    return none();
                                }},
                      Operation{"udelay_2000",
                                "udelay",
                                {2000},
                                {},
                                [](auto &a) {
                                    fw::udelay(a[0]);
                                    return none();
                                }},
                      Operation{"udelay_10_strap162",
                                "udelay",
                                {10},
                                values({}, {"strap-162"}),
                                [](auto &a) {
                                    // Waits are compared by their ticks, so a clock detected
                                    // differently by the two builds would show as a different tick
                                    // count.
                                    fw::udelay(a[0]);
                                    return none();
                                }},
                      Operation{"udelay_10_divider0",
                                "udelay",
                                {10},
                                values({}, {"divider-0"}),
                                [](auto &a) {
                                    fw::udelay(a[0]);
                                    return none();
                                }},
                      Operation{"udelay_100_timer_wraps",
                                "udelay",
                                {100},
                                [] {
                                    // Called on the spot to give the entry its setup. The timer
                                    // starts 0x40, or 64, ticks before the wrap. At about 12 ticks
                                    // for 10 us, the 100 us need around 120, so the wrap falls
                                    // inside the delay.
                                    sim::ChipSetup s;
                                    s.timerStart = 0xFFFFFFC0;
                                    return s;
                                }(),
                                [](auto &a) {
                                    fw::udelay(a[0]);
                                    return none();
                                }}),
    operationName);

// A plain TEST again: it shares only the suite name with the fixture and has no console member.
TEST(Operations, UdelayIsTimedFromEntryToReturn) {
    const sim::ElfImage *image = simtest::bootImage();
    ASSERT_NE(image, nullptr);
    sim::RunResult r = simtest::call(*image, "udelay", {10});
    EXPECT_EQ(r.udelayCalls, 1u);
    EXPECT_EQ(r.udelayRequiredTicks, 12u); // 10 us at 162 MHz
    // The called operation is udelay itself: every cycle of the call is inside it.
    EXPECT_EQ(r.udelayCycles, r.cycles);
    // The 12 required ticks less the first one, which may be almost over when the wait begins.
    EXPECT_GE(r.udelayCycles, 11u * sim::CYCLES_PER_TICK);
    // At most one tick more than asked for, plus the clock detection before the first read.
    EXPECT_LT(r.udelayCycles, 15u * sim::CYCLES_PER_TICK);
}

} // namespace
