// What each Thumb instruction reads and surely writes, for the dead registers at a udelay return,
// and how following instructions finds registers dead or live.

#include <gtest/gtest.h>

#include <cstdint>

#include "faults/live_registers.h"

namespace {

namespace faults = sim::faults;
using faults::FLAG_C;
using faults::FLAG_N;
using faults::FLAG_V;
using faults::FLAG_Z;
using faults::FLAGS;
using faults::regBit;

constexpr uint32_t R(unsigned r) {
    return regBit(r);
}
constexpr uint32_t SP = R(13), LR = R(14), PC = R(15);

struct UseCase {
    const char *text;
    uint16_t first, second;
    bool known;
    uint32_t reads, writes;
};

const UseCase USE_CASES[] = {
    {"lsls r1, r4, #2", 0x00A1, 0, true, R(4), R(1) | FLAG_N | FLAG_Z | FLAG_C},
    {"movs r0, r5 (lsls #0 keeps the carry)", 0x0028, 0, true, R(5), R(0) | FLAG_N | FLAG_Z},
    {"lsrs r1, r1, #2", 0x0889, 0, true, R(1), R(1) | FLAG_N | FLAG_Z | FLAG_C},
    {"adds r0, r0, r2", 0x1880, 0, true, R(0) | R(2), R(0) | FLAGS},
    {"adds r4, r4, r3", 0x18E4, 0, true, R(4) | R(3), R(4) | FLAGS},
    {"subs r1, r2, #1", 0x1E51, 0, true, R(2), R(1) | FLAGS},
    {"movs r3, #216", 0x23D8, 0, true, 0, R(3) | FLAG_N | FLAG_Z},
    {"cmp r0, #2", 0x2802, 0, true, R(0), FLAGS},
    {"adds r4, #8", 0x3408, 0, true, R(4), R(4) | FLAGS},
    {"orrs r3, r1", 0x430B, 0, true, R(3) | R(1), R(3) | FLAG_N | FLAG_Z},
    {"lsls r3, r2 (the carry only for an amount not 0)", 0x4093, 0, true, R(3) | R(2),
     R(3) | FLAG_N | FLAG_Z},
    {"adcs r3, r2", 0x4153, 0, true, R(3) | R(2) | FLAG_C, R(3) | FLAGS},
    {"tst r3, r2", 0x4213, 0, true, R(3) | R(2), FLAG_N | FLAG_Z},
    {"negs r3, r2", 0x4253, 0, true, R(2), R(3) | FLAGS},
    {"cmp r0, r2", 0x4290, 0, true, R(0) | R(2), FLAGS},
    {"muls r3, r2 (the carry left unpredictable)", 0x4353, 0, true, R(3) | R(2),
     R(3) | FLAG_N | FLAG_Z},
    {"mvns r3, r2", 0x43D3, 0, true, R(2), R(3) | FLAG_N | FLAG_Z},
    {"add r12, r1", 0x448C, 0, true, R(12) | R(1), R(12)},
    {"cmp r8, r1", 0x4588, 0, true, R(8) | R(1), FLAGS},
    {"mov sp, r1", 0x468D, 0, true, R(1), SP},
    {"mov r8, r8", 0x46C0, 0, true, R(8), R(8)},
    {"bx lr", 0x4770, 0, true, LR, PC},
    {"blx r3", 0x4798, 0, true, R(3), LR | PC},
    {"ldr r2, [pc, #16]", 0x4A04, 0, true, PC, R(2)},
    {"str r1, [r2, r3]", 0x50D1, 0, true, R(1) | R(2) | R(3), 0},
    {"ldrb r1, [r2, r3]", 0x5CD1, 0, true, R(2) | R(3), R(1)},
    {"ldr r2, [r4, #0]", 0x6822, 0, true, R(4), R(2)},
    {"str r3, [r5, #0]", 0x602B, 0, true, R(5) | R(3), 0},
    {"strh r3, [r5, #2]", 0x806B, 0, true, R(5) | R(3), 0},
    {"ldr r0, [sp, #4]", 0x9801, 0, true, SP, R(0)},
    {"str r0, [sp, #4]", 0x9001, 0, true, SP | R(0), 0},
    {"add r0, sp, #4", 0xA801, 0, true, SP, R(0)},
    {"add r0, pc, #4", 0xA001, 0, true, PC, R(0)},
    {"sub sp, #8", 0xB082, 0, true, SP, SP},
    {"push {r4, lr}", 0xB510, 0, true, SP | R(4) | LR, SP},
    {"pop {r4, r5, r6, pc}", 0xBD70, 0, true, SP, SP | R(4) | R(5) | R(6) | PC},
    {"pop {r0}", 0xBC01, 0, true, SP, SP | R(0)},
    {"stmia r1!, {r2, r3}", 0xC10C, 0, true, R(1) | R(2) | R(3), R(1)},
    {"ldmia r1!, {r2, r3}", 0xC90C, 0, true, R(1), R(1) | R(2) | R(3)},
    {"ldmia r1, {r1, r2} (the base loaded, not written back)", 0xC906, 0, true, R(1), R(1) | R(2)},
    {"beq", 0xD0FC, 0, true, FLAG_Z, 0},
    {"bcs", 0xD200, 0, true, FLAG_C, 0},
    {"bmi", 0xD4FC, 0, true, FLAG_N, 0},
    {"bvs", 0xD6FC, 0, true, FLAG_V, 0},
    {"bhi", 0xD8FC, 0, true, FLAG_C | FLAG_Z, 0},
    {"blt", 0xDBFC, 0, true, FLAG_N | FLAG_V, 0},
    {"bgt", 0xDCFC, 0, true, FLAG_N | FLAG_Z | FLAG_V, 0},
    {"b", 0xE7F8, 0, true, 0, 0},
    {"bl, the pair", 0xF000, 0xF941, true, 0, LR | PC},
    {"the prefix of bl alone", 0xF000, 0x2001, true, 0, LR},
    {"the suffix of bl alone", 0xF941, 0, true, LR, LR | PC},
    {"the suffix of blx alone", 0xE804, 0, true, LR, LR | PC},
    {"svc 0xab: not followed", 0xDFAB, 0, false, 0, 0},
    {"an undefined branch condition: not followed", 0xDE00, 0, false, 0, 0},
    {"bkpt: not followed", 0xBE00, 0, false, 0, 0},
};

TEST(ThumbUse, NamesWhatEachInstructionReadsAndSurelyWrites) {
    for (const UseCase &c : USE_CASES) {
        SCOPED_TRACE(c.text);
        const faults::InstructionUse u = faults::thumbUse(c.first, c.second);
        EXPECT_EQ(u.known, c.known);
        EXPECT_EQ(u.reads, c.reads);
        EXPECT_EQ(u.writes, c.writes);
    }
}

// The instructions after a return, one after another, and what of r0..r3 and the flags they
// leave dead.
struct WalkCase {
    const char *name;
    std::vector<std::pair<uint16_t, uint16_t>> code;
    uint32_t dead;
    bool done;
};

const WalkCase WALK_CASES[] = {
    {"written before read, each of them but V, still open",
     {{0x2380, 0}, {0x061B, 0}, {0x6822, 0}, {0x2101, 0}, {0x2000, 0}},
     R(0) | R(1) | R(2) | R(3) | FLAG_N | FLAG_Z | FLAG_C,
     false},
    {"a read first makes one live, an instruction not followed leaves the rest live",
     {{0x00A1, 0}, {0x0028, 0}, {0xDFAB, 0}, {0x2300, 0}},
     R(0) | R(1) | FLAG_N | FLAG_Z | FLAG_C,
     true},
    {"read and written by one instruction: live",
     {{0x1880, 0}, {0x2100, 0}, {0x2200, 0}, {0x2300, 0}},
     R(1) | R(3) | FLAGS,
     true},
    {"a carry kept by lsls #0 read by a branch",
     {{0x0028, 0}, {0xD200, 0}, {0x2100, 0}, {0x2200, 0}, {0x2300, 0}, {0x2000, 0}},
     R(0) | R(1) | R(2) | R(3) | FLAG_N | FLAG_Z,
     false},
};

TEST(Liveness, FindsEachRegisterDeadOnlyWhereItIsWrittenBeforeItIsRead) {
    for (const WalkCase &c : WALK_CASES) {
        SCOPED_TRACE(c.name);
        faults::Liveness live(R(0) | R(1) | R(2) | R(3) | FLAGS);
        for (const auto &insn : c.code)
            if (!live.step(faults::thumbUse(insn.first, insn.second)) || live.done())
                break;
        EXPECT_EQ(live.dead(), c.dead);
        EXPECT_EQ(live.done(), c.done);
    }
}

} // namespace
