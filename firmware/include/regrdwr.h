// Register access for later code: the ACR block by byte offset, the memory controller's DDR and
// Seq registers through their index and data registers, and the chip identity.
#pragma once

#include <stdint.h>

#include "bring_up_step.h" // the steps end with BRING_UP_STEP_DONE (empty by default)
#include "fw_api.h"

FW_BEGIN

uint32_t readACRReg(uint32_t offset);
void writeACRReg(uint32_t offset, uint32_t value);

void writeDDRMemReg(uint16_t reg, uint16_t value);
uint16_t readDDRMemReg(uint16_t reg);
void writeSeqMemReg(uint16_t reg, uint16_t value);
uint16_t readSeqMemReg(uint16_t reg);

// Chip revision (identity bits 7..4) and sub-revision (bits 3..0), from one read.
void getChipId(uint32_t *revision, uint32_t *subRevision);

FW_END
