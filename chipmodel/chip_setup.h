// How a run's chip model is set up, the same way for bootsim and for hostboot: the default chip,
// then the named presets in order, then the single register values in order, then the chip
// identity when one is given, whatever the order of the options on the command line. Both tools
// read numbers the same way too: decimal or 0x hexadecimal.
#pragma once

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "chip_model.h"

namespace chip {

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

    // Throws std::invalid_argument for a preset that does not exist or a value that
    // checkRegisterValue refuses.
    void apply(ChipModel &model) const;
};

// "0x1F" or "31" as an unsigned 32-bit number (no octal, no sign); nullopt when it is not one.
std::optional<uint32_t> parseNumber(const std::string &text);
// The same as an unsigned 64-bit number.
std::optional<uint64_t> parseNumber64(const std::string &text);
// "ADDR=VALUE"; nullopt when it is not two numbers.
std::optional<std::pair<uint32_t, uint32_t>> parseAssignment(const std::string &text);

// Why register addr cannot be preset to value (outside the register map, unaligned, or a value
// wider than the register), as one phrase that names the address; nullopt when it can.
std::optional<std::string> checkRegisterValue(uint32_t addr, uint32_t value);

// A command-line value that is not what its option takes; what() names the option and the reason.
class OptionError : public std::invalid_argument {
  public:
    using std::invalid_argument::invalid_argument;
};

// The number that text of option stands for; throws OptionError when it is none.
uint32_t optionNumber(const std::string &option, const std::string &text);

// The chip options of both tools as they were typed (an empty text: not given).
struct ChipOptions {
    std::string chipId{};
    std::vector<std::string> presets{};
    std::vector<std::string> sets{}; // ADDR=VALUE
    std::string timerStart{};
};

// The set-up the options describe; throws OptionError for the first one that is wrong.
ChipSetup chipSetupFrom(const ChipOptions &options);

// One line per preset: its name, then its description, the descriptions lined up.
std::string presetList();
// The presets and the order in which the set-up applies the options, for a help text.
std::string chipSetupHelp();

} // namespace chip
