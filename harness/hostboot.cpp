// hostboot: runs the bring-up against the chip model and prints every register access it makes,
// with the function that made it, as bootsim prints the trace of the image.
//
//   hostboot [--chip-id N] [--preset NAME]... [--set ADDR=VALUE]... [--timer-start N]
//            [--timer-step N] [--max-reads N] [--normalized] [--json]
//
// The model starts from the default chip and takes the chip options as bootsim does (presets,
// then values, then --chip-id). Exit status: 0 for a complete bring-up, 1 when the firmware
// touched an address outside the register map, the read budget ran out or what it prints did not
// reach standard output (the reason on standard error), 2 for bad usage.

#include <CLI/CLI.hpp>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <iostream>
#include <string>
#include <vector>

#include "chip_model.h"
#include "chip_options.h"
#include "chip_setup.h"
#include "command_line.h"
#include "host_bringup.h"
#include "trace.h"

namespace {

constexpr int EXIT_FAILED = 1;
constexpr int EXIT_USAGE = 2;
constexpr uint32_t DEFAULT_MAX_READS = 1000000;

} // namespace

int main(int argc, char **argv) {
    CLI::App app{"Runs the bring-up (initChip) against the chip model and prints its register "
                 "accesses, one per line.",
                 "hostboot"};
    app.footer(chip::chipSetupHelp() +
               "\nExit status: 0 complete bring-up, 1 an access outside the register map, the "
               "read budget used up or the output not written, 2 bad usage.");

    chip::ChipOptions chipOptions;
    std::string timerStep, maxReads;
    bool normalized = false, json = false, listPresets = false;

    chip::addChipOptions(app, chipOptions);
    app.add_option("--timer-step", timerStep, "ticks the timer advances per read (default 1)")
        ->type_name("N");
    app.add_option("--max-reads", maxReads,
                   "read budget: the run ends after this many register reads (default " +
                       std::to_string(DEFAULT_MAX_READS) + ")")
        ->type_name("N");
    app.add_flag("--normalized", normalized, "fold each run of timer reads into one wait");
    app.add_flag("--json", json, "print JSON Lines instead of text");
    app.add_flag("--list-presets", listPresets, "list the presets and exit");

    if (const std::string empty = chip::emptyAssignment(app, argc, argv); !empty.empty()) {
        std::cerr << "hostboot: " << empty << "\n";
        return EXIT_USAGE;
    }
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError &e) {
        if (e.get_exit_code() == 0)
            return chip::printRequested(app, e, "hostboot");
        std::cerr << "hostboot: " << chip::parseErrorText(app, e)
                  << "\nRun hostboot --help for more information.\n";
        return EXIT_USAGE;
    }
    const std::string empty = chip::emptyValue(app, {});
    if (!empty.empty()) {
        std::cerr << "hostboot: " << empty << "\n";
        return EXIT_USAGE;
    }
    if (listPresets) {
        const std::string why = chip::writeStandardOutput(chip::presetList());
        if (why.empty())
            return 0;
        std::cerr << "hostboot: writing the preset list to standard output failed: " << why << "\n";
        return EXIT_FAILED;
    }

    chip::ChipModel model;
    harness::HostRunOptions options;
    options.nameFunctions = true;
    options.maxReads = DEFAULT_MAX_READS;
    try {
        chip::chipSetupFrom(chipOptions).apply(model);
        if (!timerStep.empty()) {
            const uint32_t step = chip::optionNumber("--timer-step", timerStep);
            if (step == 0)
                throw chip::OptionError("--timer-step: 0 would stop the timer, and the first "
                                        "wait would never end");
            model.setTimerStepPerRead(step);
        }
        if (!maxReads.empty())
            options.maxReads = chip::optionNumber("--max-reads", maxReads);
    } catch (const std::invalid_argument &e) {
        std::cerr << "hostboot: " << e.what() << "\n";
        return EXIT_USAGE;
    }
    // The run keeps its own list of the accesses.
    model.setRecording(false);

    const harness::HostRun run = harness::runHostBringup(model, options);

    // The reason of a failed write is that of the write(2) which failed, looked at before any
    // other call can change errno.
    int writeError = 0;
    auto put = [&writeError](const std::string &line) {
        if (writeError != 0)
            return;
        errno = 0;
        std::cout << line << '\n';
        if (!std::cout)
            writeError = errno != 0 ? errno : EIO;
    };
    if (normalized) {
        for (const harness::NamedEvent &e : harness::namedEvents(run))
            put(json ? chip::eventJson(e.event, e.function)
                     : chip::formatEvent(e.event, e.function));
    } else {
        for (size_t i = 0; i < run.accesses.size(); ++i)
            put(json ? chip::accessJson(run.accesses[i], run.functions[i])
                     : chip::formatAccess(run.accesses[i], run.functions[i]));
    }
    if (writeError == 0) {
        errno = 0;
        std::cout.flush();
        if (!std::cout)
            writeError = errno != 0 ? errno : EIO;
    }
    if (writeError != 0) {
        std::cerr << "hostboot: writing the trace to standard output failed: "
                  << std::strerror(writeError) << "\n";
        return EXIT_FAILED;
    }

    for (const std::string &e : model.errors())
        std::cerr << "hostboot: " << e << "\n";
    if (run.budgetUsedUp) {
        std::cerr << "hostboot: verdict FAILED: read budget of " << *options.maxReads
                  << " reads used up"
                  << (run.budgetFunction.empty() ? "" : ", spinning in " + run.budgetFunction)
                  << "\n";
        return EXIT_FAILED;
    }
    return model.errors().empty() ? 0 : EXIT_FAILED;
}
