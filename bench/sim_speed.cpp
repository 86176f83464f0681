// Speed of bootsim: wall time and emulated instructions per second of a whole boot run, against
// the same Unicorn engine running a plain two-instruction loop of as many instructions with no
// hook at all (what the engine can do at best). Both include opening and mapping the emulator.
//
//   bench_sim_speed [boot.elf] [runs]

#include <unicorn/unicorn.h>

#include <cstdint>
#include <cstdio>
#include <vector>

#include "bench_support.h"

namespace {

using bench::Clock;
using bench::seconds;

constexpr char TOOL[] = "bench_sim_speed";
constexpr double SPEED_GOAL = 1.0 / 3.0;
constexpr int DEFAULT_RUNS = 15;

constexpr uint32_t LOOP_BASE = 0x00010000;
constexpr uint32_t LOOP_PAGE = 0x1000;
// subs r0, r0, #1 ; bne <the subs> ; then the stop address.
constexpr uint32_t LOOP_CODE[] = {0xE2500001, 0x1AFFFFFD};
constexpr uint32_t LOOP_INSTRUCTIONS = 2;

bool checked(uc_err err, const char *what) {
    if (err != UC_ERR_OK)
        std::fprintf(stderr, "%s: %s: %s\n", TOOL, what, uc_strerror(err));
    return err == UC_ERR_OK;
}

struct LoopTime {
    double whole;   // opening, mapping, running and closing the engine
    double running; // uc_emu_start alone
};

// Runs the loop for about `instructions` instructions; whole is negative when the engine failed.
LoopTime plainLoop(uint64_t instructions) {
    const auto start = Clock::now();
    uc_engine *uc = nullptr;
    if (!checked(uc_open(UC_ARCH_ARM, static_cast<uc_mode>(UC_MODE_ARM | UC_MODE_BIG_ENDIAN), &uc),
                 "open"))
        return {-1, 0};
    bool ok = checked(uc_ctl_set_cpu_model(uc, UC_CPU_ARM_926), "cpu model") &&
              checked(uc_mem_map(uc, LOOP_BASE, LOOP_PAGE, UC_PROT_ALL), "map");
    uint8_t code[sizeof LOOP_CODE];
    for (size_t i = 0; i < sizeof LOOP_CODE / sizeof LOOP_CODE[0]; ++i)
        for (int b = 0; b < 4; ++b)
            code[4 * i + b] = static_cast<uint8_t>(LOOP_CODE[i] >> (24 - 8 * b)); // big-endian
    uint32_t count = static_cast<uint32_t>(instructions / LOOP_INSTRUCTIONS);
    ok = ok && checked(uc_mem_write(uc, LOOP_BASE, code, sizeof code), "write") &&
         checked(uc_reg_write(uc, UC_ARM_REG_R0, &count), "r0");
    const auto run = Clock::now();
    ok = ok && checked(uc_emu_start(uc, LOOP_BASE, LOOP_BASE + sizeof code, 0, 0), "run");
    const double running = seconds(Clock::now() - run);
    uint32_t left = 1;
    ok = ok && checked(uc_reg_read(uc, UC_ARM_REG_R0, &left), "r0");
    uc_close(uc);
    const double whole = seconds(Clock::now() - start);
    if (ok && left != 0) {
        std::fprintf(stderr, "%s: the loop stopped early\n", TOOL);
        ok = false;
    }
    return {ok ? whole : -1, running};
}

} // namespace

int main(int argc, char **argv) {
    const std::optional<bench::Setup> setup = bench::setUp(TOOL, argc, argv, DEFAULT_RUNS);
    if (!setup)
        return 1;
    const int runs = setup->runs;

    // Each round boots first, which gives the loop its number of instructions.
    uint64_t instructions = 0;
    const auto boot = [&] {
        sim::RunResult r;
        if (!bench::boot(TOOL, setup->image, {}, &r))
            return false;
        instructions = r.cycles;
        return true;
    };
    std::vector<double> loopTimes;
    std::vector<double> runTimes;
    const auto loop = [&] {
        const LoopTime l = plainLoop(instructions);
        loopTimes.push_back(l.whole);
        runTimes.push_back(l.running);
        return l.whole >= 0;
    };
    const std::vector<double> t = bench::timeInterleaved(runs, {boot, loop});
    if (t.empty())
        return 1;
    const double simTime = t[0];
    // The rounds after the warm-up.
    loopTimes.erase(loopTimes.begin(), loopTimes.end() - runs);
    runTimes.erase(runTimes.begin(), runTimes.end() - runs);

    const double loopTime = bench::median(loopTimes);
    const double simRate = instructions / simTime;
    const double loopRate = instructions / loopTime;
    const double ratio = simRate / loopRate;
    const double runTime = bench::median(runTimes);
    std::printf(
        "Simulator speed, median of %d rounds of %llu instructions (the default chip's boot), "
        "interleaved\n",
        runs, static_cast<unsigned long long>(instructions));
    std::printf("%-34s %10s %16s\n", "", "wall ms", "instructions/s");
    std::printf("%-34s %10.3f %16.3e\n", "bootsim, reset to hand-off", simTime * 1e3, simRate);
    std::printf("%-34s %10.3f %16.3e\n", "engine, plain loop, no hooks", loopTime * 1e3, loopRate);
    std::printf("%-34s %10.3f %16.3e\n", "engine, the loop's uc_emu_start", runTime * 1e3,
                instructions / runTime);
    std::printf("bootsim runs at %.3f of the engine's hook-free rate (goal >= %.3f: %s)\n", ratio,
                SPEED_GOAL, ratio >= SPEED_GOAL ? "met" : "missed");
    return 0;
}
