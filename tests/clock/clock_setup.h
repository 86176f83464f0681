// Clock register settings for the clock tests, and the reads that the clock detection makes
// of them.
#pragma once

#include <cstdint>
#include <ostream>
#include <vector>

#include "chip_model.h"
#include "trace.h"

namespace test {

struct ClockSetup {
    const char *name;
    uint32_t chipId;
    uint32_t strapFirst;  // first read of ACR 0x190
    uint32_t strapSecond; // second read of ACR 0x190 (not made when bit 1 of the first is set)
    uint32_t div0;        // ACR 0x1B0 as read
    uint32_t div1;        // ACR 0x1B4 as read
    uint32_t clock;       // MHz that these settings make
};

inline bool strap162(const ClockSetup &s) {
    return (s.strapFirst & 0x2) != 0;
}

inline void applyClock(chip::ChipModel &model, const ClockSetup &s) {
    model.setChipId(s.chipId);
    if (strap162(s))
        model.script(0x0D800190, {s.strapFirst});
    else
        model.script(0x0D800190, {s.strapFirst, s.strapSecond});
    model.preset(0x0D8001B0, s.div0);
    model.preset(0x0D8001B4, s.div1);
}

// The reads of one clock detection, in order.
inline std::vector<chip::Access> clockReads(const ClockSetup &s) {
    if (strap162(s))
        return {chip::R32(0x0D800214, s.chipId), chip::R32(0x0D800190, s.strapFirst)};
    return {chip::R32(0x0D800214, s.chipId), chip::R32(0x0D800190, s.strapFirst),
            chip::R32(0x0D800190, s.strapSecond), chip::R32(0x0D8001B0, s.div0),
            chip::R32(0x0D8001B4, s.div1)};
}

inline void PrintTo(const ClockSetup &s, std::ostream *os) {
    *os << s.name;
}

// Divider fields: bits 26..18 of ACR 0x1B0, bits 8..0 of ACR 0x1B4.
constexpr uint32_t div0Field(uint32_t d) {
    return d << 18;
}
constexpr uint32_t div1Field(uint32_t d) {
    return d;
}

// One setting for each clock of the conversion table, reached in different ways, and clocks
// outside the table.
const ClockSetup CLOCK_54 = {"54MHz", 0x20, 0, 0, div0Field(36), 0, 54};
const ClockSetup CLOCK_54_DIV1 = {"54MHzDiv1", 0x07, 0, 1, div0Field(5), div1Field(72), 54};
const ClockSetup CLOCK_81 = {"81MHz", 0x20, 0, 0, div0Field(24), 0, 81};
const ClockSetup CLOCK_108 = {"108MHz", 0x00, 0, 0, div0Field(36), 0, 108};
const ClockSetup CLOCK_108_DIV1 = {"108MHzDiv1", 0x2F, 0, 1, 0, div1Field(18), 108};
const ClockSetup CLOCK_162_STRAP = {"162MHzStrap", 0x20, 0x2, 0, div0Field(8), div1Field(8), 162};
const ClockSetup CLOCK_162 = {"162MHz", 0x10, 0, 0, div0Field(24), 0, 162};
const ClockSetup CLOCK_243 = {"243MHz", 0x20, 0x1, 0x1, 0, div1Field(8), 243};
const ClockSetup CLOCK_0 = {"0MHz", 0x20, 0, 0, 0, 0, 0};
const ClockSetup CLOCK_149 = {"149MHz", 0x21, 0, 0, div0Field(13), 0, 149};
const ClockSetup CLOCK_486 = {"486MHz", 0x10, 0, 0, div0Field(8), 0, 486};

} // namespace test
