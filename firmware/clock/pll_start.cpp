#include "clock/pll_start.h"

#include "regrdwr.h"
#include "regs/acr.h"
#include "regs/bus.h"
#include "udelay.h"

namespace {

// The two bits the start sequence drives; both set is the started state.
constexpr uint32_t PLL_BIT31 = 1u << 31;
constexpr uint32_t PLL_BIT30 = 1u << 30;
constexpr uint32_t PLL_STARTED = PLL_BIT31 | PLL_BIT30;

constexpr uint32_t BIT31_DOWN_US = 2;
constexpr uint32_t BITS_DOWN_US = 10;
constexpr uint32_t BIT31_UP_US = 2;

} // namespace

FW_BEGIN

bool isPLLStarted(uint32_t offset) {
    return (readACRReg(offset) & PLL_STARTED) == PLL_STARTED;
}

void stopPLL(uint32_t offset) {
    uint32_t v = readACRReg(offset);
    writeACRReg(offset, v & ~PLL_BIT31);
    udelay(BIT31_DOWN_US);
    // Computed from the first read: the register is not read again.
    writeACRReg(offset, v & ~PLL_STARTED);
}

void startPLL(uint32_t offset, uint32_t settleUs) {
    udelay(BITS_DOWN_US);
    busSetBits32(acrAddr(offset), PLL_BIT30);
    udelay(settleUs);
    busSetBits32(acrAddr(offset), PLL_BIT31);
    udelay(BIT31_UP_US);
}

FW_END
