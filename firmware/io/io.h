// Pads, GPIO and USB steps of the bring-up.
#pragma once

#include <stdint.h>

#include "fw_api.h"

FW_BEGIN

void initIOs(void);
void initGPIO(void);
void init_USB_Qorv(uint32_t revision);
void init_USBPHY(uint32_t index);

FW_END
