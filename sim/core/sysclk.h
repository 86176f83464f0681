// The system clock as the chip's registers define it, and the timer ticks a delay must last:
// an account of the chip kept apart from the firmware, to judge the image's waits by.
#pragma once

#include <cstdint>
#include <string>

#include "chip_model.h"

namespace sim {

// The system clock in MHz that the clock registers and the chip revision give: 162 when bit 1
// of ACR 0x190 is set, else 3888 (revisions 0 and 1) or 1944 (revision 2 and above) divided by
// the divider that bit 0 of ACR 0x190 selects (bits 26..18 of ACR 0x1B0, or bits 8..0 of ACR
// 0x1B4); 0 for a divider of 0. Read from the model's register values, not over the bus.
uint32_t systemClockMhz(const chip::ChipModel &model);

// How the clock came about, e.g. "3888 / 24 (ACR 0x1B0)" or "clock strap (ACR 0x190 bit 1)".
std::string describeSystemClock(const chip::ChipModel &model);

// The ticks a wait of us microseconds must last at that clock, never fewer than 2: the sum of
// the shifted terms of the clock's row (54, 81, 108, 162 MHz; any other clock counts as 243).
uint32_t requiredTicks(uint32_t us, uint32_t mhz);

} // namespace sim
