#include "chip/chip.h"

#include "regs/acr.h"
#include "regs/bus.h"

namespace {
// Revision 1.0: bits 15..4 of ACR 0x140 cleared, bit 0 set.
constexpr uint32_t WORKAROUND_CLEAR = 0x0000FFF0;
constexpr uint32_t WORKAROUND_SET = 0x00000001;
} // namespace

FW_BEGIN

void initSWWorkArounds(uint32_t revision, uint32_t subRevision) {
    // Revision 0 needs the register cleared twice in a row.
    if (revision == 0)
        busWrite32(WORKAROUND_REG, 0);
    busWrite32(WORKAROUND_REG, 0);

    if (revision == 1 && subRevision == 0) {
        busUpdate32(acrAddr(ACR_WORKAROUND), WORKAROUND_CLEAR, WORKAROUND_SET);
    }
    BRING_UP_STEP_DONE(FLOW_STEP_WORKAROUNDS);
}

void safe2AccessAHMReg(void) {}

FW_END
