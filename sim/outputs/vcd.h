// Chip signals of a run as a Value Change Dump (IEEE 1364), which waveform viewers (GTKWave)
// open: register bits and fields as wires and vectors, each starting at the chip model's value at
// reset and changing at the cycle of the bus write that changes it.
//
// The time unit is 1 ns (1 ps for a clock above 1000 MHz, so that each cycle has its own time),
// times are cycles at the system clock of the end of the run, rounded to the unit; with the
// clock undefined, one cycle is one microsecond (1 MHz) and a comment in the header says so. The
// file is written when the run has ended.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/run_events.h"

namespace sim {

// Bits hi..lo of the register at addr, as one wire (hi == lo) or a vector.
struct VcdSignal {
    std::string name;
    uint32_t addr;
    unsigned hi;
    unsigned lo;

    unsigned width() const { return hi - lo + 1; }
    uint32_t of(uint32_t value) const {
        const uint32_t bits = value >> lo;
        return width() == 32 ? bits : bits & ((1u << width()) - 1);
    }
};

// The signals a dump has unless told otherwise: the 24 GPIO output lines (ACR 0x0E0 bits 23..0)
// as gpio_out[23:0] and as single wires, the LED byte (lines 23..16), bits 31 and 30 of the AI,
// VI and USB PLL registers, the DI reset bit (ACR 0x194 bit 10) and the block reset register.
const std::vector<VcdSignal> &defaultVcdSignals();

// "NAME=ADDR" (the whole register), "NAME=ADDR:BIT" or "NAME=ADDR:HI:LO": NAME letters, digits
// and '_' (not a digit first), ADDR a register of the chip model's map, the bits inside its
// width. nullopt, with why, for anything else.
std::optional<VcdSignal> parseVcdSignal(const std::string &text, std::string &why);

class VcdWriter final : public RunObserver {
  public:
    // Changes past this many are left out (a run that toggles a line for its whole budget); the
    // header says from which cycle on.
    static constexpr size_t MAX_CHANGES = 4000000;

    // signals: with distinct names (see defaultVcdSignals, parseVcdSignal).
    VcdWriter(std::ostream &out, std::vector<VcdSignal> signals);

    void started(RunContext &ctx) override;
    void access(const BusRecord &r) override;
    void ended(RunContext &ctx, const Verdict &v) override;

    // Changes left out for MAX_CHANGES.
    uint64_t dropped() const { return dropped_; }
    std::string cutNote() const override;

  private:
    struct Change {
        uint64_t cycle;
        uint32_t signal;
        uint32_t value;
    };

    std::ostream &out_;
    std::vector<VcdSignal> signals_;
    std::unordered_map<uint32_t, std::vector<uint32_t>> byRegister_;
    std::vector<uint32_t> initial_;
    std::vector<uint32_t> current_;
    std::vector<Change> changes_;
    uint64_t dropped_ = 0;
    uint64_t firstDropped_ = 0;
};

} // namespace sim
