#include "udelay.h"

#include "clock/clock.h"
#include "regs/acr.h"
#include "regs/bus.h"

namespace {
constexpr uint32_t MIN_TICKS = 2;
constexpr uint32_t TIMER_TOP_BIT = 0x80000000;
} // namespace

FW_BEGIN

void udelay(uint32_t us) {
    uint32_t ticks = convertMicrosecondsToTicks(us);
    if (ticks < MIN_TICKS)
        ticks = MIN_TICKS;

    const uint32_t timer = acrAddr(ACR_TIMER);
    uint32_t start = busRead32(timer);
    uint32_t target = start + ticks;
    if (target > start) {
        while (busRead32(timer) < target) {
        }
    } else {
        // The target wrapped past 0: counts with the top bit set are those before the wrap.
        for (;;) {
            uint32_t now = busRead32(timer);
            if (!(now & TIMER_TOP_BIT) && now >= target)
                break;
        }
    }
}

FW_END
