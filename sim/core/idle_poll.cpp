#include "core/idle_poll.h"

namespace sim {

bool repeatsLastPass(const PollSnapshot &last, const PollSnapshot &now) {
    if (!(last.valid && now.looping && last.looping && last.pc == now.pc &&
          last.thumb == now.thumb && last.value == now.value && now.accesses == last.accesses + 1 &&
          now.stores == last.stores && now.traps == last.traps && now.cycles > last.cycles))
        return false;
    if ((now.live & ~last.live) != 0)
        return false;
    for (PollRegSet left = now.live; left != 0; left &= left - 1) {
        const auto i = static_cast<size_t>(__builtin_ctz(left));
        if (now.regs[i] != last.regs[i])
            return false;
    }
    return true;
}

namespace {

// What an instruction reads and writes of the registers (PollRegSet, the flags as POLL_CPSR; the
// pc, a constant for an instruction at a given address, is never an input).
struct Effect {
    bool known = false;
    PollRegSet uses = 0;
    PollRegSet defs = 0;   // surely written
    PollRegSet writes = 0; // written when it runs (a conditional one may not)
};

// A register read as an input.
PollRegSet in(uint32_t r) {
    return r == 15 ? 0 : 1u << r;
}
// A register written: the pc is not (a jump is decoded on its own).
bool writable(uint32_t r) {
    return r != 15;
}

Effect known(PollRegSet uses, PollRegSet defs) {
    return Effect{true, uses, defs, defs};
}

// The reading instruction split at its read: `head` the registers its address takes, `tail` what
// the rest of it reads and writes.
struct Load {
    bool known = false;
    PollRegSet head = 0;
    Effect tail;
};

Effect thumb(uint32_t h) {
    const uint32_t lo0 = h & 7, lo3 = (h >> 3) & 7, lo6 = (h >> 6) & 7, lo8 = (h >> 8) & 7;
    const PollRegSet F = POLL_CPSR;
    if ((h >> 13) == 0) {
        const uint32_t op = (h >> 11) & 3;
        if (op < 3) // lsl, lsr, asr by an immediate: C may be kept
            return known(in(lo3) | F, in(lo0) | F);
        // adds, subs of a register or a 3-bit immediate
        const bool imm = (h >> 10) & 1;
        return known(in(lo3) | (imm ? 0 : in(lo6)), in(lo0) | F);
    }
    if ((h >> 13) == 1) {
        switch ((h >> 11) & 3) {
        case 0: // movs: C and V kept
            return known(F, in(lo8) | F);
        case 1: // cmp
            return known(in(lo8), F);
        default: // adds, subs
            return known(in(lo8), in(lo8) | F);
        }
    }
    if ((h >> 10) == 0x10) {
        const uint32_t op = (h >> 6) & 0xF;
        switch (op) {
        case 9: // negs
            return known(in(lo3), in(lo0) | F);
        case 8: // tst
            return known(in(lo0) | in(lo3) | F, F);
        case 10: // cmp
        case 11: // cmn
            return known(in(lo0) | in(lo3), F);
        case 15: // mvns
            return known(in(lo3) | F, in(lo0) | F);
        default: // the logical, shift, carry and multiply operations
            return known(in(lo0) | in(lo3) | F, in(lo0) | F);
        }
    }
    if ((h >> 10) == 0x11) {
        const uint32_t op = (h >> 8) & 3;
        const uint32_t rd = (h & 7) | ((h >> 4) & 8), rm = (h >> 3) & 0xF;
        if (op == 1) // cmp of high registers
            return known(in(rd) | in(rm), F);
        if (op == 3 || !writable(rd)) // bx, blx, or a jump by add or mov
            return Effect{};
        return known((op == 0 ? in(rd) : 0) | in(rm), in(rd));
    }
    if ((h >> 11) == 9) // ldr from a literal
        return known(0, in(lo8));
    if ((h >> 12) == 5) { // register offset: stores (0..2) are not decoded
        if (((h >> 9) & 7) < 3)
            return Effect{};
        return known(in(lo3) | in(lo6), in(lo0));
    }
    if ((h >> 13) == 3 || (h >> 12) == 8) { // immediate offset
        if (((h >> 11) & 1) == 0)
            return Effect{};
        return known(in(lo3), in(lo0));
    }
    if ((h >> 12) == 9) { // sp-relative
        if (((h >> 11) & 1) == 0)
            return Effect{};
        return known(in(13), in(lo8));
    }
    if ((h >> 12) == 10) // add from the pc or sp
        return known(((h >> 11) & 1) ? in(13) : 0, in(lo8));
    if ((h >> 8) == 0xB0) // add, sub sp
        return known(in(13), in(13));
    if ((h >> 12) == 13) { // a conditional branch; 0xE and 0xF are no branch
        const uint32_t cond = (h >> 8) & 0xF;
        if (cond >= 14)
            return Effect{};
        return known(F, 0);
    }
    if ((h >> 11) == 0x1C) // b
        return known(0, 0);
    return Effect{};
}

Load thumbLoad(uint32_t h) {
    const Effect e = thumb(h);
    const bool load = (h >> 12) == 5 || (h >> 13) == 3 || (h >> 12) == 8 || (h >> 12) == 9;
    if (!e.known || !load)
        return Load{};
    return Load{true, e.uses, known(0, e.defs)};
}

// The second operand of a data-processing instruction, or the offset of a load, by register:
// the register, a register shift's register, and the carry for rrx.
PollRegSet shiftedRegister(uint32_t w, bool &ok) {
    const uint32_t rm = w & 0xF;
    if ((w >> 4) & 1) {
        const uint32_t rs = (w >> 8) & 0xF;
        ok = rs != 15 && rm != 15;
        return in(rm) | in(rs);
    }
    const bool rrx = ((w >> 5) & 3) == 3 && ((w >> 7) & 0x1F) == 0;
    return in(rm) | (rrx ? POLL_CPSR : 0);
}

// A load of a word, byte or halfword (no store, no unprivileged or doubleword form): what its
// address takes, what it writes.
Load armLoad(uint32_t w) {
    const uint32_t rn = (w >> 16) & 0xF, rd = (w >> 12) & 0xF;
    const bool pre = (w >> 24) & 1, wb = (w >> 21) & 1, load = (w >> 20) & 1;
    if (!load || !writable(rd))
        return Load{};
    PollRegSet address = in(rn);
    if (((w >> 26) & 3) == 1) {
        if (!pre && wb) // ldrt, ldrbt
            return Load{};
        if ((w >> 25) & 1) {
            if ((w >> 4) & 1)
                return Load{};
            bool ok = true;
            address |= shiftedRegister(w, ok);
            if (!ok)
                return Load{};
        }
    } else {
        // ldrh, ldrsb, ldrsh: bits 6-5 not 00 (the multiplies), bit 22 an immediate offset
        if (((w >> 5) & 3) == 0)
            return Load{};
        if (((w >> 22) & 1) == 0)
            address |= in(w & 0xF);
    }
    const bool writeback = !pre || wb;
    if (writeback && !writable(rn))
        return Load{};
    // The base written back is the address it took, of the registers read before the read.
    return Load{true, address, known(writeback ? address : 0, in(rd) | (writeback ? in(rn) : 0))};
}

Effect arm(uint32_t w) {
    const uint32_t cond = w >> 28;
    if (cond == 15)
        return Effect{};
    const bool conditional = cond != 14;
    Effect e;
    if (((w >> 25) & 7) == 5) { // b; bl is a call
        if ((w >> 24) & 1)
            return Effect{};
        e = known(0, 0);
    } else if (((w >> 26) & 3) == 1) {
        const Load l = armLoad(w);
        if (!l.known)
            return Effect{};
        e = known(l.head | l.tail.uses, l.tail.defs);
    } else if (((w >> 26) & 3) == 0 && ((w >> 25) & 1) == 0 && (w & 0x90) == 0x90) {
        if (((w >> 5) & 3) != 0) {
            const Load l = armLoad(w);
            if (!l.known)
                return Effect{};
            e = known(l.head | l.tail.uses, l.tail.defs);
        } else if (((w >> 22) & 0x3F) == 0) { // mul, mla
            const uint32_t rd = (w >> 16) & 0xF, rn = (w >> 12) & 0xF, rs = (w >> 8) & 0xF,
                           rm = w & 0xF;
            const bool accumulate = (w >> 21) & 1, s = (w >> 20) & 1;
            if (!writable(rd) || rm == 15 || rs == 15 || (accumulate && rn == 15))
                return Effect{};
            e = known(in(rm) | in(rs) | (accumulate ? in(rn) : 0) | (s ? POLL_CPSR : 0),
                      in(rd) | (s ? POLL_CPSR : 0));
        } else {
            return Effect{}; // long multiplies, swp
        }
    } else if (((w >> 26) & 3) == 0) {
        const uint32_t op = (w >> 21) & 0xF, rn = (w >> 16) & 0xF, rd = (w >> 12) & 0xF;
        const bool s = (w >> 20) & 1, test = op >= 8 && op <= 11;
        if (test && !s) // mrs, msr, bx and the other instructions of that space
            return Effect{};
        if (!test && !writable(rd))
            return Effect{};
        PollRegSet uses = (op == 13 || op == 15) ? 0 : in(rn);
        if (((w >> 25) & 1) == 0) {
            bool ok = true;
            uses |= shiftedRegister(w, ok);
            if (!ok)
                return Effect{};
        }
        const bool carryIn = op >= 5 && op <= 7;
        const bool arithmetic = (op >= 2 && op <= 7) || op == 10 || op == 11;
        if (carryIn || (s && !arithmetic))
            uses |= POLL_CPSR;
        e = known(uses, (test ? 0 : in(rd)) | (s ? POLL_CPSR : 0));
    } else {
        return Effect{};
    }
    if (conditional) {
        // It may not run: what it writes is not surely written.
        e.uses |= POLL_CPSR;
        e.defs = 0;
    }
    return e;
}

Load armReadingLoad(uint32_t w) {
    const uint32_t cond = w >> 28;
    if (cond == 15)
        return Load{};
    const bool transfer = ((w >> 26) & 3) == 1;
    const bool half = ((w >> 25) & 7) == 0 && (w & 0x90) == 0x90 && ((w >> 5) & 3) != 0;
    if (!transfer && !half)
        return Load{};
    Load l = armLoad(w);
    if (l.known && cond != 14) {
        l.head |= POLL_CPSR;
        l.tail.uses |= POLL_CPSR;
        l.tail.defs = 0;
    }
    return l;
}

} // namespace

PollRegSet passInputs(const std::vector<uint32_t> &path, uint32_t readPc, bool thumbState,
                      const InstructionFetch &fetch) {
    if (path.empty() || path.back() != readPc)
        return ALL_POLL_REGS;
    uint32_t insn = 0;
    if (!fetch(readPc, thumbState, insn))
        return ALL_POLL_REGS;
    const Load read = thumbState ? thumbLoad(insn) : armReadingLoad(insn);
    if (!read.known)
        return ALL_POLL_REGS;
    // What the pass reads before it surely wrote it, and what it may write.
    PollRegSet live = 0, written = 0, writes = 0;
    const auto step = [&](const Effect &e) {
        live |= e.uses & ~written;
        written |= e.defs;
        writes |= e.writes;
    };
    step(read.tail);
    for (size_t i = 0; i + 1 < path.size(); ++i) {
        if (!fetch(path[i], thumbState, insn))
            return ALL_POLL_REGS;
        const Effect e = thumbState ? thumb(insn) : arm(insn);
        if (!e.known)
            return ALL_POLL_REGS;
        step(e);
    }
    step(known(read.head, 0));
    // A register the pass reads but never writes holds at the next read what it held at this one.
    return live & writes;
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
