// The instruction words of a run's code, as the skip and flip models read and write them.
#pragma once

#include <cstdint>

#include "core/run.h"
#include "text.h"

namespace sim::faults {

// The instruction word at addr (size 2 or 4), as a number.
inline bool readWord(Run &run, uint32_t addr, uint32_t size, uint32_t &word) {
    uint8_t b[4] = {0, 0, 0, 0};
    if (!run.readMemory(addr, b, size))
        return false;
    word = size == 2 ? chip::loadBe16(b) : chip::loadBe32(b);
    return true;
}

inline bool writeWord(Run &run, uint32_t addr, uint32_t size, uint32_t word) {
    uint8_t b[4];
    if (size == 2) {
        b[0] = static_cast<uint8_t>(word >> 8);
        b[1] = static_cast<uint8_t>(word);
    } else {
        chip::storeBe32(b, word);
    }
    return run.writeMemory(addr, b, size);
}

} // namespace sim::faults
