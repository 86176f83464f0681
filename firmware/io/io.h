// Pads, GPIO and USB steps of the bring-up.
#pragma once

#include <stdint.h>

#include "bring_up_step.h" // the steps end with BRING_UP_STEP_DONE (empty by default)
#include "fw_api.h"

FW_BEGIN

// USB PHY settings for one chip revision group; only bits 3..0 of each field count.
struct PhyConfig {
    uint8_t a; // bits 11..8 of USB PHY configuration register 1; sets register 0 as well
    uint8_t b; // bits 26..23 of USB PHY configuration register 1
};

// Indexed by chip revision 0, 1, and 2 for every later revision. Constant, but kept in
// initialised data.
extern const volatile PhyConfig __phyConfigs[3];

void initIOs(void);
void initGPIO(void);
void init_USB_Qorv(uint32_t revision);
void init_USBPHY(uint32_t index);

FW_END
