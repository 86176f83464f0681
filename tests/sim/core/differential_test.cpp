// The real boot image under the emulator against the host build of the same code, on the same
// chip model setup: the normalized traces agree access for access (waits by their ticks), and
// so do the console output and the results of single operations.
#include <gtest/gtest.h>

#include <ostream>

#include <algorithm>
#include <functional>
#include <optional>
#include <type_traits>
#include <utility>

#include "chip_setup.h"
#include "di_reset.h"
#include "gpio.h"
#include "host_bringup.h"
#include "image/memory_map.h"
#include "model_bus.h"
#include "regrdwr.h"
#include "semihost_console.h"
#include "sim_support.h"
#include "udelay.h"

namespace {

using simtest::contains;
using Kind = sim::Verdict::Kind;

// Registers the operations below start from.
constexpr uint32_t PPC_OUT = 0x0D8000C0;
constexpr uint32_t PPC_DIR = 0x0D8000C4;
constexpr uint32_t IOP_OUT = 0x0D8000E0;
constexpr uint32_t IOP_DIR = 0x0D8000E4;
constexpr uint32_t GPIO_OWNER = 0x0D8000FC;
constexpr uint32_t RESETS = 0x0D800194;
constexpr uint32_t MEM_DDR_DATA = 0x0D8B4076;

// ---- the waits of the bring-up, by an account of their own
//
// The ticks each wait must last and the delays the bring-up asks for, written out rather than
// computed: neither the firmware's conversion nor the emulator's account of it (which has the
// same shifts) is taken as the expected figure.

// Ticks of a delay at the three clocks the setups below make; every other clock counts as 243.
struct TickRow {
    uint32_t us;
    uint32_t at81;
    uint32_t at162;
    uint32_t at243;
};

constexpr TickRow TICK_ROWS[] = {
    {.us = 1, .at81 = 2, .at162 = 2, .at243 = 2},
    {.us = 2, .at81 = 2, .at162 = 2, .at243 = 3},
    {.us = 10, .at81 = 6, .at162 = 12, .at243 = 18},
    {.us = 20, .at81 = 12, .at162 = 25, .at243 = 37},
    {.us = 50, .at81 = 31, .at162 = 62, .at243 = 93},
    {.us = 500, .at81 = 315, .at162 = 632, .at243 = 947},
    {.us = 2000, .at81 = 1265, .at162 = 2531, .at243 = 3796},
};

uint32_t ticksOf(uint32_t us, uint32_t mhz) {
    for (const TickRow &r : TICK_ROWS)
        if (r.us == us)
            return mhz == 81 ? r.at81 : mhz == 162 ? r.at162 : r.at243;
    ADD_FAILURE() << "no tick row for " << us << " us";
    return 0;
}

// Each row is us * MHz / 128, made of the row's truncated shifts: at most the exact quotient,
// short of it by less than one tick per shift (3 shifts at 81 and 162 MHz, 6 at 243), and at
// least 2 ticks.
TEST(TickRows, LieWithinTheShiftsLossBelowUsTimesMhzOver128) {
    struct Clock {
        uint32_t mhz;
        uint32_t shifts;
        uint32_t TickRow::*ticks;
    };
    const Clock CLOCKS[] = {
        {81, 3, &TickRow::at81}, {162, 3, &TickRow::at162}, {243, 6, &TickRow::at243}};
    for (const TickRow &r : TICK_ROWS) {
        for (const Clock &c : CLOCKS) {
            const uint32_t exact = r.us * c.mhz / 128;
            const uint32_t low = exact + 1 >= c.shifts ? exact + 1 - c.shifts : 0;
            EXPECT_GE(r.*c.ticks, std::max(2u, low)) << r.us << " us at " << c.mhz << " MHz";
            EXPECT_LE(r.*c.ticks, std::max(2u, exact)) << r.us << " us at " << c.mhz << " MHz";
        }
    }
}

// Every udelay of the bring-up in order. The AI and VI PLL starts are skipped when both PLLs
// are found running; the USB PLL is always started again.
struct Delay {
    const char *step;
    uint32_t us;
    bool startsAiOrVi = false;
};

const Delay BRINGUP_DELAYS[] = {
    {"AI PLL: bit 31 down", 2, true},
    {"AI PLL: both bits down", 10, true},
    {"AI PLL: bit 30 up, settling", 500, true},
    {"AI PLL: bit 31 up", 2, true},
    {"VI PLL: bit 31 down", 2, true},
    {"VI PLL: both bits down", 10, true},
    {"VI PLL: bit 30 up, settling", 50, true},
    {"VI PLL: bit 31 up", 2, true},
    {"USB PLL: bit 31 down", 2},
    {"USB PLL: both bits down", 10},
    {"USB PLL: bit 30 up, settling", 50},
    {"USB PLL: bit 31 up", 2},
    {"GPIO line 4 low before the block enables", 1},
    {"USB control series 0xF6", 50},
    {"USB control series 0xF4", 1},
    {"USB control series 0xF0", 1},
    {"USB control series 0x70", 1},
    {"USB control series 0x60", 1},
    {"USB control series 0x40", 1},
    {"USB control series 0x00", 1},
    {"USB control base", 1},
    {"USB control bit 13", 1},
    {"USB control bit 14", 20},
    {"GPIO settling", 2000},
};

struct Waits {
    unsigned calls = 0;
    uint64_t ticks = 0;
};

Waits bringupWaits(uint32_t mhz, bool pllsStarted) {
    Waits w;
    for (const Delay &d : BRINGUP_DELAYS) {
        if (pllsStarted && d.startsAiOrVi)
            continue;
        ++w.calls;
        w.ticks += ticksOf(d.us, mhz);
    }
    return w;
}

// The default chip's figure, as the README reports it.
TEST(TickRows, GiveTheDefaultChipsBringUp3440TicksIn24Waits) {
    const Waits w = bringupWaits(162, false);
    EXPECT_EQ(w.calls, 24u);
    EXPECT_EQ(w.ticks, 3440u);
}

struct Setup {
    const char *name;
    sim::ChipSetup chip;
    uint32_t clockMhz;        // the system clock these registers make
    bool pllsStarted = false; // the AI and VI PLLs are found running
};

void PrintTo(const Setup &b, std::ostream *os) {
    *os << b.name;
}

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

