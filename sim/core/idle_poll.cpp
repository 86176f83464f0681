#include "core/idle_poll.h"

namespace sim {

bool repeatsLastPass(const PollSnapshot &last, const PollSnapshot &now) {
    return last.valid && now.looping && last.looping && last.pc == now.pc &&
           last.value == now.value && now.accesses == last.accesses + 1 &&
           now.stores == last.stores && now.traps == last.traps && now.regs == last.regs &&
           now.cycles > last.cycles;
}

uint64_t nextTimerChange(uint64_t cycles, uint32_t cyclesPerTick, bool timerStuck,
                         uint64_t maxCycles) {
    if (timerStuck)
        return maxCycles;
    return (cycles / cyclesPerTick + 1) * cyclesPerTick;
}

uint64_t countablePasses(uint64_t cycles, uint64_t pass, uint64_t change, uint64_t maxCycles) {
    if (pass == 0)
        return 0;
    uint64_t passes = change > cycles ? (change - 1 - cycles) / pass : 0;
    uint64_t budget = maxCycles > cycles ? (maxCycles - cycles) / pass : 0;
    budget = budget > 0 ? budget - 1 : 0;
    return passes < budget ? passes : budget;
}

} // namespace sim
