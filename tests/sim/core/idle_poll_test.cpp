// The arithmetic of idle polling passes on its own: when a pass repeats the last one, when the
// timer next changes, and how many passes may be counted before that or the budget.
#include <gtest/gtest.h>

#include "core/idle_poll.h"

namespace {

// Baseline for the pair of snapshots under comparison. Its register values all differ, since entry
// i holds i times 0x11, and valid and looping are both set so that a case can clear one of them.
sim::PollSnapshot snapshot() {
    sim::PollSnapshot s;
    s.valid = true;
    s.looping = true;
    s.pc = 0xFFF00330;
    s.value = 7;
    s.cycles = 1000;
    s.accesses = 40;
    s.stores = 3;
    s.traps = 1;
    for (size_t i = 0; i < s.regs.size(); ++i)
        s.regs[i] = static_cast<uint32_t>(i * 0x11);
    return s;
}

// The pass after `last`: three instructions later, one more bus access.
sim::PollSnapshot nextPass() {
    sim::PollSnapshot s = snapshot();
    s.cycles += 3;
    // The polling read itself counts as a bus access, so a repeat needs exactly one more, 40 to
    // 41. The case with another access between makes it 42 and must be refused.
    s.accesses += 1;
    return s;
}

TEST(IdlePoll, APassRepeatsOnlyWhenNothingButTheCyclesMoved) {
    struct Case {
        const char *what;
        void (*change)(sim::PollSnapshot &last, sim::PollSnapshot &now);
        bool repeats;
    };
    // Each case but the first spoils one field of a pair that would otherwise repeat, so a failure
    // points to a single condition.
    const Case cases[] = {
        {"same pass", [](sim::PollSnapshot &, sim::PollSnapshot &) {}, true},
        {"no last read", [](sim::PollSnapshot &l, sim::PollSnapshot &) { l.valid = false; }, false},
        {"last read not in a loop",
         [](sim::PollSnapshot &l, sim::PollSnapshot &) { l.looping = false; }, false},
        {"another instruction", [](sim::PollSnapshot &, sim::PollSnapshot &n) { n.pc += 2; },
         false},
        {"timer moved", [](sim::PollSnapshot &, sim::PollSnapshot &n) { n.value += 1; }, false},
        {"another access between",
         [](sim::PollSnapshot &, sim::PollSnapshot &n) { n.accesses += 1; }, false},
        {"a store between", [](sim::PollSnapshot &, sim::PollSnapshot &n) { n.stores += 1; },
         false},
        {"a trap between", [](sim::PollSnapshot &, sim::PollSnapshot &n) { n.traps += 1; }, false},
        {"a register changed", [](sim::PollSnapshot &, sim::PollSnapshot &n) { n.regs[4] ^= 1; },
         false},
        {"the CPSR changed", [](sim::PollSnapshot &, sim::PollSnapshot &n) { n.regs[15] ^= 0x20; },
         false},
        {"no cycle between",
         [](sim::PollSnapshot &l, sim::PollSnapshot &n) { n.cycles = l.cycles; }, false},
    };
    for (const Case &c : cases) {
        // Both snapshots are rebuilt for each case because the change edits them in place.
        sim::PollSnapshot last = snapshot(), now = nextPass();
        c.change(last, now);
        EXPECT_EQ(sim::repeatsLastPass(last, now), c.repeats) << c.what;
    }
}

TEST(IdlePoll, TheTimerChangesAtTheNextTickOrNeverWhenStuck) {
    struct Case {
        uint64_t cycles;
        bool stuck;
        uint64_t change;
    };
    // With a period of 128 the result is the next multiple strictly above the cycle count: 127
    // gives 128, but 128 already gives 256. A stuck timer has no next tick, so the limit passed
    // in, 50000, comes back instead of 1024.
    for (const Case &c : {Case{0, false, 128}, Case{127, false, 128}, Case{128, false, 256},
                          Case{1000, false, 1024}, Case{1000, true, 50000}}) {
        EXPECT_EQ(sim::nextTimerChange(c.cycles, 128, c.stuck, 50000), c.change)
            << c.cycles << (c.stuck ? " stuck" : "");
    }
}

TEST(IdlePoll, CountsPassesUpToTheChangeAndLeavesOnePassBeforeTheBudget) {
    struct Case {
        const char *what;
        uint64_t cycles, pass, change, max;
        uint64_t passes;
    };
    // The smaller of two bounds wins. Passes must end before the change: from 101, nine passes of
    // 3 would land on 128, so 8 count. One whole pass must also stay within the budget: from 100
    // to 105 only one fits, so none count. The zero rows cover inputs where unsigned subtraction
    // would wrap, as with 128 minus 200, or where a division by the pass length would fail.
    const Case cases[] = {
        // Reads at 103, 106, ... 127 all still see the old value; 130 would not.
        {"up to the tick", 100, 3, 128, 1000000, 9},
        {"a pass that ends on the tick is left to run", 101, 3, 128, 1000000, 8},
        {"already at the change", 128, 3, 128, 1000000, 0},
        {"past the change", 200, 3, 128, 1000000, 0},
        // 30 cycles of budget: ten passes fit, the last of which the emulator runs itself.
        {"up to one pass before the budget", 100, 3, 100000, 130, 9},
        {"budget used up", 130, 3, 100000, 130, 0},
        {"budget for less than two passes", 100, 3, 100000, 105, 0},
        {"no pass length", 100, 0, 128, 1000000, 0},
    };
    for (const Case &c : cases)
        EXPECT_EQ(sim::countablePasses(c.cycles, c.pass, c.change, c.max), c.passes) << c.what;
}

} // namespace
