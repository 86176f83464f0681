#include <stdint.h>

#include "chip/chip.h"
#include "clock/clock.h"
#include "guard/guard.h"
#include "io/io.h"
#include "regrdwr.h"
#include "startup/init_chip.h"

FW_BEGIN

// The same steps in the same order, each followed by its advance of the flow count. Then the
// security setting is read back, and enterNextImage hands off only when the count says that all
// eleven steps ran and the read-back held. Nothing returns from here: a return reaches
// _user_start's branch to failClosed.
void initChip(void) {
    FlowCount flow;
    flowStart(flow);

    uint32_t revision;
    uint32_t subRevision;
    getChipId(&revision, &subRevision);
    flowAdvance(flow, FLOW_STEP_CHIP_ID);

    init_AI_PLL(0, 0);
    flowAdvance(flow, FLOW_STEP_AI_PLL);
    init_VI_PLL(0);
    flowAdvance(flow, FLOW_STEP_VI_PLL);
    init_USB_PLL();
    flowAdvance(flow, FLOW_STEP_USB_PLL);
    enableChipBlocks();
    flowAdvance(flow, FLOW_STEP_CHIP_BLOCKS);
    initIOs();
    flowAdvance(flow, FLOW_STEP_IOS);
    init_USB_Qorv(revision);
    flowAdvance(flow, FLOW_STEP_USB_QORV);
    initGPIO();
    flowAdvance(flow, FLOW_STEP_GPIO);
    initSecuritySettings();
    flowAdvance(flow, FLOW_STEP_SECURITY);
    initSWWorkArounds(revision, subRevision);
    flowAdvance(flow, FLOW_STEP_WORKAROUNDS);
    initHWFixes(revision, subRevision);
    flowAdvance(flow, FLOW_STEP_HW_FIXES);

    // After the last step, so that a glitch in any step that writes ACR 0x060 is seen too.
    enterNextImage(flow, checkSecuritySetting());
}

FW_END
