#include "clock/clock.h"
#include "clock/pll_start.h"
#include "regs/acr.h"

namespace {
constexpr uint32_t USB_SETTLE_US = 50;
} // namespace

FW_BEGIN

// No started test: the USB PLL is always taken down and started again.
void init_USB_PLL(void) {
    stopPLL(ACR_USB_PLL);
    startPLL(ACR_USB_PLL, USB_SETTLE_US);
    BRING_UP_STEP_DONE(FLOW_STEP_USB_PLL);
}

FW_END
