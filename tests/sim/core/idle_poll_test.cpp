// The arithmetic of idle polling passes on its own: when a pass repeats the last one, when the
// timer next changes, and how many passes may be counted before that or the budget.
#include <gtest/gtest.h>

#include <map>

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
        // The registers that decide the pass: r0 and r3 here.
        {"a register that decides nothing changed",
         [](sim::PollSnapshot &l, sim::PollSnapshot &n) {
             l.live = n.live = 0x0009;
             n.regs[4] ^= 1;
         },
         true},
        {"a register that decides the pass changed",
         [](sim::PollSnapshot &l, sim::PollSnapshot &n) {
             l.live = n.live = 0x0009;
             n.regs[3] ^= 1;
         },
         false},
        {"the flags decide the pass and changed",
         [](sim::PollSnapshot &l, sim::PollSnapshot &n) {
             l.live = n.live = 0x0009 | sim::POLL_CPSR;
             n.regs[15] ^= 0x80000000;
         },
         false},
        {"the flags decide nothing and changed",
         [](sim::PollSnapshot &l, sim::PollSnapshot &n) {
             l.live = n.live = 0x0009;
             n.regs[15] ^= 0x80000000;
         },
         true},
        {"the last read in the other state",
         [](sim::PollSnapshot &l, sim::PollSnapshot &) { l.thumb = !l.thumb; }, false},
        {"decided by a register the last read did not read",
         [](sim::PollSnapshot &l, sim::PollSnapshot &n) {
             l.live = 0x0001;
             n.live = 0x0009;
         },
         false},
    };
    for (const Case &c : cases) {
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

// ---- what decides a pass, decoded

// Code at fixed addresses, as the core reads it: halfwords for Thumb, words for ARM.
struct Code {
    std::map<uint32_t, uint32_t> insns;
    sim::InstructionFetch fetch() const {
        return [this](uint32_t addr, bool, uint32_t &insn) {
            const auto it = insns.find(addr);
            if (it == insns.end())
                return false;
            insn = it->second;
            return true;
        };
    }
};

// r0..r12, sp and lr by number, then the flags.
constexpr sim::PollRegSet regs(std::initializer_list<int> rs, bool flags = false) {
    sim::PollRegSet s = flags ? sim::POLL_CPSR : 0;
    for (int r : rs)
        s |= 1u << r;
    return s;
}

struct InputsCase {
    const char *name;
    bool thumb; // the state of the pass
    // The instructions of the pass in the order they ran, the reading one last.
    struct Insn {
        uint32_t addr;
        uint32_t code;
    };
    std::vector<Insn> pass;
    uint32_t readPc;
    sim::PollRegSet inputs;
};

void PrintTo(const InputsCase &c, std::ostream *os) {
    *os << c.name;
}

class PassInputs : public ::testing::TestWithParam<InputsCase> {};

TEST_P(PassInputs, AreWhatItReadsBeforeItWritesItOfWhatItWrites) {
    const InputsCase &c = GetParam();
    Code code;
    std::vector<uint32_t> path;
    for (const InputsCase::Insn &i : c.pass) {
        code.insns[i.addr] = i.code;
        path.push_back(i.addr);
    }
    EXPECT_EQ(sim::passInputs(path, c.readPc, c.thumb, code.fetch()), c.inputs);
}

constexpr uint32_t T = 0xFFF00300; // Thumb code
constexpr uint32_t A = 0xFFF00400; // ARM code
const sim::PollRegSet ALL = sim::ALL_POLL_REGS;

INSTANTIATE_TEST_SUITE_P(
    IdlePoll, PassInputs,
    ::testing::Values(
        // ldr r2, [r3]; cmp r0, r2; bhi: it reads the deadline and the timer's address and writes
        // neither: nothing to compare.
        InputsCase{"thumb_wait", true, {{T + 2, 0x4290}, {T + 4, 0xD8FC}, {T, 0x681A}}, T, 0},
        InputsCase{"another_reading_instruction",
                   true,
                   {{T + 2, 0x4290}, {T + 4, 0xD8FC}, {T, 0x681A}},
                   T + 2,
                   ALL},
        InputsCase{"an_instruction_not_in_memory",
                   true,
                   {{T + 2, 0x4290}, {T, 0x681A}, {T + 6, 0}},
                   T + 6,
                   ALL},
        // adds r2, r2, r0; cmp r3, r2; bcc; ldr r3, [r1]: r2 is read before the pass writes it.
        InputsCase{"a_register_carried_over",
                   true,
                   {{T + 2, 0x1812}, {T + 4, 0x4293}, {T + 6, 0xD3FB}, {T, 0x680B}},
                   T,
                   regs({2})},
        // bne; ldr r3, [r1]: the flags the branch reads come from before the pass, which leaves
        // them alone.
        InputsCase{"flags_left_alone", true, {{T + 2, 0xD1FD}, {T, 0x680B}}, T, 0},
        // bne; cmp r3, r2; ldr r3, [r1]: the flags are read, then written.
        InputsCase{"flags_read_then_written",
                   true,
                   {{T + 2, 0xD1FD}, {T + 4, 0x4293}, {T, 0x680B}},
                   T,
                   regs({}, true)},
        InputsCase{"a_store", true, {{T + 2, 0x6001}, {T, 0x680B}}, T, ALL},
        InputsCase{"a_jump_to_a_register", true, {{T + 2, 0x4770}, {T, 0x680B}}, T, ALL},
        InputsCase{"a_push", true, {{T + 2, 0xB500}, {T, 0x680B}}, T, ALL},
        InputsCase{"a_thumb_call", true, {{T + 2, 0xF000}, {T, 0x680B}}, T, ALL},
        // ldr r2, [r3]; cmp r2, r0; bcc in ARM state: nothing to compare.
        InputsCase{
            "arm_wait", false, {{A + 4, 0xE1520000}, {A + 8, 0x3AFFFFFC}, {A, 0xE5932000}}, A, 0},
        // ldr r2, [r3]; subs r1, r1, #1; bne: the count.
        InputsCase{"arm_wait_with_a_count",
                   false,
                   {{A + 4, 0xE2511001}, {A + 8, 0x1AFFFFFC}, {A, 0xE5932000}},
                   A,
                   regs({1})},
        // The same words taken for Thumb code: no wait of that state.
        InputsCase{"arm_wait_in_thumb_state",
                   true,
                   {{A + 4, 0xE1520000}, {A + 8, 0x3AFFFFFC}, {A, 0xE5932000}},
                   A,
                   ALL},
        // ldr r2, [r3], #4: the base it writes back is the one it read.
        InputsCase{"a_base_written_back", false, {{A, 0xE4932004}}, A, regs({3})},
        // movne r4, #1; ldr r2, [r4]: a conditional write leaves the older value in question.
        InputsCase{
            "a_conditional_write", false, {{A + 4, 0x13A04001}, {A, 0xE5942000}}, A, regs({4})},
        InputsCase{"an_arm_call", false, {{A + 4, 0xEBFFFFFE}, {A, 0xE5942000}}, A, ALL},
        InputsCase{"a_status_write", false, {{A + 4, 0xE129F000}, {A, 0xE5942000}}, A, ALL},
        InputsCase{"a_store_reads_the_timer", false, {{A, 0xE5832000}}, A, ALL}),
    [](const ::testing::TestParamInfo<InputsCase> &i) { return std::string(i.param.name); });

} // namespace
