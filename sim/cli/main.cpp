// bootsim: runs the boot image on an emulated IOP against the chip model.
//
//   bootsim [options] IMAGE.elf                     reset to hand-off
//   bootsim call [options] IMAGE.elf NAME [ARG ...]  one operation of the image
//   bootsim diff [--context N] [--exact-waits] A B   two bus traces compared
//   bootsim faults [options] IMAGE.elf              a fault campaign
//   bootsim faults report [options] FILES.jsonl...  a campaign rebuilt from its records
//   bootsim faults diff [--fail-on LIST] A B        two campaigns of two images compared
//   bootsim --version                               the version and the commit of the build
//
// Exit status: 0 for a correct hand-off (or a clean return of a call, or a guest's successful
// exit), 1 for any other verdict or an output that could not be written, 2 for bad input or
// usage, 128 + the signal when interrupted (130 Ctrl-C, 143 SIGTERM, 129 SIGHUP).
//
// Each action is a file of its own (see action.h); this one parses the command line and runs
// the action it names.

#include <CLI/CLI.hpp>

#include <algorithm>
#include <csignal>
#include <fstream>
#include <iostream>
#include <memory>
#include <vector>

#include "chip_setup.h"
#include "cli/action.h"
#include "cli/options.h"
#include "command_line.h"
#include "outputs/output_file.h"

namespace {

using bootsim::Action;

// Every action, in the order of the usage lines; the first is the one without a subcommand.
constexpr bootsim::AddAction ACTIONS[] = {
    bootsim::addBoot,   bootsim::addCall,         bootsim::addDiff,
    bootsim::addFaults, bootsim::addFaultsReport, bootsim::addFaultsDiff,
};

// The values that may be given empty: an empty command line for the guest is one.
const std::vector<std::string> MAY_BE_EMPTY = {"--cmdline"};

// The usage lines as the actions must be typed: all of them for the program, one for an action.
// The help of an action that takes the program's options lists them too.
class Usage : public CLI::Formatter {
  public:
    explicit Usage(const std::vector<Action> &actions) : actions_(actions) {}

    std::string make_help(const CLI::App *app, std::string name,
                          CLI::AppFormatMode mode) const override {
        const CLI::App *program = app->get_parent();
        if (mode == CLI::AppFormatMode::Sub || !program || !app->get_fallthrough())
            return CLI::Formatter::make_help(app, name, mode);
        std::vector<const CLI::Option *> shared =
            program->get_options([program](const CLI::Option *o) {
                return o->nonpositional() && o != program->get_help_ptr();
            });
        // The program's options by heading, the headings in the order of their first option.
        std::vector<std::pair<std::string, std::vector<const CLI::Option *>>> groups;
        for (const CLI::Option *o : shared) {
            const std::string heading = groupOf(app, *o);
            if (heading.empty())
                continue;
            auto g = std::find_if(groups.begin(), groups.end(),
                                  [&](const auto &k) { return k.first == heading; });
            if (g == groups.end())
                g = groups.insert(groups.end(), {heading, {}});
            g->second.push_back(o);
        }
        std::string text = make_description(app) + make_usage(app, name) + make_positionals(app) +
                           make_groups(app, mode);
        for (auto &g : groups)
            text += make_group(g.first, false, std::move(g.second));
        return text + "\n" + make_footer(app);
    }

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
    std::string groupOf(const CLI::App *app, const CLI::Option &o) const {
        for (const Action &a : actions_)
            if (a.command == app && a.programOptionGroup)
                return a.programOptionGroup(o);
        return "Options of every run";
    }

