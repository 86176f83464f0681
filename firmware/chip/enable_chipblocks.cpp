#include "chip/chip.h"

#include "console.h"
#include "di_reset.h"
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
    busClearBits32(acrAddr(ACR_GPIO_OUT), GPIO4_OUT);

    udelay(1);

    busSetBits32(acrAddr(ACR_RESETS), BLOCKS_ENABLE);
    BRING_UP_STEP_DONE(FLOW_STEP_CHIP_BLOCKS);
}

FW_END

// DI block reset: bit 10 of the block reset register, clear while the block is held in reset.
// The changes always write and always print, whatever the bit was.

namespace {
constexpr uint32_t DI_RESET_RELEASE = 1u << 10;
} // namespace

FW_BEGIN

int isDIReset(void) {
    return (busRead32(acrAddr(ACR_RESETS)) & DI_RESET_RELEASE) == 0 ? 1 : 0;
}

void resetDI(void) {
    busClearBits32(acrAddr(ACR_RESETS), DI_RESET_RELEASE);
    printf("asserted DI reset\n");
}

void releaseDIReset(void) {
    busSetBits32(acrAddr(ACR_RESETS), DI_RESET_RELEASE);
    printf("deasserted DI reset\n");
}

FW_END
