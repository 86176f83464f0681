#include "chip/chip.h"

#include "regs/acr.h"
#include "regs/bus.h"
#include "udelay.h"

namespace {
constexpr uint32_t GPIO4_OUT = 1u << 4;
// Bits 0..3 and 6..26: every chip block out of reset, the DI block (bit 10) among them.
constexpr uint32_t BLOCKS_ENABLE = 0x07FFFFCF;
} // namespace

FW_BEGIN

void enableChipBlocks(void) {
    uint32_t out = busRead32(acrAddr(ACR_GPIO_OUT));
    busWrite32(acrAddr(ACR_GPIO_OUT), out & ~GPIO4_OUT);

    udelay(1);

    uint32_t resets = busRead32(acrAddr(ACR_RESETS));
    busWrite32(acrAddr(ACR_RESETS), resets | BLOCKS_ENABLE);
}

FW_END
