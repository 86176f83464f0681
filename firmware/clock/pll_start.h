// The start sequence shared by the AI, VI and USB PLLs, on a PLL register given by its ACR
// offset. Bit 31 is taken down before bit 30 and brought back after it.
#pragma once

#include <stdint.h>

#include "fw_api.h"

FW_BEGIN

// Bits 31 and 30 both set: the PLL runs. One read of the register.
bool isPLLStarted(uint32_t offset);

// Read the register once, clear bit 31, wait 2 us, then clear bits 31 and 30 in the value read
// first (the register is not read again).
void stopPLL(uint32_t offset);

// Wait 10 us; set bit 30 and wait settleUs; set bit 31 and wait 2 us. Each set is a fresh read
// and one write.
void startPLL(uint32_t offset, uint32_t settleUs);

FW_END