    chip::ChipModel host;
    GetParam().chip.apply(host);
    std::vector<chip::Event> expected = chip::normalize(harness::runHostBringup(host));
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
    // The waits the image made, the emulator's account of what they had to last, and the time
    // the image spent in udelay, against the figure written out above.
    const Waits w = bringupWaits(GetParam().clockMhz, GetParam().pllsStarted);
    EXPECT_EQ(r.clockMhz, GetParam().clockMhz);
    EXPECT_EQ(waitTicks(r.events), w.ticks);
    EXPECT_EQ(r.udelayRequiredTicks, w.ticks);
    EXPECT_EQ(r.udelayCalls, w.calls);
    EXPECT_GE(r.udelayCycles, (w.ticks - w.calls) * sim::CYCLES_PER_TICK);
    EXPECT_LT(r.udelayCycles, r.cycles);
}

INSTANTIATE_TEST_SUITE_P(
    Chips, Bringup,
    // The default chip divides by 24: 3888 / 24 on revisions 0 and 1, 1944 / 24 from revision 2.
    ::testing::Values(
        Setup{.name = "default", .chip = {}, .clockMhz = 162},
        Setup{.name = "id_00", .chip = chipId(0x00), .clockMhz = 162},
        Setup{.name = "id_05", .chip = chipId(0x05), .clockMhz = 162},
        Setup{.name = "id_10", .chip = chipId(0x10), .clockMhz = 162},
        Setup{.name = "id_11", .chip = chipId(0x11), .clockMhz = 162},
        Setup{.name = "id_20", .chip = chipId(0x20), .clockMhz = 81},
        Setup{.name = "id_F0", .chip = chipId(0xF0), .clockMhz = 81},
        Setup{.name = "plls-started",
              .chip = presets({"plls-started"}),
              .clockMhz = 162,
              .pllsStarted = true},
        Setup{.name = "strap-162", .chip = presets({"strap-162"}), .clockMhz = 162},
        Setup{.name = "divider-0", .chip = presets({"divider-0"}), .clockMhz = 0},
        Setup{.name = "divider1-8", .chip = presets({"divider1-8"}), .clockMhz = 486},
        Setup{.name = "id_20_plls-started",
              .chip = presets({"plls-started"}, 0x20),
              .clockMhz = 81,
              .pllsStarted = true},
        Setup{.name = "id_00_strap-162", .chip = presets({"strap-162"}, 0x00), .clockMhz = 162},
        Setup{.name = "id_F0_divider-0", .chip = presets({"divider-0"}, 0xF0), .clockMhz = 0},
        // The timer wraps from 0xFFFFFFFF to 0 during the bring-up.
        Setup{.name = "timer_wraps", .chip = timerStart(0xFFFFFC00), .clockMhz = 162}),
    setupName);

