/*
 * Applies a chip set-up to a model and parses the numbers and ADDR=VALUE pairs of the command
 * line. The parsers report bad text as nullopt, while apply throws on an unknown preset, with the
 * defaults and earlier presets already in the model.
 */
#include "chip_setup.h"

#include <stdexcept>

namespace sim {

void ChipSetup::apply(chip::ChipModel &model) const {
    chip::applyDefaults(model);
    for (const std::string &name : presets)
        if (!chip::applyPreset(model, name))
            throw std::invalid_argument("unknown preset \"" + name + "\"");
    // Single values follow the presets, in the order given.
    for (const auto &v : values)
        model.preset(v.first, v.second);
    if (chipId)
        model.setChipId(*chipId);
    model.setTimerStart(timerStart);
}

std::optional<uint32_t> parseNumber(const std::string &text) {
    unsigned base = 10;
    size_t i = 0;
    // A bare "0x" is read as decimal and fails at the x.
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        base = 16;
        i = 2;
    }
    if (i == text.size())
        return std::nullopt;
    uint64_t v = 0;
    for (; i < text.size(); ++i) {
        char c = text[i];
        unsigned d;
        if (c >= '0' && c <= '9')
            d = static_cast<unsigned>(c - '0');
        else if (base == 16 && c >= 'a' && c <= 'f')
            d = static_cast<unsigned>(c - 'a' + 10);
        else if (base == 16 && c >= 'A' && c <= 'F')
            d = static_cast<unsigned>(c - 'A' + 10);
        else
            return std::nullopt;
        v = v * base + d;
        // Tested at each digit, so the 64-bit v cannot wrap however long the text is.
        if (v > 0xFFFFFFFFu)
            return std::nullopt;
    }
    return static_cast<uint32_t>(v);
}

std::optional<std::pair<uint32_t, uint32_t>> parseAssignment(const std::string &text) {
    // With "1=2=3" the value is "2=3", which parseNumber refuses.
    size_t eq = text.find('=');
    if (eq == std::string::npos)
        return std::nullopt;
    auto addr = parseNumber(text.substr(0, eq));
    auto value = parseNumber(text.substr(eq + 1));
    if (!addr || !value)
        return std::nullopt;
    return std::make_pair(*addr, *value);
}

} // namespace sim
