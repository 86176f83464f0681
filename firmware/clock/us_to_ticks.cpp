#include "clock/clock.h"

FW_BEGIN

// ticks = us * clock / 128, as a sum of truncated shifts for each known clock; any other clock
// (0 and 243 among them) takes the 243 MHz row.
uint32_t convertMicrosecondsToTicks(uint32_t us) {
    switch (getSysClk()) {
    case 54:
        return (us >> 2) + (us >> 3) + (us >> 5) + (us >> 6);
    case 81:
        return (us >> 1) + (us >> 3) + (us >> 7);
    case 108:
        return (us >> 1) + (us >> 2) + (us >> 4) + (us >> 5);
    case 162:
        return us + (us >> 2) + (us >> 6);
    default:
        return us + (us >> 1) + (us >> 2) + (us >> 3) + (us >> 6) + (us >> 7);
    }
}

FW_END
