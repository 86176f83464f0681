// The chip model's register map and the firmware's own address constants describe the same
// registers: each constant is a register of the map at the width the firmware uses it, and each
// register of the map is one of the constants.

#include "register_map.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <set>
#include <string>

#include "regs/acr.h"

namespace {

// One firmware constant: its spelling, the full address it leads to and the width in bits at which
// the firmware uses it.
struct FirmwareRegister {
    const char *constant;
    uint32_t addr;
    uint8_t width;
};

// Turns the constant's name into both the label and the address, so the two cannot drift apart:
// ACR(ACR_TIMER) gives "ACR_TIMER", acrAddr(ACR_TIMER) and 32.
#define ACR(name)                                                                                  \
    FirmwareRegister {                                                                             \
#name, acrAddr(name), 32                                                                   \
    }

// The two DDR constants count 16-bit units from their base, so they are doubled to give byte
// addresses. A register added to the map needs an entry here as well, or
// HoldsNothingButTheFirmwaresRegisters fails.
const FirmwareRegister FIRMWARE_REGISTERS[] = {
    ACR(ACR_TIMER),
    ACR(ACR_SECURITY),
    ACR(ACR_USB_CTRL),
    ACR(ACR_GPIO_PPC_OUT),
    ACR(ACR_GPIO_PPC_DIR),
    ACR(ACR_GPIO_ENABLE),
    ACR(ACR_GPIO_OUT),
    ACR(ACR_GPIO_DIR),
    ACR(ACR_GPIO_INTPOL),
    ACR(ACR_GPIO_INTEN),
    ACR(ACR_GPIO_OWNER),
    ACR(ACR_WORKAROUND),
    ACR(ACR_AI_CTRL),
    ACR(ACR_HW_FIXES),
    ACR(ACR_CLK_STRAP),
    ACR(ACR_RESETS),
    ACR(ACR_CLK_DIV0),
    ACR(ACR_CLK_DIV1),
    ACR(ACR_VI_PLL),
    ACR(ACR_AI_PLL_CFG),
    ACR(ACR_AI_PLL),
    ACR(ACR_USB_PLL),
    ACR(ACR_PAD_CFG0),
    ACR(ACR_PAD_CFG1),
    ACR(ACR_CHIP_ID),
    {"WORKAROUND_REG", WORKAROUND_REG, 32},
    {"MEM_DDR_INDEX", MEM_DIRECT_BASE + 2 * MEM_DDR_INDEX, 16},
    {"MEM_DDR_DATA", MEM_DIRECT_BASE + 2 * MEM_DDR_DATA, 16},
    {"USB_CTRL_REG", USB_CTRL_REG, 32},
    {"USB_PHY_CFG0_REG", USB_PHY_CFG0_REG, 32},
    {"USB_PHY_CFG1_REG", USB_PHY_CFG1_REG, 32},
    {"USB_FINAL_REG", USB_FINAL_REG, 32},
};

#undef ACR

void PrintTo(const FirmwareRegister &r, std::ostream *os) {
    *os << r.constant;
}

class FirmwareConstant : public ::testing::TestWithParam<FirmwareRegister> {};

TEST_P(FirmwareConstant, IsARegisterOfTheMapAtItsWidth) {
    const FirmwareRegister &f = GetParam();
    const chip::RegisterInfo *r = chip::findRegister(f.addr);
    // Has to stop the test, since the lines below dereference r.
    ASSERT_NE(r, nullptr) << f.constant << " is not in the map";
    EXPECT_EQ(r->width, f.width) << r->name;
    // An ACR register's name starts with its offset, the one the firmware's constant holds.
    if (f.addr >= ACR_BASE && f.addr < ACR_BASE + 0x1000) {
        char offset[16];
        // The offset is below 0x1000, so it takes three hex digits, padded with zeros: 0x214 gives
        // "ACR 0x214 ". The closing space stops a longer number with the same start from matching.
        std::snprintf(offset, sizeof offset, "ACR 0x%03X ",
                      static_cast<unsigned>(f.addr - ACR_BASE));
        EXPECT_EQ(std::string(r->name).rfind(offset, 0), 0u) << r->name;
    }
    // Inside a block that an emulator maps as I/O.
    bool inWindow = false;
    for (unsigned i = 0; i < chip::REGISTER_WINDOW_COUNT; ++i) {
        const chip::RegisterWindow &w = chip::REGISTER_WINDOWS[i];
        // The whole register must lie in a single window. Its end may equal the window's end,
        // because both are one past the last byte; a 32-bit register adds 4 to its address.
        inWindow = inWindow || (f.addr >= w.base && f.addr + f.width / 8 <= w.base + w.size);
    }
    EXPECT_TRUE(inWindow) << r->name;
}

INSTANTIATE_TEST_SUITE_P(Constants, FirmwareConstant, ::testing::ValuesIn(FIRMWARE_REGISTERS),
                         [](const auto &info) { return std::string(info.param.constant); });

TEST(RegisterMap, HoldsNothingButTheFirmwaresRegisters) {
    std::set<uint32_t> firmware;
    // Constants that share an address collapse into one entry of the set, so they do not upset the
    // count compared at the end.
    for (const FirmwareRegister &f : FIRMWARE_REGISTERS)
        firmware.insert(f.addr);
    std::set<uint32_t> map;
    for (const chip::RegisterInfo &r : chip::registers()) {
        EXPECT_TRUE(firmware.count(r.addr)) << r.name << " has no firmware constant";
        EXPECT_TRUE(map.insert(r.addr).second) << r.name << " is in the map twice";
    }
    // Each register of the map was found among the firmware's addresses above, so equal sizes mean
    // that the two sets are the same.
    EXPECT_EQ(map.size(), firmware.size());
}

// The table test looks up addresses, not these names. Two names swapped, such as those of the two
// dividers, would pass there and are caught here.
TEST(RegisterMap, NamedAddressesAreTheFirmwaresOnes) {
    EXPECT_EQ(chip::TIMER_ADDR, acrAddr(ACR_TIMER));
    EXPECT_EQ(chip::GPIO_OUT_ADDR, acrAddr(ACR_GPIO_OUT));
    EXPECT_EQ(chip::RESETS_ADDR, acrAddr(ACR_RESETS));
    EXPECT_EQ(chip::USB_PLL_ADDR, acrAddr(ACR_USB_PLL));
    EXPECT_EQ(chip::CLK_STRAP_ADDR, acrAddr(ACR_CLK_STRAP));
    EXPECT_EQ(chip::CLK_DIV0_ADDR, acrAddr(ACR_CLK_DIV0));
    EXPECT_EQ(chip::CLK_DIV1_ADDR, acrAddr(ACR_CLK_DIV1));
    EXPECT_EQ(chip::VI_PLL_ADDR, acrAddr(ACR_VI_PLL));
    EXPECT_EQ(chip::AI_PLL_ADDR, acrAddr(ACR_AI_PLL));
    EXPECT_EQ(chip::CHIP_ID_ADDR, acrAddr(ACR_CHIP_ID));
}

TEST(RegisterMap, FindsOnlyRegisterStarts) {
    for (const chip::RegisterInfo &r : chip::registers()) {
        // Compares pointers, so the lookup must return the map's own entry and not a copy of it.
        EXPECT_EQ(chip::findRegister(r.addr), &r) << r.name;
        // Tries the later bytes of each register: offsets 1 to 3 for 32 bits, offset 1 for 16.
        for (uint32_t inside = 1; inside < r.width / 8u; ++inside)
            EXPECT_EQ(chip::findRegister(r.addr + inside), nullptr) << r.name << " + " << inside;
    }
}

} // namespace
