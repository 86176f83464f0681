// Every register the firmware may touch, with its width and name.
#pragma once

#include <cstdint>

namespace chip {

constexpr uint32_t TIMER_ADDR = 0x0D800010;
constexpr uint32_t CHIP_ID_ADDR = 0x0D800214;

struct RegisterInfo {
    uint32_t addr;
    uint8_t width;
    const char *name;
};

// The register at addr, or nullptr when addr is outside the register map.
const RegisterInfo *findRegister(uint32_t addr);

// Whether addr lies in one of the chip's register blocks (where an emulator maps I/O).
struct RegisterWindow {
    uint32_t base;
    uint32_t size;
};
extern const RegisterWindow REGISTER_WINDOWS[];
extern const unsigned REGISTER_WINDOW_COUNT;

} // namespace chip
