// The actions of bootsim, one file each. An action adds its subcommand to the program (which
// holds the options every action takes, see addOptions) and runs when it was given.
#pragma once

#include <CLI/CLI.hpp>

#include <functional>
#include <string>

#include "cli/options.h"

namespace bootsim {

struct Action {
    CLI::App *command;        // its subcommand, or the program itself for the action without one
    std::string usage;        // how it is typed: "bootsim call [OPTIONS] IMAGE.elf NAME [ARG ...]"
    std::function<int()> run; // the exit status
    // The heading under which the action's help lists an option of the program, "" to leave it
    // out; none: every one under "Options of every run".
    std::function<std::string(const CLI::Option &)> programOptionGroup = nullptr;
};

// Each adds itself to program; options are the program's, parsed by the time the action runs.
using AddAction = Action (*)(CLI::App &program, const Options &options);

Action addBoot(CLI::App &program, const Options &options);   // reset to hand-off, no subcommand
Action addCall(CLI::App &program, const Options &options);   // call IMAGE NAME ARG...
Action addDiff(CLI::App &program, const Options &options);   // diff A B
Action addFaults(CLI::App &program, const Options &options); // faults IMAGE
// Under faults, after it: faults report FILES..., faults diff A B.
Action addFaultsReport(CLI::App &program, const Options &options);
Action addFaultsDiff(CLI::App &program, const Options &options);

} // namespace bootsim
