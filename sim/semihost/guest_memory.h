// The guest's memory as the semihosting host reaches it: byte copies that fail, rather than
// fault, where the guest's addresses are not mapped memory.
#pragma once

#include <cstdint>

namespace sim {

class GuestMemory {
  public:
    virtual ~GuestMemory() = default;
    // Copies len bytes from guest address addr; false (and nothing copied) unless all of
    // [addr, addr + len) is mapped memory.
    virtual bool read(uint32_t addr, void *dst, uint32_t len) = 0;
    virtual bool write(uint32_t addr, const void *src, uint32_t len) = 0;
};

} // namespace sim
