/*
 * Runs the GPIO functions of fw against a model of the register bus. Each test presets the
 * registers, calls one function and compares what the model recorded with an expected sequence of
 * reads and writes. Tables of cases pair the words found with the words to be written, which shows
 * the bits that are set, cleared or kept. The presets must come before the call, because the
 * functions compute their writes from what they read. initGPIO also waits, so its test compares
 * events, which include the delay, while the other tests compare the bus trace alone.
 */
#include <functional>

#include "gpio.h"
#include "io/io.h"
#include "model_bus.h"
#include "udelay_events.h"

using chip::R32;
using chip::W32;
using test::Clock;
using test::EventList;

namespace {

// The PPC and IOP sides each have an output word and a direction word 4 bytes above it.
// gpioCompatSwitch carries levels from the first output word to the second.
constexpr uint32_t PPC_OUT = 0x0D8000C0;
constexpr uint32_t PPC_DIR = 0x0D8000C4;
constexpr uint32_t ENABLE = 0x0D8000DC;
constexpr uint32_t IOP_OUT = 0x0D8000E0;
constexpr uint32_t IOP_DIR = 0x0D8000E4;
constexpr uint32_t INTPOL = 0x0D8000EC;
constexpr uint32_t INTEN = 0x0D8000F4;
constexpr uint32_t OWNER = 0x0D8000FC;

// ---------------------------------------------------------------------------------------------
// Accessors: one register each, a read-modify-write or a plain write.

// One call of an accessor with the row's arguments.
template <typename... P, typename... A> std::function<void()> call(void (*f)(P...), A... args) {
    // The arguments are captured by copy, so a row can run long after the table was built.
    // Parameters and arguments are separate packs because the literals differ in type: 0x0000000F
    // is an int, 0xFFFFFFFF an unsigned int. A single pack, deduced from both the function and the
    // literals, would conflict; here they convert when f is called.
    return [=] { f(args...); };
}

// Decides whether the expected trace starts with a read. For WriteOnly a read is an error too,
// since the trace then has one access more than expected.
enum class Shape { ReadModifyWrite, WriteOnly };

struct AccessorCase {
    const char *name;
    std::function<void()> call;
    uint32_t addr;
    uint32_t found; // the register as read (or as it stands, for plain writes)
    Shape shape;
    uint32_t written;
};

constexpr Shape RMW = Shape::ReadModifyWrite;
constexpr Shape WRITE_ONLY = Shape::WriteOnly;

// The Set functions write (found & ~mask) | value: with mask 0xFF00 and value 0x1200, 0xFFFFFFFF
// becomes 0xFFFF00FF, then 0xFFFF12FF. The value is not cut to the mask, so mask 0x0F with value
// 0x30 still sets bits 4 and 5. The plain-write rows start from a word other than the one written,
// so the final value shows that the write took place.
const AccessorCase ACCESSOR_CASES[] = {
    {"SetValueBitsOutsideMaskAreSet", call(fw::gpioSet, 0x0000000F, 0x00000030), IOP_OUT,
     0x00000000, RMW, 0x00000030},
    {"SetClearsMaskThenOrsValue", call(fw::gpioSet, 0x0000FF00, 0x00001200), IOP_OUT, 0xFFFFFFFF,
     RMW, 0xFFFF12FF},
    {"SetMaskZeroWritesBack", call(fw::gpioSet, 0, 0), IOP_OUT, 0x12345678, RMW, 0x12345678},
    {"SetFullMask", call(fw::gpioSet, 0xFFFFFFFF, 0x0000A5A5), IOP_OUT, 0xFFFFFFFF, RMW,
     0x0000A5A5},
    {"PPCSetValueBitsOutsideMaskAreSet", call(fw::gpioPPCSet, 0x0000000F, 0x00000030), PPC_OUT,
     0x0000000F, RMW, 0x00000030},
    {"PPCSetMaskZeroWritesBack", call(fw::gpioPPCSet, 0, 0), PPC_OUT, 0x87654321, RMW, 0x87654321},
    {"PPCSetClearsMask", call(fw::gpioPPCSet, 0xF0F0F0F0, 0x00000001), PPC_OUT, 0xFFFFFFFF, RMW,
     0x0F0F0F0F},
    {"EnableIOPIntOrsBits", call(fw::gpioEnableIOPInt, 0x00000001), INTEN, 0x80000000, RMW,
     0x80000001},
    {"EnableIOPIntZeroWritesBack", call(fw::gpioEnableIOPInt, 0), INTEN, 0xA5A5A5A5, RMW,
     0xA5A5A5A5},
    {"EnableIOPIntCannotClear", call(fw::gpioEnableIOPInt, 0x00000010), INTEN, 0xFFFFFFFF, RMW,
     0xFFFFFFFF},
    {"SetIOPIntPolOrsBits", call(fw::gpioSetIOPIntPol, 0x00FF0000), INTPOL, 0x0000FFFF, RMW,
     0x00FFFFFF},
    {"SetIOPIntPolZeroWritesBack", call(fw::gpioSetIOPIntPol, 0), INTPOL, 0x5A5A5A5A, RMW,
     0x5A5A5A5A},
    {"PPCSetOutputEnableWritesOnly", call(fw::gpioPPCSetOutputEnable, 0x12345678), PPC_DIR,
     0xFFFFFFFF, WRITE_ONLY, 0x12345678},
    {"EnableWritesOnly", call(fw::gpioEnable, 0x00000000), ENABLE, 0xFFFFFFFF, WRITE_ONLY,
     0x00000000},
    {"SetOutputEnableWritesOnly", call(fw::gpioSetOutputEnable, 0x00FF1C1E), IOP_DIR, 0x00000000,
     WRITE_ONLY, 0x00FF1C1E},
    {"SetOwnerWritesOnly", call(fw::gpioSetOwner, 0xCAFEF00D), OWNER, 0x00000000, WRITE_ONLY,
     0xCAFEF00D},
};

// GoogleTest finds this overload by the namespace of its argument and shows the row's name in a
// failure message, where it would otherwise dump the struct's bytes.
void PrintTo(const AccessorCase &c, std::ostream *os) {
    *os << c.name;
}

class GpioAccessor : public test::BusTest, public ::testing::WithParamInterface<AccessorCase> {};

TEST_P(GpioAccessor, MakesItsOneReadAndOneWriteOrOneWrite) {
    const AccessorCase &c = GetParam();
    model.preset(c.addr, c.found);
    c.call();
    std::vector<chip::Access> expected;
    if (c.shape == Shape::ReadModifyWrite)
        expected.push_back(R32(c.addr, c.found));
    // Both shapes end in one write. A row with a mask or bits of 0 expects it as well, with the
    // word unchanged.
    expected.push_back(W32(c.addr, c.written));
    EXPECT_TRUE(test::sameTrace(expected, model.trace()));
    EXPECT_EQ(model.value(c.addr), c.written);
}

// The row's name becomes part of the test's name, so names must be unique within a table and made
// of characters GoogleTest accepts there, such as letters and digits.
INSTANTIATE_TEST_SUITE_P(Cases, GpioAccessor, ::testing::ValuesIn(ACCESSOR_CASES),
                         [](const auto &info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------------------------
// initGPIO

struct GpioWords {
    // The order is that of the accesses initGPIO makes. The rows fill the fields by position and
    // all have one type, so a swapped pair would still compile.
    uint32_t owner, iopOut, iopDir, ppcOut, ppcDir, enable, intEn, intPol;
};

struct InitCase {
    const char *name;
    GpioWords found;
    GpioWords written;
    Clock clock;
};

// AllZero shows the bits that are forced to 1, AllOnes those forced to 0. For the owner word these
// are 0x0000C3A0 and 0x00FF000F, so 0x12345678 becomes 0x12005670, then 0x1200D7F0. The bits
// 0xC320 are cleared in the PPC output word before they are set in the PPC direction word.
const InitCase INIT_CASES[] = {
    {"AllZero",
     {0, 0, 0, 0, 0, 0, 0, 0},
     {0x0000C3A0, 0x0000000C, 0x00FF1C1E, 0x00000000, 0x0000C320, 0x00FFFFFF, 0x00000001,
      0x00000001},
     Clock::Divider0},
    {"AllOnes",
     {0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF,
      0xFFFFFFFF},
     {0xFF00FFF0, 0xFF00E3ED, 0xFFFFFFFF, 0xFFFF3CDF, 0xFF00FFFF, 0xFFFFFFFF, 0xFFFFFFFF,
      0xFFFFFFFF},
     Clock::Divider0},
    {"AllZero162",
     {0, 0, 0, 0, 0, 0, 0, 0},
     {0x0000C3A0, 0x0000000C, 0x00FF1C1E, 0x00000000, 0x0000C320, 0x00FFFFFF, 0x00000001,
      0x00000001},
     Clock::Strap162},
    // A different word in every register: each write is computed from its own register's read.
    {"DistinctRegisters",
     {0x12345678, 0x87654321, 0x01000000, 0x0000FFFF, 0x00FF0001, 0x80000000, 0x00000100,
      0x00000002},
     {0x1200D7F0, 0x8700432D, 0x01FF1C1E, 0x00003CDF, 0x0000C321, 0x80FFFFFF, 0x00000101,
      0x00000003},
     Clock::Strap162},
};

void PrintTo(const InitCase &c, std::ostream *os) {
    *os << c.name;
}

class InitGpio : public test::BusTest, public ::testing::WithParamInterface<InitCase> {};

TEST_P(InitGpio, ConfiguresLinesWaitsThenEnablesLine0Interrupt) {
    const InitCase &c = GetParam();
    const GpioWords &f = c.found;
    const GpioWords &w = c.written;
    // The clock setting must be in place before the call: the delay's events depend on it, and the
    // expected list is built from the same setting.
    test::setClock(model, c.clock);
    model.preset(OWNER, f.owner);
    model.preset(IOP_OUT, f.iopOut);
    model.preset(IOP_DIR, f.iopDir);
    model.preset(PPC_OUT, f.ppcOut);
    model.preset(PPC_DIR, f.ppcDir);
    model.preset(ENABLE, f.enable);
    model.preset(INTEN, f.intEn);
    model.preset(INTPOL, f.intPol);

    fw::initGPIO();

    EventList expected;
    expected << R32(OWNER, f.owner) << W32(OWNER, w.owner) << R32(IOP_OUT, f.iopOut)
             << W32(IOP_OUT, w.iopOut) << R32(IOP_DIR, f.iopDir) << W32(IOP_DIR, w.iopDir)
             << R32(PPC_OUT, f.ppcOut) << W32(PPC_OUT, w.ppcOut) << R32(PPC_DIR, f.ppcDir)
             << W32(PPC_DIR, w.ppcDir) << R32(ENABLE, f.enable) << W32(ENABLE, w.enable)
             << test::udelayEvents(2000, c.clock) << R32(INTEN, f.intEn) << W32(INTEN, w.intEn)
             << R32(INTPOL, f.intPol) << W32(INTPOL, w.intPol);
    EXPECT_TRUE(test::sameEvents(expected.events(), events()));
}

INSTANTIATE_TEST_SUITE_P(Cases, InitGpio, ::testing::ValuesIn(INIT_CASES),
                         [](const auto &info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------------------------
// outputLed

struct LedCase {
    const char *name;
    uint32_t value;
    uint32_t found;
    uint32_t written;
};

// The word is (found & 0xFF00FFFF) | ((value & 0xFF) << 16): 0xA5 on all ones gives 0xFF00FFFF,
// then 0xFFA5FFFF. Rows on zeros show the bits set, rows on ones the bits cleared.
const LedCase LED_CASES[] = {
    {"A5OnZero", 0xA5, 0x00000000, 0x00A50000},
    {"A5OnOnes", 0xA5, 0xFFFFFFFF, 0xFFA5FFFF},
    {"Bit8DoesNotCount", 0x1FF, 0x00000000, 0x00FF0000},
    {"Bit8DoesNotCountOnOnes", 0x1FF, 0xFF00FFFF, 0xFFFFFFFF},
    {"ZeroClearsLines16To23", 0x00, 0xFFFFFFFF, 0xFF00FFFF},
    {"HighBitsIgnored", 0xFFFFFF00, 0x12345678, 0x12005678},
    {"Bit0DrivesLine16", 0x01, 0x00000000, 0x00010000},
    {"Bit7DrivesLine23", 0x80, 0x00000000, 0x00800000},
};

void PrintTo(const LedCase &c, std::ostream *os) {
    *os << c.name;
}

class OutputLed : public test::BusTest, public ::testing::WithParamInterface<LedCase> {};

// A single write carries the whole new pattern, so the lines never show a cleared state in
// between.
TEST_P(OutputLed, PutsLowByteOnLines16To23) {
    const LedCase &c = GetParam();
    model.preset(IOP_OUT, c.found);
    fw::outputLed(c.value);
    EXPECT_TRUE(test::sameTrace({R32(IOP_OUT, c.found), W32(IOP_OUT, c.written)}, model.trace()));
}

INSTANTIATE_TEST_SUITE_P(Cases, OutputLed, ::testing::ValuesIn(LED_CASES),
                         [](const auto &info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------------------------
// gpioCompatSwitch

struct CompatCase {
    const char *name;
    uint32_t ppcOut;
    uint32_t iopOut;
    uint32_t iopDir;
    uint32_t owner; // as it stands; never read
    uint32_t iopOutWritten;
    uint32_t iopDirWritten;
};

const CompatCase COMPAT_CASES[] = {
    // Line 0 is carried over too: the PPC word is not masked.
    {"PpcC121", 0x0000C121, 0x00000000, 0x00000000, 0x0000C3A0, 0x0000C121, 0x00FFDF3E},
    {"PpcAllOnes", 0xFFFFFFFF, 0x00000000, 0x00000000, 0xFFFFFFFF, 0xFFFFFFFF, 0x00FFDF3E},
    // Lines 5, 8, 14 and 15 follow the PPC low; line 9 is outside the mask and stays high.
    {"PpcZeroLowersOnlyMaskedLines", 0x00000000, 0xFFFFFFFF, 0xFFFFFFFF, 0x0000C3A0, 0xFFFF3EDF,
     0xFFFFFFFF},
    {"Line9RaisedNotLowered", 0x00000200, 0x00000000, 0x01000000, 0x00000000, 0x00000200,
     0x01FFDF3E},
};

void PrintTo(const CompatCase &c, std::ostream *os) {
    *os << c.name;
}

class GpioCompatSwitch : public test::BusTest, public ::testing::WithParamInterface<CompatCase> {};

// The levels reach IOP_OUT before OWNER is cleared, so the IOP side already holds them when it
// takes the lines over. Widening the outputs comes last.
TEST_P(GpioCompatSwitch, CopiesLevelsThenHandsLinesToIopThenWidensOutputs) {
    const CompatCase &c = GetParam();
    model.preset(PPC_OUT, c.ppcOut);
    model.preset(IOP_OUT, c.iopOut);
    model.preset(IOP_DIR, c.iopDir);
    model.preset(OWNER, c.owner);
    fw::gpioCompatSwitch();
    EXPECT_TRUE(test::sameTrace(
        {
            R32(PPC_OUT, c.ppcOut),
            R32(IOP_OUT, c.iopOut),
            W32(IOP_OUT, c.iopOutWritten),
            W32(OWNER, 0x00000000),
            R32(IOP_DIR, c.iopDir),
            W32(IOP_DIR, c.iopDirWritten),
        },
        model.trace()));
}

INSTANTIATE_TEST_SUITE_P(Cases, GpioCompatSwitch, ::testing::ValuesIn(COMPAT_CASES),
                         [](const auto &info) { return std::string(info.param.name); });

} // namespace
