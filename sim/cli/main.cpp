// bootsim: runs the boot image on an emulated IOP against the chip model.
//
//   bootsim [options] IMAGE.elf                     reset to hand-off
//   bootsim call [options] IMAGE.elf NAME [ARG ...]  one operation of the image
//   bootsim diff [--context N] [--exact-waits] A B   two bus traces compared
//
// Exit status: 0 for a correct hand-off (or a clean return of a call, or a guest's successful
// exit), 1 for any other verdict or an output that could not be written, 2 for bad input or
// usage, 130 when interrupted.
//
// Each action is a file of its own (see action.h); this one parses the command line and runs
// the action it names.

#include <CLI/CLI.hpp>

#include <csignal>
#include <iostream>
#include <memory>
#include <vector>

#include "chip_setup.h"
#include "cli/action.h"
#include "cli/options.h"
#include "outputs/output_file.h"

namespace {

using bootsim::Action;

// Every action, in the order of the usage lines; the first is the one without a subcommand.
constexpr bootsim::AddAction ACTIONS[] = {
    bootsim::addBoot,
    bootsim::addCall,
    bootsim::addDiff,
    bootsim::addFaults,
};

// The usage lines as the actions must be typed: all of them for the program, one for an action.
class Usage : public CLI::Formatter {
  public:
    explicit Usage(const std::vector<Action> &actions) : actions_(actions) {}

    std::string make_usage(const CLI::App *app, std::string) const override {
        std::string lines;
        for (const Action &a : actions_) {
            if (a.command == app && app->get_parent())
                return "Usage: " + a.usage + "\n";
            lines += (lines.empty() ? "Usage: " : "       ") + a.usage + "\n";
        }
        return lines;
    }

  private:
    const std::vector<Action> &actions_;
};

} // namespace

int main(int argc, char **argv) {
    sim::reserveStandardDescriptors();
    // A closed pipe is a failed write to report, not a reason to die silently.
    std::signal(SIGPIPE, SIG_IGN);
    CLI::App app{"Runs the IOP boot image on an emulated ARM926EJ-S against the chip model.",
                 "bootsim"};
    std::vector<Action> actions;
    // Before the subcommands are added: they take the formatter and the footer from the program.
    app.formatter(std::make_shared<Usage>(actions));
    app.footer(chip::chipSetupHelp() +
               "\nExit status: 0 correct hand-off (or clean return, or the guest's successful "
               "exit), 1 any other verdict or an output not written, 2 bad input or usage, 130 "
               "interrupted (Ctrl-C).");
    bootsim::Options options;
    bootsim::addOptions(app, options);
    for (bootsim::AddAction add : ACTIONS)
        actions.push_back(add(app, options));

    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError &e) {
        if (e.get_exit_code() == 0)
            return app.exit(e);
        std::cerr << "bootsim: " << e.what() << "\nRun bootsim --help for more information.\n";
        return bootsim::EXIT_USAGE;
    }
    for (const Action &a : actions)
        if (a.command != &app && a.command->parsed())
            return a.run();
    return actions.front().run();
}
