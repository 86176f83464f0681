// The register bus: the only way the firmware reaches the chip.
//
// Four operations, each exactly one bus access of its width at a physical address. In the image
// they are volatile loads and stores; in the host build they forward to the RegisterBus that the
// test or harness running the code has installed. On top of them, the read-modify-writes of a
// 32-bit register: each is one read, then one write, which is made even when it changes nothing.
#pragma once

#include <stdint.h>

#include "fw_api.h"

#if defined(FW_HOST)

namespace fw {

class RegisterBus {
  public:
    virtual ~RegisterBus() = default;
    virtual uint32_t read32(uint32_t addr) = 0;
    virtual void write32(uint32_t addr, uint32_t value) = 0;
    virtual uint16_t read16(uint32_t addr) = 0;
    virtual void write16(uint32_t addr, uint16_t value) = 0;
};

// Installs the bus that the firmware's accesses go to; nullptr uninstalls it. An access with no
// bus installed aborts with a message naming the address.
void installRegisterBus(RegisterBus *bus);
RegisterBus &installedRegisterBus(uint32_t addr);

} // namespace fw

inline uint32_t busRead32(uint32_t addr) {
    return fw::installedRegisterBus(addr).read32(addr);
}
inline void busWrite32(uint32_t addr, uint32_t value) {
    fw::installedRegisterBus(addr).write32(addr, value);
}
inline uint16_t busRead16(uint32_t addr) {
    return fw::installedRegisterBus(addr).read16(addr);
}
inline void busWrite16(uint32_t addr, uint16_t value) {
    fw::installedRegisterBus(addr).write16(addr, value);
}

#else

inline uint32_t busRead32(uint32_t addr) {
    return *reinterpret_cast<volatile uint32_t *>(addr);
}
inline void busWrite32(uint32_t addr, uint32_t value) {
    *reinterpret_cast<volatile uint32_t *>(addr) = value;
}
inline uint16_t busRead16(uint32_t addr) {
    return *reinterpret_cast<volatile uint16_t *>(addr);
}
inline void busWrite16(uint32_t addr, uint16_t value) {
    *reinterpret_cast<volatile uint16_t *>(addr) = value;
}

#endif

// Sets the bits of mask.
inline void busSetBits32(uint32_t addr, uint32_t mask) {
    busWrite32(addr, busRead32(addr) | mask);
}

// Clears the bits of mask.
inline void busClearBits32(uint32_t addr, uint32_t mask) {
    busWrite32(addr, busRead32(addr) & ~mask);
}

// Clears the bits of clear, then sets those of set: a bit in both ends up set.
inline void busUpdate32(uint32_t addr, uint32_t clear, uint32_t set) {
    busWrite32(addr, (busRead32(addr) & ~clear) | set);
}
