// Boot timing of the image under bootsim: for each chip identity, the simulated cycles from reset
// to the hand-off against the cycles its waits require at least (every udelay call's ticks at
// the clock of the moment, times 128), and the cost of one pass of udelay's polling loop.
//
//   bench_boot_timing [boot.elf]
//
// Exit status 1 when a run does not end as expected (no hand-off, a refused access); the goals
// themselves are printed, not enforced.

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "bench_support.h"
#include "image/memory_map.h"
#include "register_map.h"

namespace {

constexpr double OVERHEAD_GOAL = 1.02;
constexpr uint64_t LOOP_GOAL = 8;
const uint32_t CHIP_IDS[] = {0x00, 0x10, 0x20};

// The two budgets of the polling measurement: the loop's cost is the difference in cycles over
// the difference in timer reads, so the call's own entry and set-up drop out.
constexpr uint64_t SHORT_BUDGET = 100000;
constexpr uint64_t LONG_BUDGET = 200000;
constexpr uint32_t DELAY_US = 100;

struct Poll {
    uint64_t cycles;
    uint64_t timerReads;
    bool ok;
};

// udelay with a timer that never advances runs its loop until the budget ends.
Poll pollUntilBudget(const sim::ElfImage &image, uint32_t timerStart, uint64_t budget) {
    sim::SimConfig config;
    config.timerStuck = true;
    config.chip.timerStart = timerStart;
    config.maxCycles = budget;
    uint64_t reads = 0;
    config.onAccess = [&reads](const chip::Access &a, const std::string &) {
        if (a.addr == chip::TIMER_ADDR)
            ++reads;
    };
    sim::Simulator simulator(image, config);
    sim::RunResult r = simulator.call("udelay", {DELAY_US});
    return {r.cycles, reads, r.verdict.kind == sim::Verdict::Kind::Budget};
}

// Cycles per pass of the loop udelay polls in from this timer start; 0 when it cannot be told.
double cyclesPerPass(const sim::ElfImage &image, uint32_t timerStart) {
    Poll a = pollUntilBudget(image, timerStart, SHORT_BUDGET);
    Poll b = pollUntilBudget(image, timerStart, LONG_BUDGET);
    if (!a.ok || !b.ok || b.timerReads <= a.timerReads)
        return 0;
    return static_cast<double>(b.cycles - a.cycles) /
           static_cast<double>(b.timerReads - a.timerReads);
}

} // namespace

int main(int argc, char **argv) {
    // One run of each: the cycles do not vary.
    const std::optional<bench::Setup> setup = bench::setUp("bench_boot_timing", argc, argv, 1);
    if (!setup)
        return 1;
    const sim::ElfImage &image = setup->image;

    bool ok = true;
    double worst = 0;
    std::printf("Boot timing under bootsim (one instruction is one cycle; the timer ticks every "
                "%u cycles)\n",
                sim::CYCLES_PER_TICK);
    std::printf("%-8s %8s %12s %7s %14s %8s %10s\n", "chip id", "clock", "boot cycles", "udelays",
                "waits need", "ticks", "overhead");
    for (uint32_t id : CHIP_IDS) {
        sim::SimConfig config;
        config.chip.chipId = id;
        sim::Simulator simulator(image, config);
        sim::RunResult r = simulator.boot();
        if (!r.passed()) {
            std::printf("0x%02X     run failed: %s\n", id, r.verdict.text.c_str());
            for (const sim::ModelError &e : r.modelErrors)
                std::printf("         chip model: %s\n", e.text.c_str());
            ok = false;
            continue;
        }
        const uint64_t needed = r.udelayRequiredTicks * sim::CYCLES_PER_TICK;
        const double overhead = needed != 0 ? static_cast<double>(r.cycles) / needed : 0;
        if (overhead > worst)
            worst = overhead;
        std::printf("0x%02X     %4u MHz %12llu %7u %14llu %8llu %10.4f\n", id, r.clockMhz,
                    static_cast<unsigned long long>(r.cycles), r.udelayCalls,
                    static_cast<unsigned long long>(needed),
                    static_cast<unsigned long long>(r.udelayRequiredTicks), overhead);
        std::printf("         %llu cycles outside the waits' needs: %llu inside udelay beyond "
                    "them, %llu outside udelay\n",
                    static_cast<unsigned long long>(r.cycles - needed),
                    static_cast<unsigned long long>(r.udelayCycles - needed),
                    static_cast<unsigned long long>(r.cycles - r.udelayCycles));
    }
    std::printf("boot overhead, worst: %.4f x the cycles the waits require (goal <= %.2f: %s)\n",
                worst, OVERHEAD_GOAL, worst <= OVERHEAD_GOAL ? "met" : "missed");

    const double plain = cyclesPerPass(image, 0);
    const double wrapped = cyclesPerPass(image, 0xFFFFFFFF);
    if (plain == 0 || wrapped == 0) {
        std::printf("udelay polling loop: could not be measured\n");
        return 1;
    }
    std::printf("udelay polling loop: %.2f cycles per pass, %.2f when the target lies past the "
                "timer's wrap and the timer reads with bit 31 set (goal <= %llu instructions: %s; "
                "a tick is %u "
                "cycles)\n",
                plain, wrapped, static_cast<unsigned long long>(LOOP_GOAL),
                plain <= LOOP_GOAL && wrapped <= LOOP_GOAL ? "met" : "missed",
                sim::CYCLES_PER_TICK);
    return ok ? 0 : 1;
}
