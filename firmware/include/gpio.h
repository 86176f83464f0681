// GPIO lines for later code. Bit n of every register is GPIO line n.
#pragma once

#include <stdint.h>

#include "fw_api.h"

FW_BEGIN

void gpioPPCSet(uint32_t mask, uint32_t value);
void gpioPPCSetOutputEnable(uint32_t value);
void gpioEnable(uint32_t value);
void gpioSet(uint32_t mask, uint32_t value);
void gpioSetOutputEnable(uint32_t value);
void gpioSetIOPIntPol(uint32_t bits);
void gpioEnableIOPInt(uint32_t bits);
void gpioSetOwner(uint32_t value);

// Puts the low 8 bits of value on lines 16 to 23.
void outputLed(uint32_t value);
// Hands every line to the IOP, carrying over the levels the PPC drives.
void gpioCompatSwitch(void);

FW_END
