// hostboot: runs the bring-up against the chip model and prints every register access it makes.
//
//   hostboot [--chip-id ID] [--preset NAME]... [--set ADDR=VALUE]... [--normalized] [--json]
//
// The model starts from the default chip (identity 0x10, 162 MHz); presets and --set values are
// applied in the order given, then --chip-id when it is given. Exit status 1 when the firmware
// touched an address outside the register map (the errors are printed to standard error).

#include <CLI/CLI.hpp>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <iostream>
#include <stdexcept>
#include <string>
#include <vector>

#include "chip_model.h"
#include "host_bringup.h"
#include "trace.h"

namespace {

uint32_t parseWord(const std::string &text, const std::string &what) {
    std::size_t used = 0;
    unsigned long long v = 0;
    try {
        v = std::stoull(text, &used, 0);
    } catch (const std::exception &) {
        used = 0;
    }
    if (used == 0 || used != text.size() || v > 0xFFFFFFFFull || text[0] == '-')
        throw CLI::ValidationError(what, "not a 32-bit number: " + text);
    return static_cast<uint32_t>(v);
}

std::string presetList() {
    std::size_t width = 0;
    for (const chip::Preset &p : chip::presets())
        width = std::max(width, std::string(p.name).size());
    std::string out;
    for (const chip::Preset &p : chip::presets()) {
        std::string name = p.name;
        out += "  " + name + std::string(width - name.size() + 2, ' ') + p.description + "\n";
    }
    return out;
}

// One setting of the model, in command-line order.
struct Setting {
    enum class Kind { Preset, Value } kind;
    std::string name;
    uint32_t addr;
    uint32_t value;
};

} // namespace

int main(int argc, char **argv) {
    CLI::App app{"Runs the bring-up (initChip) against the chip model and prints its register "
                 "accesses, one per line."};
    app.footer("Presets:\n" + presetList());

    std::string chipId;
    std::vector<std::string> presetNames;
    std::vector<std::string> sets;
    std::string timerStart;
    std::string timerStep;
    bool normalized = false;
    bool json = false;
    bool listPresets = false;

    app.add_option("--chip-id", chipId,
                   "value of the chip identity register, ACR 0x214 "
                   "(default 0x00000010)");
    auto *presetOpt = app.add_option("--preset", presetNames, "apply a named preset (repeatable)")
                          ->allow_extra_args(false);
    auto *setOpt = app.add_option("--set", sets, "preset a register: ADDR=VALUE (repeatable)")
                       ->allow_extra_args(false);
    app.add_option("--timer-start", timerStart, "first value the timer reads (default 0)");
    app.add_option("--timer-step", timerStep, "ticks the timer advances per read (default 1)");
    app.add_flag("--normalized", normalized, "fold each run of timer reads into one wait event");
    app.add_flag("--json", json, "print JSON Lines instead of text");
    app.add_flag("--list-presets", listPresets, "list the presets and exit");

    std::vector<Setting> settings;
    uint32_t id = 0;
    bool haveTimerStart = false, haveTimerStep = false;
    uint32_t timerStartValue = 0, timerStepValue = 1;
    try {
        app.parse(argc, argv);
        if (listPresets) {
            std::cout << presetList();
            return 0;
        }
        if (!chipId.empty())
            id = parseWord(chipId, "--chip-id");
        if (!timerStart.empty()) {
            timerStartValue = parseWord(timerStart, "--timer-start");
            haveTimerStart = true;
        }
        if (!timerStep.empty()) {
            timerStepValue = parseWord(timerStep, "--timer-step");
            haveTimerStep = true;
        }
        // Presets and --set values keep their relative order on the command line.
        std::size_t p = 0, s = 0;
        for (const CLI::Option *opt : app.parse_order()) {
            if (opt == presetOpt) {
                const std::string &name = presetNames.at(p++);
                bool known = false;
                for (const chip::Preset &pr : chip::presets())
                    known = known || name == pr.name;
                if (!known)
                    throw CLI::ValidationError("--preset", "no preset named " + name +
                                                               "; known:\n" + presetList());
                settings.push_back({Setting::Kind::Preset, name, 0, 0});
            } else if (opt == setOpt) {
                const std::string &item = sets.at(s++);
                std::size_t eq = item.find('=');
                if (eq == std::string::npos)
                    throw CLI::ValidationError("--set", "expected ADDR=VALUE: " + item);
                settings.push_back({Setting::Kind::Value, std::string(),
                                    parseWord(item.substr(0, eq), "--set"),
                                    parseWord(item.substr(eq + 1), "--set")});
            }
        }
    } catch (const CLI::ParseError &e) {
        return app.exit(e);
    }

    chip::ChipModel model;
    chip::applyDefaults(model);
    for (const Setting &s : settings) {
        if (s.kind == Setting::Kind::Preset)
            chip::applyPreset(model, s.name);
        else
            model.preset(s.addr, s.value);
    }
    if (!chipId.empty())
        model.setChipId(id);
    if (haveTimerStart)
        model.setTimerStart(timerStartValue);
    if (haveTimerStep)
        model.setTimerStepPerRead(timerStepValue);

    const std::vector<chip::Access> trace = harness::runHostBringup(model);

    if (normalized) {
        for (const chip::Event &e : chip::normalize(trace))
            std::cout << (json ? chip::eventJson(e) : chip::formatEvent(e)) << "\n";
    } else {
        for (const chip::Access &a : trace)
            std::cout << (json ? chip::accessJson(a) : chip::formatAccess(a)) << "\n";
    }
    std::cout.flush();

    for (const std::string &e : model.errors())
        std::cerr << "hostboot: " << e << "\n";
    return model.errors().empty() ? 0 : 1;
}
