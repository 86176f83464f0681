#include "chip/chip.h"

#include "regs/acr.h"
#include "regs/bus.h"

namespace {
constexpr uint32_t SECURITY_BIT3 = 1u << 3;
} // namespace

FW_BEGIN

void initSecuritySettings(void) {
    uint32_t v = busRead32(acrAddr(ACR_SECURITY));
    busWrite32(acrAddr(ACR_SECURITY), v | SECURITY_BIT3);
}

FW_END
