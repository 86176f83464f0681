// The chip options that bootsim and hostboot share, with the same names, words and value names
// in both help texts. For the two programs only: it needs CLI11, which the chip model does not.
#pragma once

#include <CLI/CLI.hpp>

#include "chip_setup.h"
#include "text.h"

namespace chip {

inline void addChipOptions(CLI::App &app, ChipOptions &options) {
    app.add_option("--chip-id", options.chipId,
                   "chip identity register ACR 0x214 (default " + hex(DEFAULT_CHIP_ID) + ")")
        ->type_name("N");
    // One value per occurrence, so that an argument after them is not taken as another one.
    app.add_option("--preset", options.presets, "named chip preset (repeatable)")
        ->allow_extra_args(false)
        ->type_name("NAME");
    app.add_option("--set", options.sets, "register value ADDR=VALUE (repeatable)")
        ->allow_extra_args(false)
        ->type_name("ADDR=VALUE");
    app.add_option("--timer-start", options.timerStart, "first value of the timer (default 0)")
        ->type_name("N");
}

} // namespace chip
