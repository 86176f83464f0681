// bootsim faults report [options] FILES.jsonl...: a campaign put back together from the records
// of its shards: checked to be one campaign's whole records, its summary, fault map and exit
// status rebuilt from them, and its records written as the unsharded campaign writes them.
//
// bootsim faults diff [--fail-on LIST] A.jsonl B.jsonl: two campaigns of two images compared,
// by function and source line; exit status 1 on a new result in the --fail-on outcomes.
//
// Exit status of both: 0 no result (report) or no new result (diff) in the --fail-on outcomes,
// 1 one or more (or an output could not be written), 2 bad input or usage.
#include <algorithm>
#include <iostream>
#include <memory>
#include <optional>

#include "cli/action.h"
#include "faults/campaign_diff.h"
#include "faults/merge.h"
#include "faults/report.h"
#include "outputs/output_file.h"

namespace bootsim {

namespace {

namespace faults = sim::faults;

int fail(const std::string &text, int status) {
    std::cerr << "bootsim: " << text << "\n";
    return status;
}

// The options a report or a diff refuses: the program's and the campaign's, which shape runs.
void refuseRunOptions(const CLI::App &command, const std::string &name) {
    for (const CLI::App *app = command.get_parent(); app; app = app->get_parent())
        for (const CLI::Option *o : app->get_options())
            if (o->count() > 0 && o->get_name() != "--help")
                throw UsageError{"faults " + name + ": " + o->get_name() +
                                 " applies to a campaign or a run, not to " + name};
}

// --fail-on's outcomes: empty for "none"; throws UsageError.
std::vector<faults::Outcome> failOnOutcomes(const std::string &text) {
    if (text == "none")
        return {};
    if (("," + text + ",").find(",none,") != std::string::npos)
        throw UsageError{"--fail-on: \"" + text + "\": none stands alone"};
    std::string why;
    std::optional<std::vector<faults::Outcome>> o = faults::parseOutcomes(text, why);
    if (!o)
        throw UsageError{"--fail-on: " + why};
    return *o;
}

std::vector<faults::Outcome> outcomes(const char *option, const std::string &text) {
    std::string why;
    std::optional<std::vector<faults::Outcome>> o = faults::parseOutcomes(text, why);
    if (!o)
        throw UsageError{std::string(option) + ": " + why};
    return *o;
}

bool among(const std::vector<faults::Outcome> &list, faults::Outcome o) {
    return std::find(list.begin(), list.end(), o) != list.end();
}

struct Report {
    std::vector<std::string> files;
    std::string out, faultMap, faultMapClass = "security", failOn = "security,hijack", keep;
};

// The outcomes of an option that the records must hold: those kept (empty: every one); throws
// UsageError naming the first that is not.
void checkKept(const char *option, const std::vector<faults::Outcome> &asked,
               const faults::CampaignHeader &h) {
    if (h.kept.empty())
        return;
    for (faults::Outcome o : asked)
        if (!among(h.kept, o))
            throw UsageError{std::string(option) + ": the records keep " +
                             faults::outcomeList(h.kept) + " only, not " + faults::outcomeName(o)};
}

int runReport(const CLI::App &command, const Report &r) {
    std::vector<faults::Outcome> failOn, mapClasses, kept;
    try {
        refuseRunOptions(command, "report");
        failOn = failOnOutcomes(r.failOn);
        mapClasses = outcomes("--fault-map-class", r.faultMapClass);
        if (!r.keep.empty())
            kept = faults::inOrder(outcomes("--keep", r.keep));
    } catch (const UsageError &e) {
        return fail(e.text, EXIT_USAGE);
    }

    sim::OutputFiles outputs;
    sim::OutputFile *records = nullptr, *map = nullptr;
    std::unique_ptr<sim::OutputFile> stdoutFile;
    try {
        for (const std::string &f : r.files)
            outputs.addInput("one of the records read", f);
        std::vector<sim::NamedFile> asked;
        if (!r.out.empty())
            asked.push_back({"the records", r.out});
        if (!r.faultMap.empty())
            asked.push_back({"the fault map", r.faultMap});
        std::vector<sim::NamedFile> notStandardError = asked;
        // The records on standard output send the summary to standard error.
        if (r.out != "-")
            asked.push_back({"the summary", "-"});
        outputs.checkApart(asked);
        outputs.checkApartFromStandardError(notStandardError);
        if (!r.out.empty())
            records = &outputs.open("the records", r.out);
        if (!r.faultMap.empty())
            map = &outputs.open("the fault map", r.faultMap);
        if (!outputs.standardOutput())
            stdoutFile = std::make_unique<sim::OutputFile>("the summary", "-");
    } catch (const sim::OutputError &e) {
        outputs.abandon();
        return fail(e.what(), EXIT_USAGE);
    }

    faults::MergedCampaign m;
    try {
        m = faults::mergeCampaign(r.files);
        checkKept("--keep", kept, m.header);
        checkKept("--fail-on", failOn, m.header);
        checkKept("--fault-map-class", mapClasses, m.header);
        if (records)
            faults::writeMerged(records->stream(), m, kept);
    } catch (const faults::MergeError &e) {
        outputs.abandon();
        return fail("faults report: " + std::string(e.what()), EXIT_USAGE);
    } catch (const UsageError &e) {
        outputs.abandon();
        return fail("faults report: " + e.text, EXIT_USAGE);
    }
    if (map) {
        faults::writeFaultMap(map->stream(), m.tally, mapClasses, "faults_" + r.faultMapClass);
        const std::string warning = faults::outsideFilesWarning(m.tally);
        if (!warning.empty())
            std::cerr << "bootsim: faults: warning: " << warning << "\n";
    }
    std::vector<std::string> failed = outputs.close();

    faults::SummaryContext context;
    context.image = "SHA-256 " + m.header.image;
    context.facts = m.facts;
    context.end = m.header.runs;
    for (faults::Outcome o : faults::ALL_OUTCOMES)
        if (!m.header.kept.empty() && !among(m.header.kept, o))
            context.uncounted.push_back(o);
    std::ostream &summary = stdoutFile ? stdoutFile->stream() : std::cerr;
    summary << faults::formatSummary(context, m.tally) << std::flush;
    if (stdoutFile && !stdoutFile->close().empty())
        failed.push_back(stdoutFile->error());
    for (const std::string &text : failed)
        std::cerr << "bootsim: " << text << "\n";
    if (!failed.empty() || !std::cerr)
        return EXIT_VERDICT;
    for (faults::Outcome o : failOn)
        if (m.tally.count(o) != 0)
            return EXIT_VERDICT;
    return 0;
}

struct Diff {
    std::string before, after, failOn = "security,hijack";
};

int runDiff(const CLI::App &command, const Diff &d) {
    std::vector<faults::Outcome> failOn;
    try {
        refuseRunOptions(command, "diff");
        failOn = failOnOutcomes(d.failOn);
    } catch (const UsageError &e) {
        return fail(e.text, EXIT_USAGE);
    }
    faults::CampaignDiff result;
    try {
        result = faults::diffCampaigns(d.before, d.after, failOn);
    } catch (const faults::MergeError &e) {
        return fail("faults diff: " + std::string(e.what()), EXIT_USAGE);
    }
    sim::OutputFile out("the report", "-");
    out.stream() << result.report;
    const std::string failed = out.close();
    if (!failed.empty())
        return fail(failed, EXIT_VERDICT);
    return result.newResults ? EXIT_VERDICT : 0;
}

const char *const FAIL_ON_HELP = "outcomes that make the exit status 1, by commas, or none "
                                 "(default security,hijack)";

} // namespace

Action addFaultsReport(CLI::App &program, const Options &) {
    CLI::App *faultsCommand = program.get_subcommand("faults");
    auto r = std::make_shared<Report>();
    CLI::App *command = faultsCommand->add_subcommand(
        "report", "a campaign put back together from the records of its shards (in any order): "
                  "checked to be one campaign's whole records, its summary, fault map and exit "
                  "status rebuilt, its records written as the unsharded campaign writes them");
    // Its own options only: those of a campaign and of a run shape no report.
    command->fallthrough(false);
    command->footer("Exit status: 0 no result in the --fail-on outcomes, 1 one or more (or an "
                    "output not written), 2 bad input or usage (files that are not one "
                    "campaign's whole records: a shard or ids missing, a file of another "
                    "campaign, a shard twice).");
    command->add_option("FILES", r->files, "the campaign's records (--out), one file per shard")
        ->required()
        ->type_name("FILE.jsonl");
    command
        ->add_option("--out", r->out,
                     "write the records as the campaign without --shard writes them (- for "
                     "standard output, the summary then to standard error)")
        ->type_name("FILE.jsonl");
    command->add_option("--fault-map", r->faultMap, "write the fault map (an lcov tracefile)")
        ->type_name("FILE.info");
    command
        ->add_option("--fault-map-class", r->faultMapClass,
                     "the outcomes the fault map counts, by commas (default security)")
        ->type_name("LIST");
    command->add_option("--fail-on", r->failOn, FAIL_ON_HELP)->type_name("LIST");
    command
        ->add_option("--keep", r->keep,
                     "with --out, write the records of these outcomes only, by commas (the header "
                     "says what was kept)")
        ->type_name("LIST");
    return {command,
            "bootsim faults report [--out FILE.jsonl] [--fault-map FILE.info] [--fault-map-class "
            "LIST] [--fail-on LIST] [--keep LIST] FILES.jsonl...",
            [r, command] { return runReport(*command, *r); }};
}

Action addFaultsDiff(CLI::App &program, const Options &) {
    CLI::App *faultsCommand = program.get_subcommand("faults");
    auto d = std::make_shared<Diff>();
    CLI::App *command = faultsCommand->add_subcommand(
        "diff", "two campaigns of two images compared (before and after a change), by function "
                "and source line: the outcomes before and after, and the results that are new; "
                "sites are matched by function, source line and model, not by address");
    command->fallthrough(false);
    command->footer("Exit status: 0 no new result in the --fail-on outcomes, 1 one or more (or "
                    "the report not written), 2 bad input or usage (a file that is no campaign's "
                    "whole records, campaigns of different models).");
    command->add_option("A", d->before, "the records of the campaign before")
        ->required()
        ->type_name("FILE.jsonl");
    command->add_option("B", d->after, "the records of the campaign after")
        ->required()
        ->type_name("FILE.jsonl");
    command->add_option("--fail-on", d->failOn, FAIL_ON_HELP)->type_name("LIST");
    return {command, "bootsim faults diff [--fail-on LIST] A.jsonl B.jsonl",
            [d, command] { return runDiff(*command, *d); }};
}

} // namespace bootsim
