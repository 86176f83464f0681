#include "io/io.h"
#include "regs/acr.h"
#include "regs/bus.h"
#include "udelay.h"

namespace {

// ACR 0x088 is walked down from 0xF6, one bit cleared per step (bits 1, 2, 7, 4, 5, 6), with a
// wait after every write.
struct CtrlStep {
    uint32_t value;
    uint32_t waitUs;
};
constexpr CtrlStep USB_CTRL_SERIES[] = {
    {0xF6, 50}, {0xF4, 1}, {0xF0, 1}, {0x70, 1}, {0x60, 1}, {0x40, 1}, {0x00, 1},
};

// USB control register at 0x0D0400A4.
constexpr uint32_t USB_CTRL_FIRST = 0x26;
constexpr uint32_t USB_CTRL_BASE_EARLY = 0x26; // revisions 0 and 1
constexpr uint32_t USB_CTRL_BASE_LATE = 0x23;  // revisions 2 and above
constexpr uint32_t USB_CTRL_BIT13 = 1u << 13;
constexpr uint32_t USB_CTRL_BIT14 = 1u << 14;
constexpr uint32_t USB_CTRL_STEP_US = 1;
constexpr uint32_t USB_CTRL_LAST_US = 20;

constexpr uint32_t USB_FINAL_VALUE = 0x111;

} // namespace

FW_BEGIN

void init_USB_Qorv(uint32_t revision) {
    for (const CtrlStep &step : USB_CTRL_SERIES) {
        busWrite32(acrAddr(ACR_USB_CTRL), step.value);
        udelay(step.waitUs);
    }

    init_USBPHY(revision);

    // 0x26 first on every revision; on revisions 0 and 1 it is simply written twice.
    busWrite32(USB_CTRL_REG, USB_CTRL_FIRST);
    const uint32_t base = revision > 1 ? USB_CTRL_BASE_LATE : USB_CTRL_BASE_EARLY;
    busWrite32(USB_CTRL_REG, base);
    udelay(USB_CTRL_STEP_US);
    busWrite32(USB_CTRL_REG, base | USB_CTRL_BIT13);
    udelay(USB_CTRL_STEP_US);
    // Bit 13 goes down again as bit 14 goes up.
    busWrite32(USB_CTRL_REG, base | USB_CTRL_BIT14);
    udelay(USB_CTRL_LAST_US);

    busWrite32(USB_FINAL_REG, USB_FINAL_VALUE);
    BRING_UP_STEP_DONE(FLOW_STEP_USB_QORV);
}

FW_END
