// The options every action of bootsim takes (the chip, the run, the outputs, the debugger), as
// typed and as checked, and the exit statuses of the program.
#pragma once

#include <CLI/CLI.hpp>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "chip_setup.h"
#include "cli/output_table.h"
#include "core/simulator.h"
#include "gdb/socket.h"
#include "outputs/trace_writer.h"
#include "outputs/vcd.h"

namespace bootsim {

constexpr int EXIT_VERDICT = 1;
constexpr int EXIT_USAGE = 2;
// A run that a signal ended exits with 128 + the signal: sim::interruptedStatus().

// Bad usage found once the command line is parsed: reported as "bootsim: TEXT", status 2.
struct UsageError {
    std::string text;
};

// The options as they were typed (an empty text: not given; the command line refuses empty
// values but that of --cmdline).
struct Options {
    chip::ChipOptions chip;
    bool timerStuck = false;
    std::string maxCycles, sp, semihostRoot, semihostQuota, cmdline;
    const CLI::Option *cmdlineOption = nullptr; // tells an empty --cmdline from none
    bool noIdleSkip = false;

    OutputPaths outputs; // the files of the outputs of a run (see outputTable)
    std::string traceFormat = "text";
    const CLI::Option *traceFormatOption = nullptr; // tells whether --trace-format was given
    bool normalized = false, traceDetail = false;
    bool profileSummary = false;
    std::vector<std::string> vcdSignals;
    std::string execTraceLimit;

    std::string gdb;
};

// Adds the chip and run options, the output options and --gdb to app, filling options.
void addOptions(CLI::App &app, Options &options);

// What the options ask for, checked.
struct Settings {
    sim::SimConfig config; // without the console, the observers and the interrupt
    sim::TraceFormat traceFormat = sim::TraceFormat::Text;
    std::vector<sim::VcdSignal> vcdSignals;
    uint64_t execTraceLimit = 0;
    std::optional<sim::gdb::Endpoint> gdb;
};

// Checks the options of a run of image; throws UsageError for the first one that is wrong.
// actionChecks checks the action's own arguments (it may throw UsageError or
// chip::OptionError); it runs after the check of --sp and before that of --semihost-quota, which
// decides which of several mistakes is reported.
Settings checkOptions(const Options &options, const std::string &image,
                      const std::function<void()> &actionChecks);

} // namespace bootsim
