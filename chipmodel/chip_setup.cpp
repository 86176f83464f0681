/*
 * Turns option texts into a chip setup and puts that setup into a model. The parsers and the
 * register check report failure through their return value; optionNumber and chipSetupFrom turn it
 * into an OptionError that names the option. The setup's apply repeats the register and preset
 * checks and throws std::invalid_argument, which also covers a setup filled in without going
 * through the options.
 */
#include "chip_setup.h"

#include <algorithm>

#include "register_map.h"
#include "text.h"

namespace chip {

void ChipSetup::apply(ChipModel &model) const {
    // Every value is checked before the model is touched, so a bad one leaves it as it was. An
    // unknown preset is found only later, with the defaults and the presets before it already
    // applied.
    for (const auto &v : values)
        if (auto why = checkRegisterValue(v.first, v.second))
            throw std::invalid_argument("register value " + hex(v.first) + "=" + hex(v.second) +
                                        ": " + *why);
    applyDefaults(model);
    for (const std::string &name : presets)
        if (!applyPreset(model, name))
            throw std::invalid_argument("unknown preset \"" + name + "\"");
    // Set after the presets so that an explicit value wins over theirs; the chip identity follows
    // and wins over both.
    for (const auto &v : values)
        model.preset(v.first, v.second);
    if (chipId)
        model.setChipId(*chipId);
    model.setTimerStart(timerStart);
}

// The whole text must be digits: a sign, a space or an empty text gives nothing. A bare "0x" is
// too short for the prefix test, so it is read as decimal and fails at the x. Leading zeros do not
// mean octal: "010" is 10.
std::optional<uint64_t> parseNumber64(const std::string &text) {
    unsigned base = 10;
    size_t i = 0;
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
        // Tests for overflow before multiplying, since the product would wrap unnoticed. With v at
        // 1844674407370955161 in decimal, a next digit of 5 just fits and a 6 is refused.
        if (v > (UINT64_MAX - d) / base)
            return std::nullopt;
        v = v * base + d;
    }
    return v;
}

// Parsed in 64 bits first, so that 0x100000000 is refused instead of being cut to 0.
std::optional<uint32_t> parseNumber(const std::string &text) {
    std::optional<uint64_t> v = parseNumber64(text);
    if (!v || *v > 0xFFFFFFFFu)
        return std::nullopt;
    return static_cast<uint32_t>(*v);
}

// Splits at the first equals sign; a second one ends up in the value and makes it fail, as does an
// empty side.
std::optional<std::pair<uint32_t, uint32_t>> parseAssignment(const std::string &text) {
    size_t eq = text.find('=');
    if (eq == std::string::npos)
        return std::nullopt;
    auto addr = parseNumber(text.substr(0, eq));
    auto value = parseNumber(text.substr(eq + 1));
    if (!addr || !value)
        return std::nullopt;
    return std::make_pair(*addr, *value);
}

// Returns the reason the value cannot be set, or nothing when it can. The reasons go from the most
// specific to the most general, so the order of the tests decides the message.
std::optional<std::string> checkRegisterValue(uint32_t addr, uint32_t value) {
    if (const RegisterInfo *r = findRegister(addr)) {
        if (r->width == 16 && value > 0xFFFF)
            return hex(value) + " is wider than the 16-bit register " + hex(addr) + " (" + r->name +
                   ")";
        return std::nullopt;
    }
    // An exact match has returned above, so only the bytes after a register's first count: offsets
    // 1 to 3 of a 32-bit register, offset 1 of a 16-bit one.
    for (const RegisterInfo &r : registers())
        if (addr > r.addr && addr < r.addr + r.width / 8u)
            return hex(addr) + " is unaligned: it lies inside " + hex(r.addr) + " (" + r.name + ")";
    if (addr % 2 != 0)
        return hex(addr) + " is unaligned";
    if (addr % 4 != 0)
        return hex(addr) + " is unaligned for a 32-bit register, and no 16-bit register lies there";
    return hex(addr) + " is outside the register map";
}

uint32_t optionNumber(const std::string &option, const std::string &text) {
    std::optional<uint32_t> v = parseNumber(text);
    if (!v)
        throw OptionError(option + ": \"" + text +
                          "\" is not an unsigned 32-bit number (decimal or 0x hex)");
    return *v;
}

ChipSetup chipSetupFrom(const ChipOptions &options) {
    ChipSetup setup;
    if (!options.chipId.empty())
        setup.chipId = optionNumber("--chip-id", options.chipId);
    for (const std::string &name : options.presets) {
        const auto &all = chip::presets();
        // Looked up here as well as in apply, so that the message can list the valid names.
        if (std::none_of(all.begin(), all.end(), [&](const Preset &p) { return name == p.name; }))
            throw OptionError("--preset: no preset \"" + name + "\"; there are:\n" + presetList());
        setup.preset(name);
    }
    for (const std::string &text : options.sets) {
        auto v = parseAssignment(text);
        if (!v)
            throw OptionError("--set: \"" + text + "\" is not ADDR=VALUE");
        if (auto why = checkRegisterValue(v->first, v->second))
            throw OptionError("--set: \"" + text + "\": " + *why);
        setup.set(v->first, v->second);
    }
    if (!options.timerStart.empty())
        setup.timerStart = optionNumber("--timer-start", options.timerStart);
    return setup;
}

// The first pass finds the longest name, the second pads to it plus two spaces: beside the 12
// letters of plls-started, strap-162 gets 12 - 9 + 2 = 5 spaces.
std::string presetList() {
    size_t width = 0;
    for (const Preset &p : presets())
        width = std::max(width, std::string(p.name).size());
    std::string out;
    for (const Preset &p : presets()) {
        const std::string name = p.name;
        out += "  " + name + std::string(width - name.size() + 2, ' ') + p.description + "\n";
    }
    return out;
}

// The order described here is the one apply carries out, so the two have to change together.
std::string chipSetupHelp() {
    return "Chip presets (--preset):\n" + presetList() + "\nThe chip starts as the default chip " +
           "(identity " + hex(DEFAULT_CHIP_ID, 2) +
           ", divider 24 in ACR 0x1B0), then takes each --preset in order, then each --set in "
           "order, then --chip-id, wherever they stand on the command line. Numbers are decimal "
           "or 0x hex.";
}

} // namespace chip
