// Chip block, security, work-around and fix settings of the bring-up.
#pragma once

#include <stdint.h>

#include "fw_api.h"

FW_BEGIN

void enableChipBlocks(void);
void initSecuritySettings(void);
void initSWWorkArounds(uint32_t revision, uint32_t subRevision);
void initHWFixes(uint32_t revision, uint32_t subRevision);
void safe2AccessAHMReg(void);

FW_END
