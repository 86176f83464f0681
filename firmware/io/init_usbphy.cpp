#include "io/io.h"
#include "regs/acr.h"
#include "regs/bus.h"

namespace {

constexpr uint32_t LAST_RECORD = 2;
constexpr uint32_t FIELD_MASK = 0xF;

constexpr uint32_t CFG1_A_SHIFT = 8;
constexpr uint32_t CFG1_B_SHIFT = 23;
constexpr uint32_t CFG1_FIXED = 0x00002014; // bits 2, 4 and 13

// Bits 15..8 of register 0 hold 5 * a - 4, modulo 256.
constexpr uint32_t CFG0_A_FACTOR = 5;
constexpr uint32_t CFG0_A_OFFSET = 4;
constexpr uint32_t CFG0_BYTE_MASK = 0xFF;
constexpr uint32_t CFG0_SHIFT = 8;
constexpr uint32_t CFG0_FIXED = 0x00020000; // bit 17

} // namespace

FW_BEGIN

// Kept in initialised data, not with the read-only constants; volatile gives the object the
// attributes of .data. The table is never written.
__attribute__((section(".data"))) const volatile PhyConfig __phyConfigs[3] = {
    {0x02, 0x00},
    {0x04, 0x00},
    {0x05, 0x0F},
};

void init_USBPHY(uint32_t index) {
    const volatile PhyConfig &cfg = __phyConfigs[index <= LAST_RECORD ? index : LAST_RECORD];
    uint32_t a = cfg.a & FIELD_MASK;
    uint32_t b = cfg.b & FIELD_MASK;

    busWrite32(USB_PHY_CFG1_REG, (a << CFG1_A_SHIFT) | (b << CFG1_B_SHIFT) | CFG1_FIXED);
    busWrite32(USB_PHY_CFG0_REG,
               (((CFG0_A_FACTOR * a - CFG0_A_OFFSET) & CFG0_BYTE_MASK) << CFG0_SHIFT) | CFG0_FIXED);
}

FW_END