TEST(Bringup, NamesTheFunctionOfEachEvent) {
    const sim::ElfImage *image = simtest::bootImage();
    ASSERT_NE(image, nullptr);
    sim::RunResult r = simtest::boot(*image);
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
    c.timerStuck = true;
    c.maxCycles = 2000000;
    sim::RunResult r = simtest::boot(*image, c);
    EXPECT_EQ(r.verdict.kind, Kind::Budget);
    EXPECT_FALSE(r.passed());
    EXPECT_EQ(r.verdict.function, "udelay");
    EXPECT_TRUE(contains(r.verdict.text, "spinning in udelay")) << r.verdict.text;
    EXPECT_EQ(r.cycles, 2000000u);
    // Hundreds of thousands of timer reads, folded into one wait of no ticks.
    ASSERT_FALSE(r.events.empty());
    EXPECT_EQ(r.events.back().kind, chip::Event::Kind::Wait);
    EXPECT_EQ(r.events.back().ticks, 0u);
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
    c.chip = presets({"divider-0"});
    r = simtest::boot(*image, c);
    EXPECT_EQ(r.clockMhz, 0u);
    EXPECT_TRUE(r.passed());
}

// ---- single operations

// Calls the host build of an operation with a row's arguments; its result where it has one.
using HostCall = std::function<std::optional<uint32_t>(const std::vector<uint32_t> &)>;

template <typename R, typename... P, size_t... I>
std::optional<uint32_t> callWith(R (*f)(P...), const std::vector<uint32_t> &args,
                                 std::index_sequence<I...>) {
    (void)args; // unused by an operation without parameters
    if constexpr (std::is_void_v<R>) {
        f(static_cast<P>(args.at(I))...);
        return std::nullopt;
    } else {
        return static_cast<uint32_t>(f(static_cast<P>(args.at(I))...));
    }
}

// The host build's f, each argument of the row converted to f's parameter type as the
// processor would cut its register.
template <typename R, typename... P> HostCall host(R (*f)(P...)) {
    return [f](const std::vector<uint32_t> &args) {
        return callWith(f, args, std::index_sequence_for<P...>{});
    };
}

struct Operation {
    const char *name; // test name
    const char *function;
    std::vector<uint32_t> args;
    sim::ChipSetup chip;
    HostCall host;
};

void PrintTo(const Operation &b, std::ostream *os) {
    *os << b.name;
}

std::string operationName(const ::testing::TestParamInfo<Operation> &info) {
    return info.param.name;
}

sim::ChipSetup values(std::vector<std::pair<uint32_t, uint32_t>> v,
                      std::vector<std::string> p = {}) {
    sim::ChipSetup s;
    for (const std::string &n : p)
        s.preset(n);
    for (const auto &a : v)
        s.set(a.first, a.second);
    return s;
}

class Operations : public ::testing::TestWithParam<Operation> {
  protected:
    test::SemihostConsole console;
};

TEST_P(Operations, EmulatedCallMatchesTheHostBuild) {
    const Operation &op = GetParam();
    const sim::ElfImage *image = simtest::bootImage();
    ASSERT_NE(image, nullptr);

    chip::ChipModel host;
    op.chip.apply(host);
    test::ModelBus bus(host);
    fw::installRegisterBus(&bus);
    std::optional<uint32_t> expectedResult = op.host(op.args);
    fw::installRegisterBus(nullptr);
    std::vector<chip::Event> expected = chip::normalize(host.trace());
    ASSERT_TRUE(host.errors().empty()) << host.errors().front();

    sim::SimConfig c;
    c.chip = op.chip;
    std::vector<std::string> pieces;
    c.console = [&](sim::ConsoleStream, const std::string &t) { pieces.push_back(t); };
    sim::RunResult r = simtest::call(*image, op.function, op.args, c);

    EXPECT_EQ(r.verdict.kind, Kind::Returned) << r.verdict.text;
    EXPECT_TRUE(r.passed()) << r.verdict.text;
    EXPECT_TRUE(test::sameEvents(expected, r.events));
    EXPECT_EQ(pieces, console.pieces());
    if (expectedResult) {
        EXPECT_EQ(r.r0, *expectedResult);
    }
    EXPECT_TRUE(r.warnings.empty());
}

