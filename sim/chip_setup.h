// How a run's chip model is set up, the same way for bootsim and for the host runs it is
// compared with (and as hostboot does it): the default chip, then the named presets and single
// register values in the order given, then the chip identity when one is given.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "chip_model.h"

namespace sim {

struct ChipSetup {
    // A named preset (name not empty) or one register value.
    struct Step {
        std::string preset;
        uint32_t addr = 0;
        uint32_t value = 0;
    };
    std::vector<Step> steps;
    std::optional<uint32_t> chipId;
    uint32_t timerStart = 0;

    ChipSetup &preset(const std::string &name) {
        steps.push_back(Step{name, 0, 0});
        return *this;
    }
    ChipSetup &set(uint32_t addr, uint32_t value) {
        steps.push_back(Step{std::string(), addr, value});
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