    const std::vector<Action> &actions_;
};

// The action whose arguments were being parsed: a subcommand named on the command line (the last
// of those parsed, which is the innermost: faults report under faults), else the program.
const CLI::App &parsedAction(const CLI::App &app, const std::vector<Action> &actions) {
    for (auto a = actions.rbegin(); a != actions.rend(); ++a)
        if (a->command != &app && a->command->parsed())
            return *a->command;
    return app;
}

// "unknown action faultz; did you mean faults?" when the image of the action parsed (the
// program's, or faults' for the actions under it) is no file and near the name of one of the
// actions under that one (the nearest), else "".
std::string mistypedAction(const CLI::App &app, const std::vector<Action> &actions) {
    const CLI::App &at = parsedAction(app, actions);
    const CLI::Option *imageOption = at.get_option_no_throw("IMAGE");
    if (!imageOption || imageOption->empty())
        return std::string();
    const std::string image = imageOption->results().front();
    if (image.empty() || std::ifstream(image))
        return std::string();
    std::vector<std::string> names;
    for (const Action &a : actions)
        if (a.command != &app && a.command->get_parent() == &at)
            names.push_back(a.command->get_name());
    const std::string meant = chip::nearestName(image, names);
    if (meant.empty())
        return std::string();
    return "unknown action " + image + "; did you mean " + meant + "?";
}

// "bootsim call --help" for a usage error of call, "bootsim faults report --help" for one of
// report.
std::string helpCommand(const CLI::App &action) {
    std::string name;
    for (const CLI::App *a = &action; a->get_parent(); a = a->get_parent())
        name = a->get_name() + (name.empty() ? "" : " " + name);
    return name.empty() ? "bootsim --help" : "bootsim " + name + " --help";
}

} // namespace

int main(int argc, char **argv) {
    sim::reserveStandardDescriptors();
    // A closed pipe is a failed write to report, not a reason to die silently.
    std::signal(SIGPIPE, SIG_IGN);
    // Past the file size limit likewise: the output that hit it fails the run, saying so.
    std::signal(SIGXFSZ, SIG_IGN);
    CLI::App app{"Runs the IOP boot image on an emulated ARM926EJ-S against the chip model.",
                 "bootsim"};
    std::vector<Action> actions;
    // Before the subcommands are added: they take the formatter and the footer from the program.
    app.formatter(std::make_shared<Usage>(actions));
    app.footer(chip::chipSetupHelp() +
               "\nExit status: 0 correct hand-off (or clean return, or the guest's successful "
               "exit), 1 any other verdict or an output not written, 2 bad input or usage, 128 + "
               "the signal when interrupted (130 Ctrl-C, 143 SIGTERM, 129 SIGHUP).");
    app.set_version_flag("--version", BOOTSIM_VERSION_TEXT,
                         "show the version of bootsim and the commit it was built from");
    bootsim::Options options;
    bootsim::addOptions(app, options);
    for (bootsim::AddAction add : ACTIONS)
        actions.push_back(add(app, options));
    // An image where an action would be: an action mistyped.
    auto mistyped = [&] { return mistypedAction(app, actions); };

    if (const std::string empty = chip::emptyAssignment(app, argc, argv); !empty.empty()) {
        std::cerr << "bootsim: " << empty << "\n";
        return bootsim::EXIT_USAGE;
    }
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError &e) {
        if (e.get_exit_code() == 0)
            return chip::printRequested(app, e, "bootsim");
        const std::string action = mistyped();
        std::cerr << "bootsim: " << (action.empty() ? chip::parseErrorText(app, e) : action)
                  << "\nRun " << helpCommand(parsedAction(app, actions))
                  << " for more information.\n";
        return bootsim::EXIT_USAGE;
    }
    if (const std::string action = mistyped(); !action.empty()) {
        std::cerr << "bootsim: " << action << "\nRun " << helpCommand(parsedAction(app, actions))
                  << " for more information.\n";
        return bootsim::EXIT_USAGE;
    }
    const std::string empty = chip::emptyValue(app, MAY_BE_EMPTY);
    if (!empty.empty()) {
        std::cerr << "bootsim: " << empty << "\n";
        return bootsim::EXIT_USAGE;
    }
    const CLI::App &action = parsedAction(app, actions);
    for (const Action &a : actions)
        if (a.command == &action)
            return a.run();
    return actions.front().run();
}
