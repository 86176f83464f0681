#include "startup/init_chip.h"

#include <stdint.h>

#include "chip/chip.h"
#include "clock/clock.h"
#include "io/io.h"
#include "regrdwr.h"

FW_BEGIN

// Every step runs once, in this order, whatever the chip does. The revision pair is read once
// here and handed on as read; the steps that need the identity for themselves read it again.
void initChip(void) {
    uint32_t revision;
    uint32_t subRevision;
    getChipId(&revision, &subRevision);

    init_AI_PLL(0, 0);
    init_VI_PLL(0);
    init_USB_PLL();
    enableChipBlocks();
    initIOs();
    init_USB_Qorv(revision);
    initGPIO();
    initSecuritySettings();
    initSWWorkArounds(revision, subRevision);
    initHWFixes(revision, subRevision);
}

FW_END
