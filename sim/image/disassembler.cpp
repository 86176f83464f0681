/*
 * Turns the bytes at an address into one line of ARM or Thumb text through two Capstone handles,
 * one per instruction set. The size is settled here first, and Capstone is then given just that
 * many bytes.
 */
#include "image/disassembler.h"

#include <capstone/capstone.h>

#include <cstdio>
#include <stdexcept>

namespace sim {

namespace {

// The first halfword of a Thumb bl or blx pair.
bool isThumbBlPrefix(const uint8_t *bytes) {
    // Compares the top five bits with 11110, so a first byte of f0 to f7 matches, while f8, which
    // opens a second half, does not.
    return (bytes[0] & 0xF8) == 0xF0;
}

csh open(cs_mode mode) {
    csh h = 0;
    if (cs_open(CS_ARCH_ARM, static_cast<cs_mode>(mode | CS_MODE_BIG_ENDIAN), &h) != CS_ERR_OK)
        throw std::runtime_error("disassembler: cannot be set up");
    return h;
}

} // namespace

uint32_t instructionSize(const uint8_t *bytes, bool thumb) {
    return !thumb || isThumbBlPrefix(bytes) ? 4 : 2;
}

std::string instructionBytes(const uint8_t *bytes, uint32_t size, bool thumb) {
    std::string out;
    char buf[4];
    for (uint32_t i = 0; i < size; ++i) {
        if (thumb && i == 2)
            out += ' ';
        std::snprintf(buf, sizeof buf, "%02x", bytes[i]);
        out += buf;
    }
    return out;
}

Disassembler::Disassembler() : arm_(open(CS_MODE_ARM)) {
    try {
        // The destructor does not run when a constructor throws, so the ARM handle has to be
        // closed here.
        thumb_ = open(CS_MODE_THUMB);
    } catch (...) {
        csh h = arm_;
        cs_close(&h);
        throw;
    }
}

Disassembler::~Disassembler() {
    csh a = arm_, t = thumb_;
    cs_close(&a);
    cs_close(&t);
}

Instruction Disassembler::decode(uint32_t addr, const uint8_t *bytes, size_t len,
                                 bool thumb) const {
    Instruction out;
    if (len < (thumb ? 2u : 4u)) {
        out.text = "(not in memory)";
        return out;
    }
    out.size = instructionSize(bytes, thumb);
    // Only a Thumb prefix cut off from its second half gets here: f000 with len 2 needs 4 bytes,
    // and is given as a 2-byte undefined instruction.
    if (out.size > len) {
        out.size = 2;
        out.text = "(undefined)";
        return out;
    }
    cs_insn *insn = nullptr;
    // Only what this core runs: a Thumb halfword that is no bl prefix stands alone, whatever
    // later architectures would make of it with the next one.
    size_t n = cs_disasm(thumb ? thumb_ : arm_, bytes, out.size, addr, 1, &insn);
    if (n == 1 && insn[0].size == out.size) {
        out.text = insn[0].mnemonic;
        if (insn[0].op_str[0] != '\0')
            out.text += std::string(" ") + insn[0].op_str;
    } else {
        out.text = "(undefined)";
    }
    if (n > 0)
        cs_free(insn, n);
    return out;
}

} // namespace sim
