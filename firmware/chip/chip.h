// Chip block, security, work-around and fix settings of the bring-up.
#pragma once

#include <stdint.h>

#include "bring_up_step.h" // the steps end with BRING_UP_STEP_DONE (empty by default)
#include "fw_api.h"

FW_BEGIN

void enableChipBlocks(void);
void initSecuritySettings(void);
void initSWWorkArounds(uint32_t revision, uint32_t subRevision);
void initHWFixes(uint32_t revision, uint32_t subRevision);
void safe2AccessAHMReg(void);

FW_END
