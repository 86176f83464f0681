#include "clock/clock.h"
#include "clock/pll_start.h"
#include "regrdwr.h"
#include "regs/acr.h"
#include "regs/bus.h"

namespace {

constexpr uint32_t AI_SETTLE_US = 500;
constexpr uint8_t AI_MODE_1 = 1;

// ACR 0x180: mode 1 clears bit 8, any other mode sets it; bit 7 is always cleared.
constexpr uint32_t AI_CTRL_BIT8 = 1u << 8;
constexpr uint32_t AI_CTRL_BIT7 = 1u << 7;

// AI PLL register bit cleared on revisions 0 and 1 outside mode 1.
constexpr uint32_t AI_PLL_BIT28 = 1u << 28;

// ACR 0x1CC, revisions 0 and 1: three fields below bits 31..27, which are kept.
constexpr uint32_t AI_CFG_FIELDS = 0x07FFFFFF;
constexpr uint32_t AI_CFG_HIGH_SHIFT = 18; // bits 26..18
constexpr uint32_t AI_CFG_MID_SHIFT = 6;   // bits 17..6
constexpr uint32_t AI_CFG_LOW_SHIFT = 0;   // bits 5..0

constexpr uint32_t aiCfgFields(uint32_t high, uint32_t mid, uint32_t low) {
    return (high << AI_CFG_HIGH_SHIFT) | (mid << AI_CFG_MID_SHIFT) | (low << AI_CFG_LOW_SHIFT);
}
constexpr uint32_t AI_CFG_MODE_1 = aiCfgFields(281, 63, 0);
constexpr uint32_t AI_CFG_OTHER = aiCfgFields(300, 1023, 14);
static_assert(AI_CFG_MODE_1 == 0x04640FC0, "ACR 0x1CC mode 1 fields");
static_assert(AI_CFG_OTHER == 0x04B0FFCE, "ACR 0x1CC fields of the other modes");

void writeAICfg(uint32_t fields) {
    busUpdate32(acrAddr(ACR_AI_PLL_CFG), AI_CFG_FIELDS, fields);
}

} // namespace

FW_BEGIN

void init_AI_PLL(uint8_t mode, uint8_t force) {
    uint32_t revision;
    uint32_t subRevision;
    getChipId(&revision, &subRevision);

    if (force == 0 && isPLLStarted(ACR_AI_PLL)) {
        BRING_UP_STEP_DONE(FLOW_STEP_AI_PLL);
        return;
    }

    busUpdate32(acrAddr(ACR_AI_CTRL), AI_CTRL_BIT8 | AI_CTRL_BIT7,
                mode == AI_MODE_1 ? 0 : AI_CTRL_BIT8);

    stopPLL(ACR_AI_PLL);

    // Revisions 0 and 1 only, while both start bits are down.
    if (revision <= 1) {
        if (mode == AI_MODE_1) {
            writeAICfg(AI_CFG_MODE_1);
        } else {
            busClearBits32(acrAddr(ACR_AI_PLL), AI_PLL_BIT28);
            writeAICfg(AI_CFG_OTHER);
        }
    }

    startPLL(ACR_AI_PLL, AI_SETTLE_US);
    BRING_UP_STEP_DONE(FLOW_STEP_AI_PLL);
}

FW_END
