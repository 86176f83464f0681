#include "clock/clock.h"
#include "clock/pll_start.h"
#include "regs/acr.h"

namespace {
constexpr uint32_t VI_SETTLE_US = 50;
} // namespace

FW_BEGIN

// Any non-zero force (all 32 bits count) restarts a PLL that already runs.
void init_VI_PLL(int32_t force) {
    if (force == 0 && isPLLStarted(ACR_VI_PLL)) {
        BRING_UP_STEP_DONE(FLOW_STEP_VI_PLL);
        return;
    }
    stopPLL(ACR_VI_PLL);
    startPLL(ACR_VI_PLL, VI_SETTLE_US);
    BRING_UP_STEP_DONE(FLOW_STEP_VI_PLL);
}

FW_END