INSTANTIATE_TEST_SUITE_P(
    Calls, Operations,
    ::testing::Values(
        Operation{
            "resetDI_all_ones", "resetDI", {}, values({{RESETS, 0xFFFFFFFF}}), host(fw::resetDI)},
        Operation{
            "resetDI_already_in_reset", "resetDI", {}, values({{RESETS, 0}}), host(fw::resetDI)},
        Operation{"releaseDIReset",
                  "releaseDIReset",
                  {},
                  values({{RESETS, 0}}),
                  host(fw::releaseDIReset)},
        Operation{"releaseDIReset_released",
                  "releaseDIReset",
                  {},
                  values({{RESETS, 0x07FFFFCF}}),
                  host(fw::releaseDIReset)},
        Operation{
            "isDIReset_released", "isDIReset", {}, values({{RESETS, 0x400}}), host(fw::isDIReset)},
        Operation{
            "isDIReset_held", "isDIReset", {}, values({{RESETS, 0xFFFFFBFF}}), host(fw::isDIReset)},
        Operation{"gpioCompatSwitch",
                  "gpioCompatSwitch",
                  {},
                  values({{PPC_OUT, 0x00A5005A},
                          {PPC_DIR, 0x00FF00F0},
                          {IOP_OUT, 0x12345678},
                          {IOP_DIR, 0x0000FFFF},
                          {GPIO_OWNER, 0x00F0F0F0}}),
                  host(fw::gpioCompatSwitch)},
        Operation{"outputLed_A5",
                  "outputLed",
                  {0xA5},
                  values({{IOP_OUT, 0xFF00FFFF}}),
                  host(fw::outputLed)},
        Operation{"outputLed_wide", "outputLed", {0x1234}, {}, host(fw::outputLed)},
        Operation{"readSeqMemReg",
                  "readSeqMemReg",
                  {5},
                  values({{MEM_DDR_DATA, 0xBEEF}}),
                  host(fw::readSeqMemReg)},
        Operation{
            "readSeqMemReg_wide_number", "readSeqMemReg", {0x12345}, {}, host(fw::readSeqMemReg)},
        Operation{"writeSeqMemReg", "writeSeqMemReg", {5, 0xC0DE}, {}, host(fw::writeSeqMemReg)},
        Operation{"udelay_0", "udelay", {0}, {}, host(fw::udelay)},
        Operation{"udelay_10", "udelay", {10}, {}, host(fw::udelay)},
        Operation{"udelay_2000", "udelay", {2000}, {}, host(fw::udelay)},
        Operation{
            "udelay_10_strap162", "udelay", {10}, values({}, {"strap-162"}), host(fw::udelay)},
        Operation{
            "udelay_10_divider0", "udelay", {10}, values({}, {"divider-0"}), host(fw::udelay)},
        Operation{
            "udelay_100_timer_wraps", "udelay", {100}, timerStart(0xFFFFFFC0), host(fw::udelay)}),
    operationName);

TEST(Operations, UdelayIsTimedFromEntryToReturn) {
    const sim::ElfImage *image = simtest::bootImage();
    ASSERT_NE(image, nullptr);
    sim::RunResult r = simtest::call(*image, "udelay", {10});
    EXPECT_EQ(r.udelayCalls, 1u);
    EXPECT_EQ(r.udelayRequiredTicks, 12u); // 10 us at 162 MHz
    // The called operation is udelay itself: every cycle of the call is inside it.
    EXPECT_EQ(r.udelayCycles, r.cycles);
    EXPECT_GE(r.udelayCycles, 11u * sim::CYCLES_PER_TICK);
    // At most one tick more than asked for, plus the clock detection before the first read.
    EXPECT_LT(r.udelayCycles, 15u * sim::CYCLES_PER_TICK);
}

} // namespace
