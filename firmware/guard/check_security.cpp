#include "guard/guard.h"

#include "regs/acr.h"
#include "regs/bus.h"

namespace {
constexpr uint32_t SECURITY_BIT3 = 1u << 3;

// Hides from the compiler that a value is what it computed, so that a second test of it is
// made as written and not folded into the first.
inline uint32_t opaque(uint32_t value) {
    asm volatile("" : "+r"(value));
    return value;
}
} // namespace

FW_BEGIN

// One read of ACR 0x060, tested twice: bit 3 set in the value, then clear in its complement. A
// glitch that skips or flips one of the tests still meets the other.
uint32_t checkSecuritySetting(void) {
    uint32_t security = busRead32(acrAddr(ACR_SECURITY));
    if ((security & SECURITY_BIT3) == 0)
        failClosed();
    if ((~opaque(security) & SECURITY_BIT3) != 0)
        failClosed();
    return SECURITY_HELD;
}

FW_END
