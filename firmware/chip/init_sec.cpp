/*
 * Sets bit 3 of the security register and keeps its other bits.
 */
#include "chip/chip.h"

#include "regs/acr.h"
#include "regs/bus.h"

namespace {
constexpr uint32_t SECURITY_BIT3 = 1u << 3;
} // namespace

FW_BEGIN

void initSecuritySettings(void) {
    busSetBits32(acrAddr(ACR_SECURITY), SECURITY_BIT3);
}

FW_END
