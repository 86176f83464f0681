#include "bring_up_step.h"

FW_BEGIN

// Starts at a value that is no step's constant, so that a first step skipped is seen as well.
volatile uint32_t bringUpStepMark = FLOW_MARK_NONE;

FW_END
