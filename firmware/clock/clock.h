// Clock detection, tick conversion and the PLL start-up sequences.
#pragma once

#include <stdint.h>

#include "bring_up_step.h" // the steps end with BRING_UP_STEP_DONE (empty by default)
#include "fw_api.h"

FW_BEGIN

// System clock in MHz as the clock registers and the chip revision say; 0 for a divider of 0.
uint32_t getSysClk(void);
uint32_t convertMicrosecondsToTicks(uint32_t us);

void init_AI_PLL(uint8_t mode, uint8_t force);
void init_VI_PLL(int32_t force);
void init_USB_PLL(void);

FW_END
