#include "regrdwr.h"

#include "regs/acr.h"
#include "regs/bus.h"

namespace {
constexpr uint32_t REVISION_SHIFT = 4;
constexpr uint32_t REVISION_MASK = 0xF;
constexpr uint32_t SUBREVISION_MASK = 0xF;
} // namespace

FW_BEGIN

void getChipId(uint32_t *revision, uint32_t *subRevision) {
    uint32_t id = busRead32(acrAddr(ACR_CHIP_ID));
    *revision = (id >> REVISION_SHIFT) & REVISION_MASK;
    *subRevision = id & SUBREVISION_MASK;
    BRING_UP_STEP_DONE(FLOW_STEP_CHIP_ID);
}

FW_END
