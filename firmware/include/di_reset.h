// Reset of the DI block (bit 10 of the block reset register).
#pragma once

#include "fw_api.h"

FW_BEGIN

// 1 while the DI block is held in reset, else 0.
int isDIReset(void);
void resetDI(void);
void releaseDIReset(void);

FW_END
