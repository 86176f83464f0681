/*
 * Checks the USB start-up sequence as register writes and waits. init_USBPHY is tested alone
 * first, for the choice of its record by index; init_USB_Qorv is then tested as a whole, with
 * those two PHY writes in the middle. The expected waits come from udelayEvents in the
 * table-driven test, while a last test spells out each access and tick count by hand.
 */
#include "io/io.h"
#include "model_bus.h"
#include "udelay_events.h"

using chip::W32;
using test::Clock;
using test::EventList;
using test::udelayEvents;

namespace {

constexpr uint32_t USB_CTRL_ACR = 0x0D800088;
constexpr uint32_t USB_CTRL = 0x0D0400A4;
constexpr uint32_t PHY_CFG0 = 0x0D0400B0;
constexpr uint32_t PHY_CFG1 = 0x0D0400B4;
constexpr uint32_t USB_FINAL = 0x0D0400CC;
constexpr uint32_t CHIP_ID = 0x0D800214;
constexpr uint32_t CLK_STRAP = 0x0D800190;
constexpr uint32_t CLK_DIV0 = 0x0D8001B0;
constexpr uint32_t CLK_DIV1 = 0x0D8001B4;

// ---------------------------------------------------------------------------------------------
// init_USBPHY: the register words show each record's fields (the bytes of the table itself are
// checked as the image holds them, in the image tests).

static_assert(sizeof(fw::PhyConfig) == 2, "two 8-bit fields");
// Three records of 2 bytes make index 2 the last valid one, which the cases below rely on.
static_assert(sizeof(fw::__phyConfigs) == 6, "three records");

struct PhyCase {
    const char *name;
    uint32_t index;
    uint32_t cfg1;
    uint32_t cfg0;
};

// An index above 2 takes the last record instead of reading past the table. The large values guard
// the comparison: 0x100 would pick record 0 if only the low byte counted, and 0x80000000 or
// 0xFFFFFFFF would pass as negative if it were signed.
const PhyCase PHY_CASES[] = {
    {"Record0", 0, 0x00002214, 0x00020600},
    {"Record1", 1, 0x00002414, 0x00021000},
    {"Record2", 2, 0x07802514, 0x00021500},
    {"Index3TakesRecord2", 3, 0x07802514, 0x00021500},
    {"Index4TakesRecord2", 4, 0x07802514, 0x00021500},
    {"Index15TakesRecord2", 15, 0x07802514, 0x00021500},
    {"Index0x100TakesRecord2", 0x100, 0x07802514, 0x00021500},
    {"Index0x80000000TakesRecord2", 0x80000000, 0x07802514, 0x00021500},
    {"IndexAllOnesTakesRecord2", 0xFFFFFFFF, 0x07802514, 0x00021500},
};

void PrintTo(const PhyCase &c, std::ostream *os) {
    *os << c.name;
}

class InitUsbPhy : public test::BusTest, public ::testing::WithParamInterface<PhyCase> {};

// Both words are written whole, with no read before them, so nothing needs to be preset.
TEST_P(InitUsbPhy, WritesRegister1ThenRegister0) {
    const PhyCase &c = GetParam();
    fw::init_USBPHY(c.index);
    EXPECT_TRUE(test::sameTrace({W32(PHY_CFG1, c.cfg1), W32(PHY_CFG0, c.cfg0)}, model.trace()));
}

INSTANTIATE_TEST_SUITE_P(Cases, InitUsbPhy, ::testing::ValuesIn(PHY_CASES),
                         [](const auto &info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------------------------
// init_USB_Qorv

struct QorvCase {
    const char *name;
    uint32_t revision; // the argument
    uint32_t chipId;   // what ACR 0x214 reads: the clock detection's only use of it
    Clock clock;
    uint32_t cfg1;
    uint32_t cfg0;
    // 0x26 for revisions 0 and 1, 0x23 from 2 on. The first write is 0x26 in either case, so the
    // older revisions write the same word twice.
    uint32_t base; // second write to 0x0D0400A4
};

const QorvCase QORV_CASES[] = {
    {"Rev0", 0, 0x00, Clock::Divider0, 0x00002214, 0x00020600, 0x26},
    {"Rev1", 1, 0x10, Clock::Divider0, 0x00002414, 0x00021000, 0x26},
    {"Rev2", 2, 0x20, Clock::Divider0, 0x07802514, 0x00021500, 0x23},
    {"Rev15", 15, 0xF0, Clock::Divider0, 0x07802514, 0x00021500, 0x23},
    {"Rev0At162", 0, 0x00, Clock::Strap162, 0x00002214, 0x00020600, 0x26},
    {"Rev2At162", 2, 0x20, Clock::Strap162, 0x07802514, 0x00021500, 0x23},
    // The argument decides, not the chip identity register.
    {"ArgumentRev1OnRev2Chip", 1, 0x20, Clock::Divider0, 0x00002414, 0x00021000, 0x26},
    {"ArgumentAllOnes", 0xFFFFFFFF, 0x00, Clock::Divider0, 0x07802514, 0x00021500, 0x23},
};

void PrintTo(const QorvCase &c, std::ostream *os) {
    *os << c.name;
}

class InitUsbQorv : public test::BusTest, public ::testing::WithParamInterface<QorvCase> {};

TEST_P(InitUsbQorv, WalksControlSeriesProgramsPhyThenStepsUsbControl) {
    const QorvCase &c = GetParam();
    model.setChipId(c.chipId);
    test::setClock(model, c.clock);
    fw::init_USB_Qorv(c.revision);

    // The chip ID is passed on because a wait reads that register too, and the expected read must
    // show the value given to the model.
    auto delay = [&](uint32_t us) { return udelayEvents(us, c.clock, c.chipId); };
    EventList expected;
    // Each step after 0xF6 clears one more bit, in the order 1, 2, 7, 4, 5, 6, with a wait after
    // each write. Later, 0x4000 replaces 0x2000 and is not added to it: base 0x23 gives 0x2023,
    // then 0x4023.
    expected << W32(USB_CTRL_ACR, 0xF6) << delay(50) << W32(USB_CTRL_ACR, 0xF4) << delay(1)
             << W32(USB_CTRL_ACR, 0xF0) << delay(1) << W32(USB_CTRL_ACR, 0x70) << delay(1)
             << W32(USB_CTRL_ACR, 0x60) << delay(1) << W32(USB_CTRL_ACR, 0x40) << delay(1)
             << W32(USB_CTRL_ACR, 0x00) << delay(1) << W32(PHY_CFG1, c.cfg1)
             << W32(PHY_CFG0, c.cfg0) << W32(USB_CTRL, 0x26) << W32(USB_CTRL, c.base) << delay(1)
             << W32(USB_CTRL, c.base | 0x2000) << delay(1) << W32(USB_CTRL, c.base | 0x4000)
             << delay(20) << W32(USB_FINAL, 0x111);
    EXPECT_TRUE(test::sameEvents(expected.events(), events()));
}

INSTANTIATE_TEST_SUITE_P(Cases, InitUsbQorv, ::testing::ValuesIn(QORV_CASES),
                         [](const auto &info) { return std::string(info.param.name); });

// Keeps this test apart from the parameterised suite, since TEST_F and TEST_P cannot share a
// fixture class's suite name.
class UsbStartUp : public test::BusTest {};

// Revision 2 written out, with every wait at the 243/128 conversion.
TEST_F(UsbStartUp, Revision2WholeTrace) {
    fw::init_USB_Qorv(2);
    std::vector<chip::Event> expected;
    auto add = [&](const chip::Access &a) { expected.push_back(test::acc(a)); };
    // One wait: five reads to find the clock, with the strap register read twice, then the wait
    // itself in timer ticks. The reads are expected to give 0, as the test sets neither clock nor
    // chip ID; revision 2 comes from the argument alone.
    auto delay = [&](uint32_t ticks) {
        add(chip::R32(CHIP_ID, 0));
        add(chip::R32(CLK_STRAP, 0));
        add(chip::R32(CLK_STRAP, 0));
        add(chip::R32(CLK_DIV0, 0));
        add(chip::R32(CLK_DIV1, 0));
        expected.push_back(test::wait(ticks));
    };
    add(W32(USB_CTRL_ACR, 0xF6));
    // The waits of 50, 1 and 20 in the table-driven test appear here as 93, 2 and 37 ticks.
    delay(93);
    for (uint32_t v : {0xF4u, 0xF0u, 0x70u, 0x60u, 0x40u, 0x00u}) {
        add(W32(USB_CTRL_ACR, v));
        delay(2);
    }
    add(W32(PHY_CFG1, 0x07802514));
    add(W32(PHY_CFG0, 0x00021500));
    add(W32(USB_CTRL, 0x26));
    add(W32(USB_CTRL, 0x23));
    delay(2);
    add(W32(USB_CTRL, 0x2023));
    delay(2);
    add(W32(USB_CTRL, 0x4023));
    delay(37);
    add(W32(USB_FINAL, 0x111));
    EXPECT_TRUE(test::sameEvents(expected, events()));
}

} // namespace
