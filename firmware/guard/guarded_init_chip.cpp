#include <stdint.h>

#include "bring_up_step.h"
#include "chip/chip.h"
#include "clock/clock.h"
#include "guard/guard.h"
#include "io/io.h"
#include "regrdwr.h"
#include "startup/init_chip.h"

FW_BEGIN

// What the step just called left in bringUpStepMark at its end. Each step stores its own
// FLOW_STEP_* constant there as its last act, so the count advances by the right constant only
// when the step ran to its end: after a call that was skipped, or a step left part-way, the mark
// still holds the previous step's constant and the count misses FLOW_DONE. The expected constant
// is named here only to keep the call sites readable; the value used is the one read.
static inline uint32_t stepDone(uint32_t expected) {
    (void)expected;
    return bringUpStepMark;
}

// The same steps in the same order, each followed by its advance of the flow count by the
// constant the step left behind at its end. Then the security setting is read back,
// and enterNextImage hands off only when the count says that all eleven steps ran to their
// ends and the read-back held. Nothing returns from here: a return reaches
// _user_start's branch to failClosed.
void initChip(void) {
    FlowCount flow;
    flowStart(flow);

    uint32_t revision;
    uint32_t subRevision;
    getChipId(&revision, &subRevision);
    flowAdvance(flow, stepDone(FLOW_STEP_CHIP_ID));

    init_AI_PLL(0, 0);
    flowAdvance(flow, stepDone(FLOW_STEP_AI_PLL));
    init_VI_PLL(0);
    flowAdvance(flow, stepDone(FLOW_STEP_VI_PLL));
    init_USB_PLL();
    flowAdvance(flow, stepDone(FLOW_STEP_USB_PLL));
    enableChipBlocks();
    flowAdvance(flow, stepDone(FLOW_STEP_CHIP_BLOCKS));
    initIOs();
    flowAdvance(flow, stepDone(FLOW_STEP_IOS));
    init_USB_Qorv(revision);
    flowAdvance(flow, stepDone(FLOW_STEP_USB_QORV));
    initGPIO();
    flowAdvance(flow, stepDone(FLOW_STEP_GPIO));
    initSecuritySettings();
    // Its evidence is the read-back of ACR 0x060 below, so the count takes its constant as is.
    flowAdvance(flow, FLOW_STEP_SECURITY);
    initSWWorkArounds(revision, subRevision);
    flowAdvance(flow, stepDone(FLOW_STEP_WORKAROUNDS));
    initHWFixes(revision, subRevision);
    flowAdvance(flow, stepDone(FLOW_STEP_HW_FIXES));

    // After the last step, so that a glitch in any step that writes ACR 0x060 is seen too.
    enterNextImage(flow, checkSecuritySetting());
}

FW_END
