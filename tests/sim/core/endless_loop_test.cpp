// A loop back in the same state with no store, bus access or trap, counted to the budget at once
// (SimConfig::countEndlessLoops): the run ends as the run that emulates every pass ends, register
// for register. The loop is shiftwait's udelay with its timer address left out
// (tests/sim/programs/shiftwait.S): r3 stays 0 from reset, and each pass reads RAM at 0.

#include <gtest/gtest.h>

#include <cstdint>

#include "core/run.h"
#include "image/memory_map.h"
#include "image/symbols.h"
#include "sim_support.h"

namespace {

constexpr uint32_t TIMER_LOAD = 0xFFF0002E; // udelay's ldr r3, =timer
constexpr uint32_t AFTER_LOAD = 0xFFF00031; // the next instruction, Thumb state
constexpr uint32_t COUNT_LOOP = 0xFFF0000C; // main's first loop: subs r4, #1

// The boot with udelay's first instruction passed over, to the budget.
sim::RunResult endlessLoop(bool count, uint64_t budget) {
    const sim::ElfImage &image = simtest::program("shiftwait");
    sim::SymbolTable symbols(image.symbols);
    sim::SimConfig config;
    config.checkpoints = true;
    config.countEndlessLoops = count;
    config.maxCycles = budget;
    sim::Run run(image, symbols, config);
    run.startBoot();
    // Step to the load, then go on past it.
    while ((run.nextPc() & ~1u) != TIMER_LOAD && run.runUntil(run.cycles() + 1)) {
    }
    EXPECT_EQ(run.nextPc() & ~1u, TIMER_LOAD);
    run.setReg(sim::REG_PC, AFTER_LOAD);
    run.runUntil(sim::Run::NEVER);
    return run.finish();
}

struct Budget {
    const char *name;
    uint64_t cycles;
};

// Budgets past the first progress check (where the look for a loop begins), at each of the loop's
// three instructions.
const Budget BUDGETS[] = {{"a", 70001}, {"b", 70002}, {"c", 70003}, {"d", 3 * 65536 + 7}};

TEST(EndlessLoop, CountedEndsWhereEmulatedEndsRegisterForRegister) {
    for (const Budget &b : BUDGETS) {
        SCOPED_TRACE(b.name);
        const sim::RunResult counted = endlessLoop(true, b.cycles);
        const sim::RunResult emulated = endlessLoop(false, b.cycles);
        EXPECT_EQ(counted.verdict.kind, sim::Verdict::Kind::Budget);
        EXPECT_EQ(counted.verdict.text, emulated.verdict.text);
        EXPECT_EQ(counted.cycles, b.cycles);
        EXPECT_EQ(counted.cycles, emulated.cycles);
        EXPECT_EQ(counted.regs, emulated.regs);
        EXPECT_EQ(counted.busAccesses, emulated.busAccesses);
    }
}

// A budget no emulation of every pass would reach in the test's time: counted, the run ends
// there, in the pass the cycle falls in.
TEST(EndlessLoop, AFarBudgetIsReachedAtOnceInThePassItFallsIn) {
    const uint64_t far = uint64_t{1} << 40;
    const sim::RunResult near = endlessLoop(false, 70001);
    const sim::RunResult counted = endlessLoop(true, far);
    EXPECT_EQ(counted.verdict.kind, sim::Verdict::Kind::Budget);
    EXPECT_EQ(counted.cycles, far);
    // 2^40 - 70001 is 2 modulo the pass of 3: two instructions further than at 70001.
    EXPECT_EQ((far - 70001) % 3, 2u);
    const sim::RunResult twoOn = endlessLoop(false, 70003);
    EXPECT_EQ(counted.regs, twoOn.regs);
    EXPECT_EQ(counted.verdict.text,
              "cycle budget of 1099511627776 cycles used up, spinning in udelay at 0xFFF00034");
    EXPECT_NE(near.regs, twoOn.regs);
}

// A loop with no store, bus access or trap that counts down is no endless loop: its passes
// differ in r4, and it ends where the emulated one ends, at the hand-off.
TEST(EndlessLoop, ALoopThatCountsIsRunToItsEnd) {
    const sim::ElfImage &image = simtest::program("shiftwait");
    sim::SymbolTable symbols(image.symbols);
    sim::RunResult results[2];
    for (bool count : {true, false}) {
        sim::SimConfig config;
        config.checkpoints = true;
        config.countEndlessLoops = count;
        sim::Run run(image, symbols, config);
        run.startBoot();
        while ((run.nextPc() & ~1u) != COUNT_LOOP && run.runUntil(run.cycles() + 1)) {
        }
        EXPECT_EQ(run.nextPc() & ~1u, COUNT_LOOP);
        run.setReg(4, 0x30000); // 4 cycles a pass: past several progress checks
        run.runUntil(sim::Run::NEVER);
        results[count] = run.finish();
    }
    EXPECT_EQ(results[1].verdict.kind, sim::Verdict::Kind::HandOff);
    EXPECT_EQ(results[1].verdict.text, results[0].verdict.text);
    EXPECT_EQ(results[1].cycles, results[0].cycles);
    EXPECT_GT(results[1].cycles, 4u * 0x30000);
    EXPECT_EQ(results[1].regs, results[0].regs);
}

// A loop whose registers come back the same at each pass but which counts in memory: its stores
// make each pass differ, and it runs to its end. The loop is written into on-chip memory past the
// program and goes on to the program's hand-off.
TEST(EndlessLoop, ALoopThatCountsInMemoryIsRunToItsEnd) {
    constexpr uint32_t LOOP = 0xFFF00100;
    const uint16_t code[] = {
        0x6829, // ldr r1, [r5]
        0x3101, // adds r1, #1
        0x6029, // str r1, [r5]
        0x42B1, // cmp r1, r6
        0x4641, // mov r1, r8: r1 the same at each pass, the flags kept
        0xD1F9, // bne LOOP
        0xE78B, // b 0xFFF00026, the hand-off
    };
    uint8_t bytes[sizeof code];
    for (size_t i = 0; i < sizeof code / 2; ++i) {
        bytes[2 * i] = static_cast<uint8_t>(code[i] >> 8);
        bytes[2 * i + 1] = static_cast<uint8_t>(code[i]);
    }
    const sim::ElfImage &image = simtest::program("shiftwait");
    sim::SymbolTable symbols(image.symbols);
    sim::RunResult results[2];
    for (bool count : {true, false}) {
        sim::SimConfig config;
        config.checkpoints = true;
        config.countEndlessLoops = count;
        sim::Run run(image, symbols, config);
        run.startBoot();
        ASSERT_TRUE(run.runUntil(1));
        ASSERT_TRUE(run.writeMemory(LOOP, bytes, sizeof bytes));
        run.setReg(5, 0x1000);  // the counter, in RAM
        run.setReg(6, 0x20000); // passes of 6 cycles: past several progress checks
        run.setReg(8, 0);
        run.setReg(sim::REG_CPSR, run.reg(sim::REG_CPSR) | sim::CPSR_T);
        run.setReg(sim::REG_PC, LOOP | 1);
        run.runUntil(sim::Run::NEVER);
        results[count] = run.finish();
    }
    EXPECT_EQ(results[1].verdict.kind, sim::Verdict::Kind::HandOff);
    EXPECT_EQ(results[1].verdict.text, results[0].verdict.text);
    EXPECT_EQ(results[1].cycles, results[0].cycles);
    EXPECT_GT(results[1].cycles, 6u * 0x20000);
    EXPECT_EQ(results[1].regs, results[0].regs);
}

} // namespace
