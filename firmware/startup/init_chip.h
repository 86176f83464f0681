// The bring-up sequence, called once from the reset path before the hand-off.
#pragma once

#include "fw_api.h"

FW_BEGIN

void initChip(void);

FW_END
