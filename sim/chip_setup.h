// How a run's chip model is set up, the same way for bootsim and for the host runs it is
// compared with: the default chip, then the named presets in order, then the single register
// values in order, then the chip identity when one is given (last, as hostboot does).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "chip_model.h"

namespace sim {

struct ChipSetup {
    std::vector<std::string> presets;
    std::vector<std::pair<uint32_t, uint32_t>> values; // address, value
    std::optional<uint32_t> chipId;
    uint32_t timerStart = 0;

    ChipSetup &preset(const std::string &name) {
        presets.push_back(name);
        return *this;
    }
    ChipSetup &set(uint32_t addr, uint32_t value) {
        values.emplace_back(addr, value);
        return *this;
    }

    // Throws std::invalid_argument for a preset that does not exist.
    void apply(chip::ChipModel &model) const;
};

// "0x1F" or "31" as an unsigned 32-bit number (no octal, no sign); nullopt when it is not one.
std::optional<uint32_t> parseNumber(const std::string &text);
// "ADDR=VALUE"; nullopt when it is not two numbers.
std::optional<std::pair<uint32_t, uint32_t>> parseAssignment(const std::string &text);

} // namespace sim
