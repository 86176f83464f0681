#include "faults/live_registers.h"

namespace sim::faults {

namespace {

constexpr uint32_t SP = regBit(13), LR = regBit(14), PC = regBit(15);

uint32_t low(uint16_t h, unsigned shift) {
    return regBit((h >> shift) & 7u);
}

// The flags a condition reads (0xE: always; 0xF: none).
uint32_t conditionFlags(unsigned cond) {
    switch (cond >> 1) {
    case 0: // eq, ne
        return FLAG_Z;
    case 1: // cs, cc
        return FLAG_C;
    case 2: // mi, pl
        return FLAG_N;
    case 3: // vs, vc
        return FLAG_V;
    case 4: // hi, ls
        return FLAG_C | FLAG_Z;
    case 5: // ge, lt
        return FLAG_N | FLAG_V;
    case 6: // gt, le
        return FLAG_N | FLAG_Z | FLAG_V;
    default:
        return 0;
    }
}

InstructionUse use(uint32_t reads, uint32_t writes) {
    return InstructionUse{true, reads, writes};
}

bool isSuffix(uint16_t h) {
    return (h & 0xF800) == 0xF800 || (h & 0xF800) == 0xE800;
}

// Format 4: the ALU operations on low registers.
InstructionUse aluUse(uint16_t h) {
    const uint32_t d = low(h, 0), s = low(h, 3);
    switch ((h >> 6) & 0xF) {
    case 0x0: // and
    case 0x1: // eor
    case 0xC: // orr
    case 0xE: // bic
        return use(d | s, d | FLAG_N | FLAG_Z);
    case 0x2: // lsl
    case 0x3: // lsr
    case 0x4: // asr
    case 0x7: // ror: the carry only where the amount is not 0
        return use(d | s, d | FLAG_N | FLAG_Z);
    case 0x5: // adc
    case 0x6: // sbc
        return use(d | s | FLAG_C, d | FLAGS);
    case 0x8: // tst
        return use(d | s, FLAG_N | FLAG_Z);
    case 0x9: // neg
        return use(s, d | FLAGS);
    case 0xA: // cmp
    case 0xB: // cmn
        return use(d | s, FLAGS);
    case 0xD: // mul: the carry is left unpredictable
        return use(d | s, d | FLAG_N | FLAG_Z);
    default: // mvn
        return use(s, d | FLAG_N | FLAG_Z);
    }
}

} // namespace

InstructionUse thumbUse(uint16_t h, uint16_t next) {
    switch (h >> 13) {
    case 0: {
        if ((h & 0x1800) == 0x1800) { // add, sub with a register or a 3-bit value
            const uint32_t n = (h & 0x0400) ? 0 : low(h, 6);
            return use(low(h, 3) | n, low(h, 0) | FLAGS);
        }
        // lsl, lsr, asr by a 5-bit amount; lsl #0 leaves the carry
        const bool keepsCarry = (h & 0x1800) == 0 && ((h >> 6) & 0x1F) == 0;
        return use(low(h, 3), low(h, 0) | FLAG_N | FLAG_Z | (keepsCarry ? 0 : FLAG_C));
    }
    case 1: { // mov, cmp, add, sub with an 8-bit value
        const uint32_t d = low(h, 8);
        switch ((h >> 11) & 3) {
        case 0:
            return use(0, d | FLAG_N | FLAG_Z);
        case 1:
            return use(d, FLAGS);
        default:
            return use(d, d | FLAGS);
        }
    }
    case 2:
        if ((h & 0xFC00) == 0x4000)
            return aluUse(h);
        if ((h & 0xFC00) == 0x4400) { // high registers: add, cmp, mov, bx/blx
            const uint32_t d = regBit((h & 7u) | ((h >> 4) & 8u)), m = regBit((h >> 3) & 0xFu);
            switch ((h >> 8) & 3) {
            case 0:
                return use(d | m, d);
            case 1:
                return use(d | m, FLAGS);
            case 2:
                return use(m, d);
            default:
                return use(m, (h & 0x80) ? LR | PC : PC);
            }
        }
        if ((h & 0xF800) == 0x4800) // ldr from a pc-relative address
            return use(PC, low(h, 8));
        // loads and stores with a register offset
        if (((h >> 9) & 7) < 3) // str, strh, strb
            return use(low(h, 0) | low(h, 3) | low(h, 6), 0);
        return use(low(h, 3) | low(h, 6), low(h, 0));
    case 3:   // ldr, str, ldrb, strb with a 5-bit offset
    case 4: { // ldrh, strh with a 5-bit offset; sp-relative ldr, str
        const bool spRelative = (h & 0xF000) == 0x9000;
        const bool load = (h & 0x0800) != 0;
        const uint32_t base = spRelative ? SP : low(h, 3);
        const uint32_t d = spRelative ? low(h, 8) : low(h, 0);
        return load ? use(base, d) : use(base | d, 0);
    }
    case 5:
        if ((h & 0xF000) == 0xA000) // add rd, pc or sp, #imm
            return use((h & 0x0800) ? SP : PC, low(h, 8));
        if ((h & 0xFF00) == 0xB000) // add, sub sp, #imm
            return use(SP, SP);
        if ((h & 0xF600) == 0xB400) { // push, pop
            const uint32_t list = h & 0xFFu;
            if (h & 0x0800)
                return use(SP, SP | list | ((h & 0x100) ? PC : 0));
            return use(SP | list | ((h & 0x100) ? LR : 0), SP);
        }
        return InstructionUse{};
    case 6:
        if ((h & 0xF000) == 0xC000) { // stmia, ldmia
            const uint32_t base = low(h, 8), list = h & 0xFFu;
            if (h & 0x0800)
                return use(base, list | ((list & base) ? 0 : base));
            return use(base | list, base);
        }
        if (((h >> 8) & 0xF) >= 0xE) // undefined, svc
            return InstructionUse{};
        return use(conditionFlags((h >> 8) & 0xF), 0);
    default:
        if ((h & 0xF800) == 0xE000) // b
            return use(0, 0);
        if ((h & 0xF800) == 0xF000) // the prefix of bl or blx: the pair reads nothing of ours
            return use(0, isSuffix(next) ? LR | PC : LR);
        // a suffix on its own: the address its prefix left in lr
        return use(LR, LR | PC);
    }
}

bool Liveness::step(const InstructionUse &u) {
    if (!u.known) {
        open_ = 0;
        return false;
    }
    open_ &= ~u.reads;
    dead_ |= open_ & u.writes;
    open_ &= ~u.writes;
    return true;
}

} // namespace sim::faults
