// Chip signals of a run as a Value Change Dump (IEEE 1364), which waveform viewers (GTKWave)
// open: register bits and fields as wires and vectors, each starting at the chip model's value at
// reset and changing at the cycle of the bus write that changes it.
//
// The time unit is 1 ns (1 ps for a clock above 1000 MHz, so that each cycle has its own time),
// times are cycles at the system clock of the end of the run, rounded to the nearest unit (halves
// up); with the clock undefined, one cycle is one microsecond (1 MHz) and a comment in the header
// says so. Changes at one time share its timestamp line, and the last line is the run's end. The
// file is written when the run has ended; a line holds at most a timestamp or one value, so that
// the bound on changes bounds its bytes.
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

// The times of a dump at a clock in MHz (0: undefined, counted as 1 MHz).
class VcdTime {
  public:
    explicit VcdTime(uint32_t clockMhz);
    const char *unit() const { return ps_ ? "1ps" : "1ns"; }
    // The time of a cycle in units, rounded to the nearest, halves up.
    uint64_t at(uint64_t cycle) const;

  private:
    uint64_t mhz_;
    bool ps_;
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

    // signals: with distinct names (see defaultVcdSignals, parseVcdSignal); maxChanges: the
    // bound on changes.
    VcdWriter(std::ostream &out, std::vector<VcdSignal> signals, size_t maxChanges = MAX_CHANGES);

    bool wantsEvents() const override { return false; }
    void started(RunContext &ctx) override;
    void access(const BusRecord &r) override;
    void ended(RunContext &ctx, const Verdict &v) override;

    // Changes left out for the bound.
    uint64_t dropped() const { return dropped_; }
    std::string cutNote() const override;
    const std::vector<VcdSignal> &signals() const { return signals_; }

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
    size_t maxChanges_;
    uint64_t dropped_ = 0;
    uint64_t firstDropped_ = 0;
};

} // namespace sim
