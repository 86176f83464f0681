// Which of a run's registers are dead at a point of the golden run: written before they are read
// on the path the golden run takes from there. A run in the same state but for dead registers
// takes the same path, instruction for instruction, until each of them is written, and is then
// in the golden run's state.
//
// A register is a bit of a mask: r0..r14 as bits 0..14, the flags N, Z, C, V as bits 31..28
// (where the CPSR holds them).
#pragma once

#include <cstdint>

namespace sim::faults {

constexpr uint32_t FLAG_N = 1u << 31, FLAG_Z = 1u << 30, FLAG_C = 1u << 29, FLAG_V = 1u << 28;
constexpr uint32_t FLAGS = FLAG_N | FLAG_Z | FLAG_C | FLAG_V;
constexpr uint32_t regBit(unsigned r) {
    return 1u << r;
}

// What one instruction reads and surely writes. known false: an instruction this decoding does
// not follow (it may read anything); a write that depends on the data (a shift by a register
// amount of the carry) is no write.
struct InstructionUse {
    bool known = false;
    uint32_t reads = 0;
    uint32_t writes = 0;
};

// A Thumb instruction (ARMv5T): its first halfword and the one after it (a bl or blx pair is one
// instruction).
InstructionUse thumbUse(uint16_t first, uint16_t second);

// Follows one instruction after another from a point: each register of `candidates` is found
// live (read first) or dead (written first); the rest stay unknown, taken as live.
class Liveness {
  public:
    explicit Liveness(uint32_t candidates) : open_(candidates) {}
    // false: the instruction is not known, every open register is taken as live.
    bool step(const InstructionUse &u);
    bool done() const { return open_ == 0; }
    uint32_t dead() const { return dead_; }

  private:
    uint32_t open_;
    uint32_t dead_ = 0;
};

} // namespace sim::faults
