// Addresses of the chip registers that the firmware touches.
#pragma once

#include <stdint.h>

// ACR, the chip's main register block: 32-bit registers addressed by byte offset.
constexpr uint32_t ACR_BASE = 0x0D800000;

constexpr uint32_t ACR_TIMER = 0x010;        // free-running up-counter, one tick per 128 cycles
constexpr uint32_t ACR_SECURITY = 0x060;     // bit 3 set by the security settings
constexpr uint32_t ACR_USB_CTRL = 0x088;     // USB block start-up series
constexpr uint32_t ACR_GPIO_PPC_OUT = 0x0C0; // PPC output levels
constexpr uint32_t ACR_GPIO_PPC_DIR = 0x0C4; // PPC output enables
constexpr uint32_t ACR_GPIO_ENABLE = 0x0DC;  // GPIO line enables
constexpr uint32_t ACR_GPIO_OUT = 0x0E0;     // IOP output levels
constexpr uint32_t ACR_GPIO_DIR = 0x0E4;     // IOP output enables
constexpr uint32_t ACR_GPIO_INTPOL = 0x0EC;  // IOP interrupt polarity
constexpr uint32_t ACR_GPIO_INTEN = 0x0F4;   // IOP interrupt enables
constexpr uint32_t ACR_GPIO_OWNER = 0x0FC;   // set bit: line owned by the PPC
constexpr uint32_t ACR_WORKAROUND = 0x140;   // revision 1.0 work-around field
constexpr uint32_t ACR_AI_CTRL = 0x180;      // AI PLL settings
constexpr uint32_t ACR_HW_FIXES = 0x18C;     // fix bits 10 and 11
constexpr uint32_t ACR_CLK_STRAP = 0x190;    // bit 1: 162 MHz; bit 0: divider select
constexpr uint32_t ACR_RESETS = 0x194;       // block resets, a set bit enables the block
constexpr uint32_t ACR_CLK_DIV0 = 0x1B0;     // divider in bits 26..18
constexpr uint32_t ACR_CLK_DIV1 = 0x1B4;     // divider in bits 8..0
constexpr uint32_t ACR_VI_PLL = 0x1C8;       // VI PLL
constexpr uint32_t ACR_AI_PLL_CFG = 0x1CC;   // AI PLL fields, revisions 0 and 1
constexpr uint32_t ACR_AI_PLL = 0x1D0;       // AI PLL
constexpr uint32_t ACR_USB_PLL = 0x1D8;      // USB PLL
constexpr uint32_t ACR_PAD_CFG0 = 0x1E0;     // pad configuration
constexpr uint32_t ACR_PAD_CFG1 = 0x1E4;     // pad configuration
constexpr uint32_t ACR_CHIP_ID = 0x214;      // bits 7..4 revision, bits 3..0 sub-revision

constexpr uint32_t acrAddr(uint32_t offset) {
    return ACR_BASE + offset;
}

// Register outside ACR written by the software work-arounds.
constexpr uint32_t WORKAROUND_REG = 0x0D8B0010;

// Memory controller, direct 16-bit registers: register n at MEM_DIRECT_BASE + 2 * n.
constexpr uint32_t MEM_DIRECT_BASE = 0x0D8B4000;
constexpr uint32_t MEM_DDR_INDEX = 0x3A; // direct register taking the DDR register number
constexpr uint32_t MEM_DDR_DATA = 0x3B;  // direct register reaching the selected DDR register
constexpr uint16_t DDR_SEQ_INDEX = 0x163;
constexpr uint16_t DDR_SEQ_DATA = 0x162;

// USB block registers.
constexpr uint32_t USB_CTRL_REG = 0x0D0400A4;
constexpr uint32_t USB_PHY_CFG0_REG = 0x0D0400B0;
constexpr uint32_t USB_PHY_CFG1_REG = 0x0D0400B4;
constexpr uint32_t USB_FINAL_REG = 0x0D0400CC;
