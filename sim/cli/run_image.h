// What every action of bootsim that runs the image shares: the checks of the options, the
// console and the progress line, the outputs, the debugger, the run, the summary and the exit
// status.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "cli/options.h"
#include "core/simulator.h"
#include "image/elf.h"

namespace bootsim {

// What an action runs the image for.
struct ImageRun {
    std::string image;
    std::string title;        // names the run in the timeline: "boot", "call NAME"
    std::string coverageTest; // the test name of the coverage: "boot", "call_NAME"
    // Checks the action's own arguments (see checkOptions).
    std::function<void()> check;
    // Checks them against the image once it is loaded, before any output is opened (may throw
    // UsageError); none: nothing to check.
    std::function<void(const sim::ElfImage &)> checkImage;
    std::function<sim::RunResult(sim::Simulator &)> run;
    // In place of run, for an action that makes its own runs of the image with the checked
    // set-up and the outputs' observers (a fault campaign's replay).
    std::function<sim::RunResult(const sim::ElfImage &, const sim::SimConfig &)> runWith;
    // Runs of the image the outputs and the debugger do not see, made once the outputs are
    // open and before bootsim waits for a debugger (the golden run a replay is compared with);
    // none: nothing to run. Throws std::invalid_argument where it refuses what was asked (exit
    // status 2, the outputs' files left as they were), std::runtime_error where the run fails
    // (exit status 1, or 128 + the signal when it was interrupted).
    std::function<void(const sim::ElfImage &, const sim::SimConfig &)> prepare;
    // Whether the run fails the action though its verdict passes (a replay whose outcome is one
    // of --fail-on's): exit status 1, which a debugger hears as well; none: it does not.
    std::function<bool()> failsAction;
    // The summary of the run; failedOutputs as formatBootSummary takes them.
    std::function<std::string(const sim::RunResult &,
                              const std::vector<std::string> &failedOutputs)>
        summary;
};

// Checks the options, loads the image, opens the outputs, runs (under the debugger with --gdb),
// writes the summary and checks the outputs; the exit status.
int runImage(const Options &options, const ImageRun &run);

} // namespace bootsim
