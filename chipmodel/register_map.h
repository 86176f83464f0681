// Every register the firmware may touch, with its width and name, and the blocks they lie in: the
// one register table of the host side. The firmware keeps its own address constants
// (firmware/regs/acr.h), so that the image depends on nothing here; a test holds the two equal.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace chip {

// The registers the host side reads or presets by name.
constexpr uint32_t TIMER_ADDR = 0x0D800010;     // ACR 0x010
constexpr uint32_t GPIO_OUT_ADDR = 0x0D8000E0;  // ACR 0x0E0, the IOP's GPIO output levels
constexpr uint32_t CLK_STRAP_ADDR = 0x0D800190; // ACR 0x190
constexpr uint32_t RESETS_ADDR = 0x0D800194;    // ACR 0x194, the block resets
constexpr uint32_t CLK_DIV0_ADDR = 0x0D8001B0;  // ACR 0x1B0
constexpr uint32_t CLK_DIV1_ADDR = 0x0D8001B4;  // ACR 0x1B4
constexpr uint32_t VI_PLL_ADDR = 0x0D8001C8;    // ACR 0x1C8
constexpr uint32_t AI_PLL_ADDR = 0x0D8001D0;    // ACR 0x1D0
constexpr uint32_t USB_PLL_ADDR = 0x0D8001D8;   // ACR 0x1D8
constexpr uint32_t CHIP_ID_ADDR = 0x0D800214;   // ACR 0x214

struct RegisterInfo {
    uint32_t addr;
    uint8_t width;
    const char *name;
    // The bits that hold a security setting: a run that ends with any of them other than a
    // correct run left them is a security finding (a fault campaign's `security` class).
    uint32_t securityMask = 0;
};

// The whole map, in the order of the table.
const std::vector<RegisterInfo> &registers();

// The register at addr, or nullptr when addr is outside the register map.
const RegisterInfo *findRegister(uint32_t addr);
// Its securityMask, 0 for an address outside the map.
uint32_t securityMask(uint32_t addr);
// Its name as the traces give it, or `outside` when addr is outside the register map.
const char *registerName(uint32_t addr, const char *outside = "outside the register map");
// Its name, or the address as 0xXXXXXXXX when it is outside the register map.
std::string registerNameOrAddress(uint32_t addr);

// Whether addr lies in one of the chip's register blocks (where an emulator maps I/O).
struct RegisterWindow {
    uint32_t base;
    uint32_t size;
};
extern const RegisterWindow REGISTER_WINDOWS[];
extern const unsigned REGISTER_WINDOW_COUNT;

} // namespace chip
