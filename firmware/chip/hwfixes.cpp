#include "chip/chip.h"

#include "regs/acr.h"
#include "regs/bus.h"

namespace {
constexpr uint32_t HW_FIX_BIT10 = 1u << 10;
constexpr uint32_t HW_FIX_BIT11 = 1u << 11;
} // namespace

FW_BEGIN

// The same on every chip. The two bits go in by two separate read-modify-writes.
void initHWFixes(uint32_t revision, uint32_t subRevision) {
    (void)revision;
    (void)subRevision;

    busSetBits32(acrAddr(ACR_HW_FIXES), HW_FIX_BIT10);
    busSetBits32(acrAddr(ACR_HW_FIXES), HW_FIX_BIT11);
    BRING_UP_STEP_DONE(FLOW_STEP_HW_FIXES);
}

FW_END
