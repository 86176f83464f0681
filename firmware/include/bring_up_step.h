// Evidence from inside each bring-up step that it ran to its end.
//
// In the hardened image (BOOT_HARDENED) each of initChip's steps but initSecuritySettings (whose
// setting is read back instead) ends by leaving its own flow constant in bringUpStepMark, and
// initChip advances the flow count by what it finds there after the call. A call that was
// skipped, or a step left before its end, leaves the previous step's constant (or the start
// value) in the mark, and the count misses FLOW_DONE. In the default image the macro is empty
// and the steps are built exactly as without it.
#pragma once

#if defined(BOOT_HARDENED)
#include <stdint.h>

#include "fw_api.h"
#include "guard/flow_values.h"

FW_BEGIN
// The last step to have reached its end, as its FLOW_STEP_* constant.
extern volatile uint32_t bringUpStepMark;
FW_END

#define BRING_UP_STEP_DONE(step) (bringUpStepMark = (step))
#else
#define BRING_UP_STEP_DONE(step) ((void)0)
#endif
