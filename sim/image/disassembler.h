// One instruction of the IOP at a time, in the text an assembler takes: big-endian ARM and
// Thumb (ARMv5TEJ, where a Thumb bl or blx is a pair of halfwords, taken here as one).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace sim {

struct Instruction {
    uint32_t size = 0; // bytes: 4 in ARM state, 2 or 4 in Thumb state
    std::string text;  // "ldr r2, [r3]"; "(undefined)" for what decodes as nothing
};

// The size of the instruction that starts with these bytes (memory order, at least 2 in Thumb
// state and 4 in ARM state).
uint32_t instructionSize(const uint8_t *bytes, bool thumb);

// "b510", "f000 f815" (Thumb, by halfwords), "e59ff018" (ARM).
std::string instructionBytes(const uint8_t *bytes, uint32_t size, bool thumb);

class Disassembler {
  public:
    // Throws std::runtime_error when the disassembler cannot be set up.
    Disassembler();
    ~Disassembler();
    Disassembler(const Disassembler &) = delete;
    Disassembler &operator=(const Disassembler &) = delete;

    // The instruction at addr whose bytes (memory order) start at bytes; len is how many there
    // are (a Thumb instruction takes 2 or 4, an ARM one 4).
    Instruction decode(uint32_t addr, const uint8_t *bytes, size_t len, bool thumb) const;

  private:
    size_t arm_ = 0;
    size_t thumb_ = 0;
};

} // namespace sim
