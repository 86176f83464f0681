// bootsim diff [--context N] [--exact-waits] A B: two bus traces compared as the bus saw them.
// Exit status: 0 the same, 1 they differ (or the report could not be written), 2 bad input.
#include <iostream>
#include <memory>

#include "chip_setup.h"
#include "cli/action.h"
#include "diff/compare.h"
#include "outputs/output_file.h"

namespace bootsim {

namespace {

// Upper limit for --context, checked before the value is narrowed to unsigned: 1000000 is
// accepted, 1000001 is a usage error.
constexpr uint64_t MAX_CONTEXT = 1000000;

// Filled in by the command-line parser. The context stays text so that an empty string can mean
// "not given", which leaves the default of DiffOptions in place.
struct Diff {
    std::string a, b, contextText;
    bool exactWaits = false;
};

// The program's own options shape a run, and diff runs nothing.
void refuseRunOptions(const CLI::App &program) {
    // Walks the options of the program, not those of the subcommand, so diff's own --context and
    // --exact-waits don't trip it. A count above 0 means the option was given.
    for (const CLI::Option *o : program.get_options())
        if (o->count() > 0 && o->get_name() != "--help")
            throw UsageError{"diff: " + o->get_name() + " applies to a run, not to diff"};
}

int runDiff(const CLI::App &program, const Diff &d) {
    sim::diff::DiffOptions options;
    options.exactWaits = d.exactWaits;
    try {
        // Runs before either trace is read, so a misplaced option is reported even when the files
        // are bad too.
        refuseRunOptions(program);
        if (!d.contextText.empty()) {
            uint64_t n = chip::optionNumber("--context", d.contextText);
            if (n > MAX_CONTEXT)
                throw UsageError{"--context: at most " + std::to_string(MAX_CONTEXT) + " lines"};
            options.context = static_cast<unsigned>(n);
        }
    } catch (const UsageError &e) {
        std::cerr << "bootsim: " << e.text << "\n";
        return EXIT_USAGE;
    } catch (const chip::OptionError &e) {
        std::cerr << "bootsim: " << e.what() << "\n";
        return EXIT_USAGE;
    }
    sim::diff::DiffResult result;
    try {
        // A TraceError from either read or from the comparison ends the action before the report
        // is opened.
        result =
            sim::diff::compareTraces(sim::diff::readTrace(d.a), sim::diff::readTrace(d.b), options);
    } catch (const sim::diff::TraceError &e) {
        std::cerr << "bootsim: diff: " << e.what() << "\n";
        return EXIT_USAGE;
    }
    sim::OutputFile out("the report", "-");
    out.stream() << result.report;
    // Closed before the verdict is returned, because a failed write must win over the result:
    // equal traces still give EXIT_VERDICT when the report was not written.
    const std::string failed = out.close();
    if (!failed.empty()) {
        std::cerr << "bootsim: " << failed << "\n";
        return EXIT_VERDICT;
    }
    return result.same ? 0 : EXIT_VERDICT;
}

} // namespace

Action addDiff(CLI::App &program, const Options &) {
    // Shared with the returned action: the parser writes into these fields through references
    // after addDiff has returned, and the run reads them later.
    auto diff = std::make_shared<Diff>();
    CLI::App *command = program.add_subcommand(
        "diff", "compare two bus traces (text or JSON Lines, full or normalized; timer reads "
                "folded into waits): the first difference with context, the rest aligned, and "
                "the registers that differ; exit 0 the same, 1 different, 2 bad input");
    // Its own footer: the program's names the chip presets and the exit statuses of a run.
    command->footer("Exit status: 0 the same, 1 different (or the report not written), 2 bad input "
                    "or usage.");
    command->add_option("A", diff->a, "first trace")->required()->type_name("FILE");
    command->add_option("B", diff->b, "second trace")->required()->type_name("FILE");
    command
        ->add_option("--context", diff->contextText,
                     "lines shown on each side of the first "
                     "difference (default 5)")
        ->type_name("N");
    command->add_flag("--exact-waits", diff->exactWaits,
                      "waits of different lengths differ (default: compared by place only)");
    // The program is captured by reference, so it must outlive the action.
    return {command, "bootsim diff [--context N] [--exact-waits] A B",
            [diff, &program] { return runDiff(program, *diff); }};
}

} // namespace bootsim
