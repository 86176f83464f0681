// Calibrated busy-wait on the chip's free-running timer.
#pragma once

#include <stdint.h>

#include "fw_api.h"

FW_BEGIN

// Waits at least the timer ticks that us microseconds make at the current system clock, and
// never fewer than 2 ticks.
void udelay(uint32_t us);

FW_END
