/*
 * Checks the start-up of the VI, USB and AI PLLs by comparing the register accesses and waits of
 * one init call with an expected list. A test prepares the model's registers, makes the call, then
 * builds the list from two shared helpers, one for stopping the PLL and one for starting it again.
 * The sequence is split there because the AI PLL gets its settings between the two halves. Tables
 * vary register contents, arguments, chip identity and clock, while a few tests write the trace
 * out or script the reads to pin down which read each write comes from.
 */
#include <ostream>
#include <type_traits>

#include "clock/clock.h"
#include "model_bus.h"
#include "udelay_events.h"

using chip::R32;
using chip::W32;
using test::Clock;
using test::EventList;
using test::udelayEvents;

namespace {

// The comments on the AI structs name registers by the low 12 bits of these addresses: ACR 0x180
// is AI_CTRL, 0x1CC is AI_CFG and 0x1D0 is AI_PLL. The three CLK_ constants serve only the
// written-out VI trace; the other tests get those reads from udelayEvents.
constexpr uint32_t CHIP_ID = 0x0D800214;
constexpr uint32_t AI_CTRL = 0x0D800180;
constexpr uint32_t VI_PLL = 0x0D8001C8;
constexpr uint32_t AI_CFG = 0x0D8001CC;
constexpr uint32_t AI_PLL = 0x0D8001D0;
constexpr uint32_t USB_PLL = 0x0D8001D8;
constexpr uint32_t CLK_STRAP = 0x0D800190; // clock strap
constexpr uint32_t CLK_DIV0 = 0x0D8001B0;  // divider in bits 26..18
constexpr uint32_t CLK_DIV1 = 0x0D8001B4;  // divider in bits 8..0

// The AI test narrows its arguments itself before the call, so its cases would still pass if a
// parameter became wider. This check on the exact function type is what holds the width at 8 bits.
static_assert(std::is_same_v<decltype(&fw::init_AI_PLL), void (*)(uint8_t, uint8_t)>,
              "init_AI_PLL takes two 8-bit arguments");
// The width matters because every nonzero force must count: 0x100 and INT32_MIN both have a zero
// low byte and would turn into "not forced" if the parameter shrank to 8 bits.
static_assert(std::is_same_v<decltype(&fw::init_VI_PLL), void (*)(int32_t)>,
              "init_VI_PLL takes a 32-bit argument");

// The words one start sequence writes to its PLL register, step by step. The reads of steps 7
// and 9 return what was last written unless a test scripts them.
struct SeqWords {
    // Cases fill this struct by position, so the fields must stay in the order of the steps. Both
    // step 2 and step 4 derive their words from this one read; there is no second read between
    // them.
    uint32_t read1;  // step 1
    uint32_t write2; // step 1 value, bit 31 cleared
    uint32_t write4; // step 1 value, bits 31 and 30 cleared
    uint32_t read7;
    uint32_t write7; // bit 30 set
    uint32_t read9;
    uint32_t write9; // bit 31 set
};

// Steps 1 to 4.
std::vector<chip::Event> stopEvents(uint32_t addr, const SeqWords &w, Clock clk, uint32_t id) {
    // Step 3 is the 2 us wait. The clock and chip identity are needed because a wait first reads
    // the registers that tell it the clock, and those reads belong to the trace too.
    return (EventList() << R32(addr, w.read1) << W32(addr, w.write2) << udelayEvents(2, clk, id)
                        << W32(addr, w.write4))
        .events();
}

// Steps 6 to 10.
std::vector<chip::Event> startEvents(uint32_t addr, const SeqWords &w, uint32_t settleUs, Clock clk,
                                     uint32_t id) {
    // Step 8 is the only part that differs between PLLs: 50 us for VI and USB, 500 us for AI. Bit
    // 30 goes in before that wait and bit 31 after it, each on top of a fresh read, so swapping or
    // merging the two writes changes the trace.
    return (EventList() << udelayEvents(10, clk, id) << R32(addr, w.read7) << W32(addr, w.write7)
                        << udelayEvents(settleUs, clk, id) << R32(addr, w.read9)
                        << W32(addr, w.write9) << udelayEvents(2, clk, id))
        .events();
}

// ---------------------------------------------------------------------------------------------
// VI and USB PLLs

enum class Pll { VI, USB };

struct PllCase {
    // Also becomes the suffix of the test name, so it must be unique within the table and hold
    // only letters, digits and underscores, as GoogleTest demands.
    const char *name;
    Pll pll;
    int32_t force;    // VI only
    uint32_t initial; // the PLL register as found
    Clock clock;
    // False fits only an unforced VI case with bits 31 and 30 both set. The USB cases all have
    // true, because init_USB_PLL is expected to run the sequence whatever the register holds. When
    // false, words is not looked at and may stay empty.
    bool runs; // false: only the started test's read
    SeqWords words;
};

// Words of a sequence in which every read returns what was last written.
constexpr SeqWords plain(uint32_t v, uint32_t w2, uint32_t w4, uint32_t w7, uint32_t w9) {
    // Step 7 reads back w4 and step 9 reads back w7, so both appear twice. This holds only if
    // nothing else writes the register between steps 4 and 7; a case that clears bit 28 there
    // while it is set must spell out all seven words.
    return SeqWords{v, w2, w4, w4, w7, w7, w9};
}

// ViForceMinus1Restarts shows the arithmetic: 0xC0001234 loses bit 31 to give 0x40001234, then bit
// 30 to give 0x00001234, and gets them back as 0x40001234 and 0xC0001234. The low bits pass
// through unchanged. The OnlyBit31 and OnlyBit30 cases establish that one of the two bits alone
// does not count as started.
const PllCase PLL_CASES[] = {
    {"ViNotStarted", Pll::VI, 0, 0x00000000, Clock::Divider0, true,
     plain(0x00000000, 0x00000000, 0x00000000, 0x40000000, 0xC0000000)},
    {"ViNotStarted162", Pll::VI, 0, 0x00000000, Clock::Strap162, true,
     plain(0x00000000, 0x00000000, 0x00000000, 0x40000000, 0xC0000000)},
    {"ViStarted", Pll::VI, 0, 0xC0000000, Clock::Divider0, false, {}},
    {"ViStartedOtherBitsSet", Pll::VI, 0, 0xFFFFFFFF, Clock::Divider0, false, {}},
    {"ViOnlyBit31", Pll::VI, 0, 0x80000000, Clock::Divider0, true,
     plain(0x80000000, 0x00000000, 0x00000000, 0x40000000, 0xC0000000)},
    {"ViOnlyBit30", Pll::VI, 0, 0x40000000, Clock::Divider0, true,
     plain(0x40000000, 0x40000000, 0x00000000, 0x40000000, 0xC0000000)},
    {"ViOtherBitsKept", Pll::VI, 0, 0x3FFFFFFF, Clock::Strap162, true,
     plain(0x3FFFFFFF, 0x3FFFFFFF, 0x3FFFFFFF, 0x7FFFFFFF, 0xFFFFFFFF)},
    {"ViForce1Restarts", Pll::VI, 1, 0xC0000000, Clock::Divider0, true,
     plain(0xC0000000, 0x40000000, 0x00000000, 0x40000000, 0xC0000000)},
    {"ViForce0x100Restarts", Pll::VI, 0x100, 0xC0000000, Clock::Divider0, true,
     plain(0xC0000000, 0x40000000, 0x00000000, 0x40000000, 0xC0000000)},
    {"ViForceTopBitRestarts", Pll::VI, INT32_MIN, 0xFFFFFFFF, Clock::Strap162, true,
     plain(0xFFFFFFFF, 0x7FFFFFFF, 0x3FFFFFFF, 0x7FFFFFFF, 0xFFFFFFFF)},
    {"ViForceMinus1Restarts", Pll::VI, -1, 0xC0001234, Clock::Divider0, true,
     plain(0xC0001234, 0x40001234, 0x00001234, 0x40001234, 0xC0001234)},
    {"UsbNotStarted", Pll::USB, 0, 0x00000000, Clock::Divider0, true,
     plain(0x00000000, 0x00000000, 0x00000000, 0x40000000, 0xC0000000)},
    {"UsbStartedIsRestarted", Pll::USB, 0, 0xC0000000, Clock::Divider0, true,
     plain(0xC0000000, 0x40000000, 0x00000000, 0x40000000, 0xC0000000)},
    {"UsbAllOnes162", Pll::USB, 0, 0xFFFFFFFF, Clock::Strap162, true,
     plain(0xFFFFFFFF, 0x7FFFFFFF, 0x3FFFFFFF, 0x7FFFFFFF, 0xFFFFFFFF)},
    {"UsbOnlyBit30", Pll::USB, 0, 0x40000000, Clock::Strap162, true,
     plain(0x40000000, 0x40000000, 0x00000000, 0x40000000, 0xC0000000)},
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// PllCase. Without it a failing case would be printed as raw bytes instead of its name.
void PrintTo(const PllCase &c, std::ostream *os) {
    *os << c.name;
}

class ViUsbPll : public test::BusTest, public ::testing::WithParamInterface<PllCase> {};

TEST_P(ViUsbPll, RunsTheStartSequenceUnlessStarted) {
    const PllCase &c = GetParam();
    const uint32_t addr = c.pll == Pll::VI ? VI_PLL : USB_PLL;
    test::setClock(model, c.clock);
    model.preset(addr, c.initial);

    if (c.pll == Pll::VI)
        fw::init_VI_PLL(c.force);
    else
        fw::init_USB_PLL();

    EventList expected;
    // The started test has a read of its own, separate from the one in step 1, so an unforced VI
    // run that goes ahead reads the same value twice in a row. A forced run skips the test and its
    // read, and USB has neither.
    if (c.pll == Pll::VI && c.force == 0)
        expected << R32(addr, c.initial);
    // For a started PLL nothing more is appended, so a single further access, even a write of the
    // same value, makes the comparison fail. The chip identity passed is 0 because this test never
    // sets one.
    if (c.runs)
        expected << stopEvents(addr, c.words, c.clock, 0)
                 << startEvents(addr, c.words, 50, c.clock, 0);
    EXPECT_TRUE(test::sameEvents(expected.events(), events()));
    EXPECT_EQ(model.value(addr), c.runs ? c.words.write9 : c.initial);
}

INSTANTIATE_TEST_SUITE_P(Cases, ViUsbPll, ::testing::ValuesIn(PLL_CASES),
                         [](const auto &info) { return std::string(info.param.name); });

// Fixture without parameters for the traces that stand alone, used for both the VI and the AI PLL.
class PllSequence : public test::BusTest {};

// The VI sequence written out in full: 2, 10, 50 and 2 us at the 243/128 conversion, each
// wait after the five clock-detection reads.
TEST_F(PllSequence, ViNotStartedWholeTrace) {
    using test::acc;
    using test::wait;
    // No register or clock is set up first: the expected trace relies on the model reading 0
    // everywhere at the start, which corresponds to Clock::Divider0.
    fw::init_VI_PLL(0);
    // The first VI_PLL read is the started test and the second is step 1. Spelling out the waits
    // as well, without stopEvents, startEvents or udelayEvents, means that a mistake in those
    // helpers cannot cancel itself out here.
    EXPECT_TRUE(test::sameEvents(
        {
            acc(R32(VI_PLL, 0)),
            acc(R32(VI_PLL, 0)),
            acc(W32(VI_PLL, 0)),
            acc(R32(CHIP_ID, 0)),
            acc(R32(CLK_STRAP, 0)),
            acc(R32(CLK_STRAP, 0)),
            acc(R32(CLK_DIV0, 0)),
            acc(R32(CLK_DIV1, 0)),
            wait(3),
            acc(W32(VI_PLL, 0)),
            acc(R32(CHIP_ID, 0)),
            acc(R32(CLK_STRAP, 0)),
            acc(R32(CLK_STRAP, 0)),
            acc(R32(CLK_DIV0, 0)),
            acc(R32(CLK_DIV1, 0)),
            wait(18),
            acc(R32(VI_PLL, 0)),
            acc(W32(VI_PLL, 0x40000000)),
            acc(R32(CHIP_ID, 0)),
            acc(R32(CLK_STRAP, 0)),
            acc(R32(CLK_STRAP, 0)),
            acc(R32(CLK_DIV0, 0)),
            acc(R32(CLK_DIV1, 0)),
            wait(93),
            acc(R32(VI_PLL, 0x40000000)),
            acc(W32(VI_PLL, 0xC0000000)),
            acc(R32(CHIP_ID, 0)),
            acc(R32(CLK_STRAP, 0)),
            acc(R32(CLK_STRAP, 0)),
            acc(R32(CLK_DIV0, 0)),
            acc(R32(CLK_DIV1, 0)),
            wait(3),
        },
        events()));
}

// The register changes behind the sequence: step 4 still writes the step 1 value with bits 31
// and 30 cleared, and steps 7 and 9 use what they read then. The started test's value is not
// reused by step 1 either.
struct ScriptCase {
    const char *name;
    Pll pll;
};

// udelay_test.cpp has a different ScriptCase with its own PrintTo. The unnamed namespaces keep the
// two apart when both files are linked into one program.
void PrintTo(const ScriptCase &c, std::ostream *os) {
    *os << c.name;
}

class PllRegisterChanges : public test::BusTest,
                           public ::testing::WithParamInterface<ScriptCase> {};

TEST_P(PllRegisterChanges, StepFourUsesStepOneValueAndLaterStepsReadAfresh) {
    const ScriptCase &c = GetParam();
    const uint32_t addr = c.pll == Pll::VI ? VI_PLL : USB_PLL;
    // Each read returns an unrelated value, so the source of a write shows in its low bits.
    // 0xF2345678 gives 0x72345678 and 0x32345678; 0x0000AAAA with bit 30 gives 0x4000AAAA;
    // 0x00005555 with bit 31 gives 0x80005555. The last word lacks bit 30, which proves that step
    // 9 adds bit 31 only.
    const SeqWords w = {0xF2345678, 0x72345678, 0x32345678, 0x0000AAAA,
                        0x4000AAAA, 0x00005555, 0x80005555};
    // One scripted value per read, in order. VI needs an extra leading 0 for its started test:
    // read1 has bits 31 and 30 set, so if it were consumed there the PLL would count as started
    // and the sequence would not run.
    if (c.pll == Pll::VI)
        model.script(addr, {0x00000000, w.read1, w.read7, w.read9});
    else
        model.script(addr, {w.read1, w.read7, w.read9});

    if (c.pll == Pll::VI)
        fw::init_VI_PLL(0);
    else
        fw::init_USB_PLL();

    EventList expected;
    if (c.pll == Pll::VI)
        expected << R32(addr, 0x00000000);
    expected << stopEvents(addr, w, Clock::Divider0, 0)
             << startEvents(addr, w, 50, Clock::Divider0, 0);
    EXPECT_TRUE(test::sameEvents(expected.events(), events()));
}

INSTANTIATE_TEST_SUITE_P(Plls, PllRegisterChanges,
                         ::testing::Values(ScriptCase{"VI", Pll::VI}, ScriptCase{"USB", Pll::USB}),
                         [](const auto &info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------------------------
// AI PLL

// What init_AI_PLL is given and what the registers hold.
struct AiInput {
    uint32_t mode;  // passed as the 8-bit argument: only the low 8 bits reach init_AI_PLL
    uint32_t force; // likewise
    // The revision is in bits 7..4: 0x1F is revision 1 and 0xF0 is revision 15. The low four bits
    // do not alter the expected settings, but the whole value is what each CHIP_ID read must
    // return, including those inside the waits.
    uint32_t chipId;
    uint32_t pll;  // ACR 0x1D0 as found
    uint32_t ctrl; // ACR 0x180 as found
    uint32_t cfg;  // ACR 0x1CC as found
    Clock clock;
};

// What it does with them; a field left out is false or 0.
struct AiExpected {
    // True exactly when the low 8 bits of force are 0, so 0x100 still tests while 0x101 does not.
    bool tested = false; // the started test reads ACR 0x1D0
    bool runs = false;   // false: the started test ends the operation
    // Bit 7 is cleared in every mode, while bit 8 is cleared in mode 1 and set otherwise. From
    // 0xFFFFFFFF that makes 0xFFFFFE7F in mode 1 and 0xFFFFFF7F in mode 0; the remaining bits are
    // kept.
    uint32_t ctrlWritten = 0;
    SeqWords words = {};
    bool revisionStep = false; // revisions 0 and 1: ACR 0x1CC (and bit 28 outside mode 1)
    bool clearsBit28 = false;
    // In the table this equals words.write4, the last value put into the register before the
    // clear.
    uint32_t bit28Read = 0; // ACR 0x1D0 read afresh for the bit 28 clear
    // The top five bits of the old value survive and the rest is replaced by 0x04640FC0 in mode 1
    // or 0x04B0FFCE otherwise. For example, 0xFFFFFFFF in mode 0 becomes 0xF8000000 | 0x04B0FFCE =
    // 0xFCB0FFCE.
    uint32_t cfgWritten = 0;
};

struct AiCase {
    const char *name;
    AiInput in;
    AiExpected out;
};

// The designated initializers must follow the declaration order of AiInput and AiExpected, so
// reordering those fields stops the table from compiling. Rev0Mode0AllOnes shows why some words
// are written in full: step 4 leaves 0x10000000, the bit 28 clear turns it into 0, and step 7
// therefore reads 0 and writes 0x40000000, not 0x50000000.
const AiCase AI_CASES[] = {
    // Revision 0, mode 0 at bring-up, every register 0.
    {"Rev0Mode0AllZero",
     {.mode = 0,
      .force = 0,
      .chipId = 0x00,
      .pll = 0x00000000,
      .ctrl = 0x00000000,
      .cfg = 0x00000000,
      .clock = Clock::Divider0},
     {.tested = true,
      .runs = true,
      .ctrlWritten = 0x00000100,
      .words = plain(0x00000000, 0x00000000, 0x00000000, 0x40000000, 0xC0000000),
      .revisionStep = true,
      .clearsBit28 = true,
      .bit28Read = 0x00000000,
      .cfgWritten = 0x04B0FFCE}},
    {"Rev0Mode0AllOnes",
     {.mode = 0,
      .force = 1,
      .chipId = 0x00,
      .pll = 0x10000000,
      .ctrl = 0xFFFFFFFF,
      .cfg = 0xFFFFFFFF,
      .clock = Clock::Divider0},
     {.tested = false,
      .runs = true,
      .ctrlWritten = 0xFFFFFF7F,
      .words = {0x10000000, 0x10000000, 0x10000000, 0x00000000, 0x40000000, 0x40000000, 0xC0000000},
      .revisionStep = true,
      .clearsBit28 = true,
      .bit28Read = 0x10000000,
      .cfgWritten = 0xFCB0FFCE}},
    {"Rev0Mode1AllZero",
     {.mode = 1,
      .force = 0,
      .chipId = 0x00,
      .pll = 0x00000000,
      .ctrl = 0x00000000,
      .cfg = 0x00000000,
      .clock = Clock::Strap162},
     {.tested = true,
      .runs = true,
      .ctrlWritten = 0x00000000,
      .words = plain(0x00000000, 0x00000000, 0x00000000, 0x40000000, 0xC0000000),
      .revisionStep = true,
      .cfgWritten = 0x04640FC0}},
    {"Rev0Mode1AllOnesKeepsBit28",
     {.mode = 1,
      .force = 1,
      .chipId = 0x00,
      .pll = 0x10000000,
      .ctrl = 0xFFFFFFFF,
      .cfg = 0xFFFFFFFF,
      .clock = Clock::Divider0},
     {.tested = false,
      .runs = true,
      .ctrlWritten = 0xFFFFFE7F,
      .words = plain(0x10000000, 0x10000000, 0x10000000, 0x50000000, 0xD0000000),
      .revisionStep = true,
      .cfgWritten = 0xFC640FC0}},
    {"Rev1Sub15Mode0",
     {.mode = 0,
      .force = 0,
      .chipId = 0x1F,
      .pll = 0x3FFFFFFF,
      .ctrl = 0x00000000,
      .cfg = 0x00000000,
      .clock = Clock::Strap162},
     {.tested = true,
      .runs = true,
      .ctrlWritten = 0x00000100,
      .words = {0x3FFFFFFF, 0x3FFFFFFF, 0x3FFFFFFF, 0x2FFFFFFF, 0x6FFFFFFF, 0x6FFFFFFF, 0xEFFFFFFF},
      .revisionStep = true,
      .clearsBit28 = true,
      .bit28Read = 0x3FFFFFFF,
      .cfgWritten = 0x04B0FFCE}},
    {"Rev1Mode1",
     {.mode = 1,
      .force = 0,
      .chipId = 0x10,
      .pll = 0x00000000,
      .ctrl = 0xFFFFFFFF,
      .cfg = 0x07FFFFFF,
      .clock = Clock::Divider0},
     {.tested = true,
      .runs = true,
      .ctrlWritten = 0xFFFFFE7F,
      .words = plain(0x00000000, 0x00000000, 0x00000000, 0x40000000, 0xC0000000),
      .revisionStep = true,
      .cfgWritten = 0x04640FC0}},
    {"Rev1Mode0ClearsOnlyBits8And7Of180",
     {.mode = 0,
      .force = 0,
      .chipId = 0x10,
      .pll = 0x00000000,
      .ctrl = 0x00000080,
      .cfg = 0xF8000000,
      .clock = Clock::Divider0},
     {.tested = true,
      .runs = true,
      .ctrlWritten = 0x00000100,
      .words = plain(0x00000000, 0x00000000, 0x00000000, 0x40000000, 0xC0000000),
      .revisionStep = true,
      .clearsBit28 = true,
      .bit28Read = 0x00000000,
      .cfgWritten = 0xFCB0FFCE}},
    // Revisions 2 and above: no ACR 0x1CC access, bit 28 left alone in every mode.
    {"Rev2Mode0KeepsBit28",
     {.mode = 0,
      .force = 1,
      .chipId = 0x20,
      .pll = 0x3FFFFFFF,
      .ctrl = 0xFFFFFFFF,
      .cfg = 0xFFFFFFFF,
      .clock = Clock::Divider0},
     {.tested = false,
      .runs = true,
      .ctrlWritten = 0xFFFFFF7F,
      .words = plain(0x3FFFFFFF, 0x3FFFFFFF, 0x3FFFFFFF, 0x7FFFFFFF, 0xFFFFFFFF)}},
    {"Rev2Mode1",
     {.mode = 1,
      .force = 0,
      .chipId = 0x20,
      .pll = 0x10000000,
      .ctrl = 0x00000000,
      .cfg = 0xFFFFFFFF,
      .clock = Clock::Divider0},
     {.tested = true,
      .runs = true,
      .ctrlWritten = 0x00000000,
      .words = plain(0x10000000, 0x10000000, 0x10000000, 0x50000000, 0xD0000000)}},
    {"Rev15Mode0",
     {.mode = 0,
      .force = 0,
      .chipId = 0xF0,
      .pll = 0x10000000,
      .ctrl = 0x00000000,
      .cfg = 0x00000000,
      .clock = Clock::Strap162},
     {.tested = true,
      .runs = true,
      .ctrlWritten = 0x00000100,
      .words = plain(0x10000000, 0x10000000, 0x10000000, 0x50000000, 0xD0000000)}},
    // The started test.
    {"Rev0Started",
     {.mode = 0,
      .force = 0,
      .chipId = 0x00,
      .pll = 0xC0000000,
      .ctrl = 0x00000000,
      .cfg = 0x00000000,
      .clock = Clock::Divider0},
     {.tested = true, .runs = false}},
    {"Rev2StartedMode1",
     {.mode = 1,
      .force = 0,
      .chipId = 0x20,
      .pll = 0xFFFFFFFF,
      .ctrl = 0x00000000,
      .cfg = 0x00000000,
      .clock = Clock::Divider0},
     {.tested = true, .runs = false}},
    {"Rev0OnlyBit31",
     {.mode = 0,
      .force = 0,
      .chipId = 0x00,
      .pll = 0x80000000,
      .ctrl = 0x00000000,
      .cfg = 0x00000000,
      .clock = Clock::Divider0},
     {.tested = true,
      .runs = true,
      .ctrlWritten = 0x00000100,
      .words = plain(0x80000000, 0x00000000, 0x00000000, 0x40000000, 0xC0000000),
      .revisionStep = true,
      .clearsBit28 = true,
      .bit28Read = 0x00000000,
      .cfgWritten = 0x04B0FFCE}},
    {"Rev0OnlyBit30",
     {.mode = 0,
      .force = 0,
      .chipId = 0x00,
      .pll = 0x40000000,
      .ctrl = 0x00000000,
      .cfg = 0x00000000,
      .clock = Clock::Divider0},
     {.tested = true,
      .runs = true,
      .ctrlWritten = 0x00000100,
      .words = plain(0x40000000, 0x40000000, 0x00000000, 0x40000000, 0xC0000000),
      .revisionStep = true,
      .clearsBit28 = true,
      .bit28Read = 0x00000000,
      .cfgWritten = 0x04B0FFCE}},
    {"Rev0StartedForced",
     {.mode = 0,
      .force = 1,
      .chipId = 0x00,
      .pll = 0xC0000000,
      .ctrl = 0x00000000,
      .cfg = 0x00000000,
      .clock = Clock::Divider0},
     {.tested = false,
      .runs = true,
      .ctrlWritten = 0x00000100,
      .words = plain(0xC0000000, 0x40000000, 0x00000000, 0x40000000, 0xC0000000),
      .revisionStep = true,
      .clearsBit28 = true,
      .bit28Read = 0x00000000,
      .cfgWritten = 0x04B0FFCE}},
    // Argument widths: only the low 8 bits count.
    {"Mode2ActsAsMode0",
     {.mode = 2,
      .force = 0,
      .chipId = 0x00,
      .pll = 0x00000000,
      .ctrl = 0xFFFFFFFF,
      .cfg = 0xFFFFFFFF,
      .clock = Clock::Divider0},
     {.tested = true,
      .runs = true,
      .ctrlWritten = 0xFFFFFF7F,
      .words = plain(0x00000000, 0x00000000, 0x00000000, 0x40000000, 0xC0000000),
      .revisionStep = true,
      .clearsBit28 = true,
      .bit28Read = 0x00000000,
      .cfgWritten = 0xFCB0FFCE}},
    {"Mode0x101Force0x100ActsAs1And0",
     {.mode = 0x101,
      .force = 0x100,
      .chipId = 0x00,
      .pll = 0x00000000,
      .ctrl = 0xFFFFFFFF,
      .cfg = 0xFFFFFFFF,
      .clock = Clock::Divider0},
     {.tested = true,
      .runs = true,
      .ctrlWritten = 0xFFFFFE7F,
      .words = plain(0x00000000, 0x00000000, 0x00000000, 0x40000000, 0xC0000000),
      .revisionStep = true,
      .cfgWritten = 0xFC640FC0}},
    {"Force0x100DoesNotForce",
     {.mode = 0x101,
      .force = 0x100,
      .chipId = 0x00,
      .pll = 0xC0000000,
      .ctrl = 0x00000000,
      .cfg = 0x00000000,
      .clock = Clock::Divider0},
     {.tested = true, .runs = false}},
    {"Mode0x100ActsAsMode0",
     {.mode = 0x100,
      .force = 0x101,
      .chipId = 0x00,
      .pll = 0xC0000000,
      .ctrl = 0x00000000,
      .cfg = 0x00000000,
      .clock = Clock::Divider0},
     {.tested = false,
      .runs = true,
      .ctrlWritten = 0x00000100,
      .words = plain(0xC0000000, 0x40000000, 0x00000000, 0x40000000, 0xC0000000),
      .revisionStep = true,
      .clearsBit28 = true,
      .bit28Read = 0x00000000,
      .cfgWritten = 0x04B0FFCE}},
};

void PrintTo(const AiCase &c, std::ostream *os) {
    *os << c.name;
}

class AiPll : public test::BusTest, public ::testing::WithParamInterface<AiCase> {};

TEST_P(AiPll, ReadsRevisionThenRunsTheSequenceWithItsSettings) {
    const AiInput &in = GetParam().in;
    const AiExpected &out = GetParam().out;
    model.setChipId(in.chipId);
    test::setClock(model, in.clock);
    model.preset(AI_PLL, in.pll);
    model.preset(AI_CTRL, in.ctrl);
    model.preset(AI_CFG, in.cfg);

    // The table keeps wider values so that it can describe the truncation: 0x101 arrives as 1, and
    // 0x100 as 0. The casts make that narrowing explicit at the call.
    const uint8_t mode = static_cast<uint8_t>(in.mode);
    const uint8_t force = static_cast<uint8_t>(in.force);
    fw::init_AI_PLL(mode, force);

    EventList expected;
    // The identity is read before the started test, so this access is expected even when the PLL
    // is already running and nothing else happens.
    expected << R32(CHIP_ID, in.chipId);
    if (out.tested)
        expected << R32(AI_PLL, in.pll);
    if (out.runs) {
        // AI_CTRL is changed before the PLL is touched, and only once the started test has let the
        // operation go on.
        expected << R32(AI_CTRL, in.ctrl) << W32(AI_CTRL, out.ctrlWritten)
                 << stopEvents(AI_PLL, out.words, in.clock, in.chipId);
        // Both revision steps fall after step 4 and before the 10 us wait of step 6, while bits 31
        // and 30 are clear. Bit 28 goes first and AI_CFG second; exchanging these two blocks would
        // break the expected order.
        if (out.clearsBit28)
            expected << R32(AI_PLL, out.bit28Read) << W32(AI_PLL, out.bit28Read & ~0x10000000u);
        if (out.revisionStep)
            expected << R32(AI_CFG, in.cfg) << W32(AI_CFG, out.cfgWritten);
        expected << startEvents(AI_PLL, out.words, 500, in.clock, in.chipId);
    }
    EXPECT_TRUE(test::sameEvents(expected.events(), events()));
    EXPECT_EQ(model.value(AI_PLL), out.runs ? out.words.write9 : in.pll);
    EXPECT_EQ(model.value(AI_CTRL), out.runs ? out.ctrlWritten : in.ctrl);
    // This depends on revisionStep instead of runs, because revisions 2 and above run the sequence
    // yet must leave AI_CFG as it was.
    EXPECT_EQ(model.value(AI_CFG), out.revisionStep ? out.cfgWritten : in.cfg);
}

INSTANTIATE_TEST_SUITE_P(Cases, AiPll, ::testing::ValuesIn(AI_CASES),
                         [](const auto &info) { return std::string(info.param.name); });

// The bring-up call on revision 0 with the PLL not started, written out access by access.
TEST_F(PllSequence, AiBringUpOnRevision0WholeTrace) {
    fw::init_AI_PLL(0, 0);
    EventList expected;
    // The writes of 0 to AI_PLL are, in order, step 2, step 4 and the bit 28 clear. They change
    // nothing in a register that is already 0, but they are accesses and must appear.
    expected << R32(CHIP_ID, 0) << R32(AI_PLL, 0) << R32(AI_CTRL, 0) << W32(AI_CTRL, 0x00000100)
             << R32(AI_PLL, 0) << W32(AI_PLL, 0) << udelayEvents(2, Clock::Divider0)
             << W32(AI_PLL, 0) << R32(AI_PLL, 0) << W32(AI_PLL, 0) << R32(AI_CFG, 0)
             << W32(AI_CFG, 0x04B0FFCE) << udelayEvents(10, Clock::Divider0) << R32(AI_PLL, 0)
             << W32(AI_PLL, 0x40000000) << udelayEvents(500, Clock::Divider0)
             << R32(AI_PLL, 0x40000000) << W32(AI_PLL, 0xC0000000)
             << udelayEvents(2, Clock::Divider0);
    EXPECT_TRUE(test::sameEvents(expected.events(), events()));
}

// Every read of the AI PLL register scripted: the step 1 value is not reused by the bit 28
// clear, nor by steps 7 and 9.
TEST_F(PllSequence, AiRegisterChangesBetweenSteps) {
    // The five reads are, in order, the started test, step 1, the bit 28 clear, step 7 and step 9.
    // The leading 0 lets the sequence run, and the different low digits 1, 2, 4 and 8 mark which
    // read a written word came from.
    model.script(AI_PLL, {0x00000000, 0xD0000001, 0x10000002, 0x00000004, 0x00000008});
    fw::init_AI_PLL(0, 0);
    // 0x10000002, the bit 28 read, has no place in these words and is listed separately below,
    // where clearing the bit leaves 0x00000002. Had that step reused the value from step 4, it
    // would have written 0x00000001 instead.
    const SeqWords w = {0xD0000001, 0x50000001, 0x10000001, 0x00000004,
                        0x40000004, 0x00000008, 0x80000008};
    EventList expected;
    expected << R32(CHIP_ID, 0) << R32(AI_PLL, 0) << R32(AI_CTRL, 0) << W32(AI_CTRL, 0x100)
             << stopEvents(AI_PLL, w, Clock::Divider0, 0) << R32(AI_PLL, 0x10000002)
             << W32(AI_PLL, 0x00000002) << R32(AI_CFG, 0) << W32(AI_CFG, 0x04B0FFCE)
             << startEvents(AI_PLL, w, 500, Clock::Divider0, 0);
    EXPECT_TRUE(test::sameEvents(expected.events(), events()));
}

} // namespace
