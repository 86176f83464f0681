// Names as the outputs and the debugger that repeat them show them: a name is shown whole up to a
// bound, and a longer one is cut there with a marker that gives its full length, so that an image
// cannot make every line of an output as long as it likes.
#pragma once

#include <cstddef>
#include <string>

namespace sim {

// The most bytes of a name an output repeats, before the marker.
constexpr size_t MAX_SHOWN_NAME = 256;

// name (a shown name: printable, valid UTF-8) when it has at most `bound` bytes; else its first
// bytes up to a character boundary at or below `bound`, then "...(N bytes)" with N its length.
inline std::string boundedName(const std::string &name, size_t bound = MAX_SHOWN_NAME) {
    if (name.size() <= bound)
        return name;
    size_t cut = bound;
    while (cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80)
        --cut;
    return name.substr(0, cut) + "...(" + std::to_string(name.size()) + " bytes)";
}

} // namespace sim
