// bootsim faults [options] IMAGE.elf: a fault campaign. The golden run first, then one faulted
// run per fault of each model at each executed instruction, each compared with the golden run;
// a record per run (--out), the outcomes by model and the functions and call sites with the most
// security and hijack results (standard output), a fault map (--fault-map). --replay ID runs one
// faulted run again from reset with the outputs of a boot.
//
// Exit status: 0 no result in the --fail-on classes, 1 one or more (or the golden run does not
// hand off correctly, or an output could not be written), 2 bad input or usage, 128 + the signal
// when interrupted (what finished is written). A replay's status is a boot's, or 1 where its
// outcome is one of the --fail-on outcomes.
#include <algorithm>
#include <chrono>
#include <fstream>
#include <iostream>
#include <memory>
#include <optional>
#include <thread>

#include <unistd.h>

#include "chip_setup.h"
#include "cli/action.h"
#include "cli/run_image.h"
#include "command_line.h"
#include "faults/campaign.h"
#include "faults/header.h"
#include "faults/progress.h"
#include "faults/records.h"
#include "faults/sha256.h"
#include "image/line_table.h"
#include "image/symbols.h"
#include "outputs/output_file.h"
#include "outputs/summary.h"
#include "outputs/terminal.h"
#include "text.h"

namespace bootsim {

namespace {

namespace faults = sim::faults;

struct Faults {
    std::string image;
    std::string models = faults::DEFAULT_MODELS, range, faultMapClass = "security", jobs, shard,
                failOn = "security,hijack", replay, from, resume, keep, detected, order, window,
                secondModels;
    OutputPaths outputs; // the campaign's (see outputTable)
    bool permanent = false, allPasses = false, fromReset = false;

    // As checked.
    faults::CampaignOptions campaign;
    std::vector<faults::Outcome> failOnClasses; // empty for "none"
    std::vector<faults::Outcome> mapClasses;
    std::optional<uint64_t> replayId;
    std::optional<faults::CampaignHeader> fromHeader; // --from's
    // The campaign options, to tell those given from their defaults.
    std::vector<const CLI::Option *> campaignOptions;

    // The options of a campaign or of a replay; throws UsageError or chip::OptionError.
    void check(const Options &o) {
        takeFromHeader(o);
        std::string why;
        std::optional<std::vector<faults::ModelSpec>> m = faults::parseModels(models, why);
        if (!m)
            throw UsageError{"--models: " + why};
        campaign.models = *m;
        checkOrder();
        campaign.permanent = permanent;
        campaign.golden.allPasses = allPasses;
        campaign.fromReset = fromReset;
        if (failOn != "none" && ("," + failOn + ",").find(",none,") != std::string::npos)
            throw UsageError{"--fail-on: \"" + failOn + "\": none stands alone"};
        if (failOn != "none") {
            std::optional<std::vector<faults::Outcome>> classes =
                faults::parseOutcomes(failOn, why);
            if (!classes)
                throw UsageError{"--fail-on: " + why};
            failOnClasses = *classes;
        }
        std::optional<std::vector<faults::Outcome>> mapped =
            faults::parseOutcomes(faultMapClass, why);
        if (!mapped)
            throw UsageError{"--fault-map-class: " + why};
        mapClasses = *mapped;
        if (!keep.empty()) {
            std::optional<std::vector<faults::Outcome>> k = faults::parseOutcomes(keep, why);
            if (!k)
                throw UsageError{"--keep: " + why};
            campaign.kept = faults::inOrder(*k);
        }
        if (!shard.empty()) {
            std::optional<faults::Shard> s = faults::parseShard(shard, why);
            if (!s)
                throw UsageError{"--shard: " + why};
            campaign.shard = *s;
        }
        campaign.jobs = std::max(1u, std::thread::hardware_concurrency());
        if (!jobs.empty()) {
            const uint32_t n = chip::optionNumber("--jobs", jobs);
            if (n < 1 || n > MAX_JOBS)
                throw UsageError{"--jobs: \"" + jobs + "\": from 1 to " + std::to_string(MAX_JOBS)};
            campaign.jobs = n;
        }
        if (!replay.empty())
            replayId = chip::optionNumber("--replay", replay);
        if (!from.empty() && !replayId)
            throw UsageError{"faults: --from applies to --replay: give --replay ID as well"};
        resolveRange();
        resolveDetected();
        if (!o.semihostRoot.empty())
            throw UsageError{"faults: --semihost-root: a checkpoint cannot take back what a run "
                             "did to host files"};
        // What only one run takes, and what only a campaign does: the value and the option.
        std::vector<std::pair<const std::string *, std::string>> runOnly, campaignOnly;
        for (const OutputRow &row : outputTable()) {
            if (row.taker == Taker::Run)
                runOnly.emplace_back(&o.outputs.file(row.option), row.option);
            else
                campaignOnly.emplace_back(&outputs.file(row.option), row.option);
        }
        runOnly.emplace_back(&o.gdb, "--gdb");
        campaignOnly.emplace_back(&shard, "--shard");
        campaignOnly.emplace_back(&jobs, "--jobs");
        campaignOnly.emplace_back(&resume, "--resume");
        campaignOnly.emplace_back(&keep, "--keep");
        if (!resume.empty() && !outputs.file("--out").empty())
            throw UsageError{"faults: --resume FILE writes on to FILE: leave out --out"};
        if (replayId) {
            for (const auto &c : campaignOnly)
                if (!c.first->empty())
                    throw UsageError{"faults: " + c.second +
                                     " applies to a campaign, not to --replay"};
        } else {
            for (const auto &r : runOnly)
                if (!r.first->empty())
                    throw UsageError{"faults: " + r.second +
                                     " applies to one run: give --replay ID as well"};
            if (o.profileSummary)
                throw UsageError{"faults: --profile-summary applies to one run: give --replay ID "
                                 "as well"};
        }
    }

    // --order, --window and --second-models; throws UsageError.
    void checkOrder() {
        if (!order.empty()) {
            const uint32_t n = chip::optionNumber("--order", order);
            if (n != 1 && n != 2)
                throw UsageError{"--order: \"" + order +
                                 "\": 1 (single faults) or 2 (pairs of faults)"};
            campaign.order = n;
        }
        if (campaign.order != 2) {
            if (!window.empty())
                throw UsageError{"faults: --window applies to pairs of faults: give --order 2"};
            if (!secondModels.empty())
                throw UsageError{
                    "faults: --second-models applies to pairs of faults: give --order 2"};
            return;
        }
        if (permanent)
            throw UsageError{"faults: --permanent: the faults of a pair (--order 2) are one-off"};
        if (!window.empty()) {
            const uint32_t n = chip::optionNumber("--window", window);
            if (n == 0)
                throw UsageError{"--window: \"" + window +
                                 "\": the second fault comes 1 or more cycles after the first"};
            campaign.window = n;
        }
        if (!secondModels.empty()) {
            std::string why;
            std::optional<std::vector<faults::ModelSpec>> m =
                faults::parseModels(secondModels, why);
            if (!m)
                throw UsageError{"--second-models: " + why};
            campaign.secondModels = *m;
        }
    }

    // --range against the image's symbols; throws UsageError.
    void resolveRange() {
        if (range.empty())
            return;
        const size_t dash = range.find('-');
        if (dash != std::string::npos) {
            std::optional<uint32_t> a = chip::parseNumber(range.substr(0, dash));
            std::optional<uint32_t> b = chip::parseNumber(range.substr(dash + 1));
            if (!a || !b || *a >= *b)
                throw UsageError{"--range: \"" + range +
                                 "\" is neither a function nor ADDR-ADDR with the first below "
                                 "the second"};
            campaign.golden.range = faults::AddressRange{*a, *b};
            return;
        }
        sim::ElfImage elf;
        try {
            elf = sim::loadElfImage(image);
        } catch (const sim::ImageError &e) {
            throw UsageError{e.what()};
        }
        sim::SymbolTable symbols(elf.symbols);
        std::optional<sim::FunctionEntry> f = symbols.function(range);
        std::optional<sim::CodeRange> code = f ? symbols.codeAt(f->addr) : std::nullopt;
        if (!code) {
            // The function meant, by the names a range takes.
            std::vector<std::string> names;
            for (const sim::Symbol &s : elf.symbols)
                if (s.kind == sim::Symbol::Kind::Function && s.defined)
                    names.push_back(sim::withoutParameters(sim::demangle(s.name)));
            const std::string meant = chip::nearestName(range, names);
            throw UsageError{"--range: \"" + range + "\" is no function of " + image +
                             (meant.empty() ? " (give a function's name or ADDR-ADDR)"
                                            : "; did you mean " + meant + "?")};
        }
        campaign.golden.range = faults::AddressRange{code->start, code->end};
        rangeText = range + " (" + chip::hex(code->start) + "-" + chip::hex(code->end) + ")";
    }

    // The fail-closed routine: --detected's symbol, else the image's mark; throws UsageError.
    // Where the image cannot be loaded, running it says why.
    void resolveDetected() {
        sim::ElfImage elf;
        try {
            elf = sim::loadElfImage(image);
        } catch (const sim::ImageError &e) {
            if (detected.empty())
                return;
            throw UsageError{e.what()};
        }
        try {
            campaign.golden.failClosed = faults::failClosedOf(elf, detected);
        } catch (const faults::CampaignError &e) {
            throw UsageError{std::string(detected.empty() ? "faults: " : "--detected: ") + image +
                             ": " + e.what()};
        }
    }

    // With --from, the campaign's options from the header of its records, for an image of the
    // same SHA-256; throws UsageError.
    void takeFromHeader(const Options &o) {
        if (from.empty())
            return;
        for (const CLI::Option *c : campaignOptions)
            if (c->count() > 0)
                throw UsageError{"faults: " + c->get_name() +
                                 ": --from takes the campaign's options from its records"};
        const std::vector<std::pair<bool, const char *>> runOptions = {
            {!o.chip.chipId.empty(), "--chip-id"},
            {!o.chip.presets.empty(), "--preset"},
            {!o.chip.sets.empty(), "--set"},
            {!o.chip.timerStart.empty(), "--timer-start"},
            {o.timerStuck, "--timer-stuck"},
            {!o.maxCycles.empty(), "--max-cycles"},
            {!o.sp.empty(), "--sp"},
            {!o.semihostQuota.empty(), "--semihost-quota"},
            {o.cmdlineOption && o.cmdlineOption->count() > 0, "--cmdline"},
        };
        for (const auto &r : runOptions)
            if (r.first)
                throw UsageError{std::string("faults: ") + r.second +
                                 ": --from takes the campaign's options from its records"};
        std::ifstream in(from, std::ios::binary);
        std::string first;
        if (!in || !std::getline(in, first))
            throw UsageError{"faults: --from: " + from + " cannot be read or is empty"};
        std::string why;
        fromHeader = faults::parseHeader(first, why);
        if (!fromHeader)
            throw UsageError{"faults: --from: " + from + ": " + why};
        const std::optional<std::string> sha = faults::sha256OfFile(image);
        if (sha && *sha != fromHeader->image)
            throw UsageError{"faults: --from: the campaign of " + from +
                             " ran on an image of SHA-256 " + fromHeader->image + "; " + image +
                             " has SHA-256 " + *sha};
        models = fromHeader->models;
        if (fromHeader->order != 1) {
            order = std::to_string(fromHeader->order);
            window = fromHeader->window ? std::to_string(*fromHeader->window) : "";
            secondModels = fromHeader->secondModels;
        }
        range = fromHeader->range;
        permanent = fromHeader->permanent;
        allPasses = fromHeader->allPasses;
        detected = fromHeader->detected;
    }

    // The range as the summary shows it. resolveRange sets it only for a function, adding the
    // addresses found; for ADDR-ADDR it stays empty and runCampaign copies the typed text.
    std::string rangeText;
    static constexpr uint32_t MAX_JOBS = 1024;
};

// The set-up of the golden and the faulted runs: the checked chip and run options, nothing that
// writes.
sim::SimConfig quiet(sim::SimConfig c) {
    c.observers.clear();
    c.console = nullptr;
    c.warn = nullptr;
    c.progress = nullptr;
    c.driver = nullptr;
    return c;
}

// Hands the status back so that a caller can report and return in one statement.
int fail(const std::string &text, int status) {
    std::cerr << "bootsim: " << text << "\n";
    return status;
}

// The header of the campaign's records.
faults::CampaignHeader campaignHeader(const Faults &f, const sim::SimConfig &config,
                                      const std::string &imageSha256,
                                      const faults::CampaignFacts &facts) {
    faults::CampaignHeader h;
    h.image = imageSha256;
    h.chip = config.chip;
    h.timerStuck = config.timerStuck;
    h.maxCycles = config.maxCycles;
    h.sp = config.sp;
    h.semihostQuota = config.semihostQuota;
    h.cmdline = config.cmdline;
    for (const faults::ModelSpec &m : f.campaign.models)
        h.models += (h.models.empty() ? "" : ",") + m.name();
    h.permanent = f.campaign.permanent;
    if (f.campaign.order != 1) {
        h.order = f.campaign.order;
        h.window = f.campaign.window;
        for (const faults::ModelSpec &m :
             f.campaign.secondModels.empty() ? f.campaign.models : f.campaign.secondModels)
            h.secondModels += (h.secondModels.empty() ? "" : ",") + m.name();
    }
    h.range = f.range;
    h.allPasses = f.campaign.golden.allPasses;
    h.detected = f.detected;
    h.runs = facts.runs;
    h.shard = f.campaign.shard;
    h.version = BOOTSIM_VERSION_TEXT;
    h.golden = facts.golden;
    h.kept = f.campaign.kept;
    return h;
}

// The run set-up that a campaign's header holds, in place of the command line's.
sim::SimConfig withHeader(sim::SimConfig c, const faults::CampaignHeader &h) {
    c.chip = h.chip;
    c.timerStuck = h.timerStuck;
    c.maxCycles = h.maxCycles;
    c.sp = h.sp;
    c.semihostQuota = h.semihostQuota;
    c.cmdline = h.cmdline;
    return c;
}

double secondsSince(std::chrono::steady_clock::time_point t) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count();
}

// On a terminal: the runs of the shard and an estimate of their wall time, from the golden run's
// time and a few faulted runs spread over the shard; then the runs
// done, their rate and the time left as they are written. Elsewhere nothing, so that standard
// error stays the same from run to run.
void showProgress(faults::Campaign &campaign, sim::ProgressLine &line, double goldenSeconds,
                  const faults::Shard &shard) {
    const uint64_t total = campaign.runs();
    const uint64_t runs = shard.end(total) - shard.first(total);
    constexpr uint64_t TIMED = 16;
    const uint64_t timed = std::min(runs, TIMED);
    const double perRun = campaign.timeRuns(timed);
    line.message("bootsim: " +
                 faults::campaignEstimate(runs, campaign.workers(), goldenSeconds, perRun, timed) +
                 "\n");
    const auto begun = std::chrono::steady_clock::now();
    campaign.onProgress([&line, runs, begun](uint64_t done) {
        line.show(faults::campaignProgressText(done, runs, secondsSince(begun)));
    });
}

// The records of an interrupted part of the campaign, for --resume: checks that they are this
// campaign's (exit 2 otherwise), counts them, cuts a partial last line and opens the file to
// write on at the next id. Returns the runs resumed; throws UsageError.
uint64_t resumeFrom(const Faults &f, faults::Campaign &campaign,
                    const faults::CampaignHeader &header, faults::Tally &tally,
                    std::ofstream &out) {
    const faults::Shard &shard = f.campaign.shard;
    const uint64_t first = shard.first(campaign.runs());
    const uint64_t end = shard.end(campaign.runs());
    uint64_t next = first;
    std::string why, misplaced;
    std::optional<faults::RecordsRead> read = faults::readRecords(
        f.resume,
        [&](const faults::RecordEntry &e) {
            // Kept records leave out the runs of the other outcomes: their ids only rise.
            const bool inPlace = header.kept.empty() ? e.id == next : e.id >= next;
            if (!inPlace && misplaced.empty())
                misplaced = "record " + std::to_string(next - first + 1) + " has id " +
                            std::to_string(e.id) + " where the campaign's is " +
                            std::to_string(next);
            if (misplaced.empty() && e.id < end)
                campaign.count(tally, e.id, e.outcome);
            next = misplaced.empty() ? e.id + 1 : next + 1;
        },
        why);
    if (!read)
        throw UsageError{"faults: --resume: " + why};
    if (read->headerLine != header.line()) {
        std::string fields;
        for (const std::string &d : faults::differences(read->header, header))
            fields += (fields.empty() ? "" : ", ") + d;
        throw UsageError{"faults: --resume: " + f.resume +
                         " holds the records of another campaign (its " + fields +
                         " differ): give the options it was run with"};
    }
    if (!misplaced.empty())
        throw UsageError{"faults: --resume: " + f.resume + ": " + misplaced};
    if (next > end)
        throw UsageError{"faults: --resume: " + f.resume + " holds " +
                         std::to_string(next - first) + " records, more than the " +
                         std::to_string(end - first) + " runs of the campaign"};
    if (::truncate(f.resume.c_str(), static_cast<off_t>(read->completeBytes)) != 0)
        throw UsageError{"faults: --resume: " + f.resume +
                         " cannot be cut to its complete records"};
    // The end line of kept records: every run ran.
    if (read->ended && next <= end)
        next = end;
    if (!header.kept.empty())
        tally.runs = next - first; // the records kept stand for every run up to the last
    out.open(f.resume, std::ios::binary | std::ios::app);
    if (!out)
        throw UsageError{"faults: --resume: " + f.resume + " cannot be written"};
    campaign.resumeAt(next, tally);
    return next - first;
}

// The exit status of a run of that outcome: 1 where it is one of the --fail-on outcomes.
bool failsOn(const Faults &f, faults::Outcome o) {
    return std::find(f.failOnClasses.begin(), f.failOnClasses.end(), o) != f.failOnClasses.end();
}

int runCampaign(const Options &options, Faults &f) {
    Settings settings;
    sim::ElfImage elf;
    std::unique_ptr<sim::LineTable> lines;
    std::optional<std::string> imageSha256;
    try {
        settings = checkOptions(options, f.image, [&] { f.check(options); });
        elf = sim::loadElfImage(f.image);
        imageSha256 = faults::sha256OfFile(f.image);
        if (!imageSha256)
            throw sim::ImageError(f.image + " cannot be read");
        lines = std::make_unique<sim::LineTable>(f.image, BOOTSIM_SOURCE_DIR);
    } catch (const UsageError &e) {
        return fail(e.text, EXIT_USAGE);
    } catch (const chip::OptionError &e) {
        return fail(e.what(), EXIT_USAGE);
    } catch (const sim::ImageError &e) {
        return fail(e.what(), EXIT_USAGE);
    }
    if (f.rangeText.empty() && !f.range.empty())
        f.rangeText = f.range;

    // The outputs, opened before anything runs.
    sim::OutputFiles outputs;
    sim::OutputFile *records = nullptr, *map = nullptr;
    std::unique_ptr<sim::OutputFile> stdoutFile;
    try {
        outputs.addInput("the image", f.image);
        std::vector<sim::NamedFile> asked = outputFiles(f.outputs, Taker::Campaign);
        // The records on standard output send the summary to standard error.
        if (f.outputs.file("--out") != "-")
            asked.push_back({"the summary", "-"});
        outputs.checkApart(asked);
        // The summary shares standard error's file where it goes to standard output.
        std::vector<sim::NamedFile> notStandardError = asked;
        if (f.outputs.file("--out") != "-")
            notStandardError.pop_back();
        outputs.checkApartFromStandardError(notStandardError);
        auto open = [&](const std::string &option) -> sim::OutputFile * {
            const std::string &path = f.outputs.file(option);
            return path.empty() ? nullptr : &outputs.open(outputRow(option).what, path);
        };
        records = open("--out");
        map = open("--fault-map");
        if (!outputs.standardOutput())
            stdoutFile = std::make_unique<sim::OutputFile>("the summary", "-");
    } catch (const sim::OutputError &e) {
        outputs.abandon();
        return fail(e.what(), EXIT_USAGE);
    }

    const volatile std::sig_atomic_t *interrupt = sim::catchInterrupt();
    sim::SimConfig config = quiet(settings.config);
    config.interrupt = interrupt;
    std::unique_ptr<faults::Campaign> campaign;
    faults::CampaignResult result;
    sim::ProgressLine progress(sim::ProgressLine::standardErrorIsTerminal());
    std::ofstream resumedFile;
    std::ostream *recordStream = records ? &records->stream() : nullptr;
    uint64_t resumed = 0;
    try {
        const auto start = std::chrono::steady_clock::now();
        campaign = std::make_unique<faults::Campaign>(elf, config, f.campaign, *lines);
        if (sim::ProgressLine::standardErrorIsTerminal())
            showProgress(*campaign, progress, secondsSince(start), f.campaign.shard);
        const faults::CampaignHeader header =
            campaignHeader(f, settings.config, *imageSha256, campaign->facts(f.rangeText));
        if (!f.resume.empty()) {
            faults::Tally seed;
            resumed = resumeFrom(f, *campaign, header, seed, resumedFile);
            recordStream = &resumedFile;
        } else if (records)
            records->stream() << header.line() << std::flush;
        result = campaign->run(recordStream, interrupt);
        // Kept records say that every run ran.
        if (recordStream && !f.campaign.kept.empty() && !result.interrupted &&
            result.writeError.empty()) {
            *recordStream << faults::END_LINE << std::flush;
            if (!*recordStream)
                result.writeError = "the records could not be written";
        }
        progress.clear();
    } catch (const faults::GoldenFailed &e) {
        if (e.verdict.kind == sim::Verdict::Kind::Interrupted)
            return fail("faults: " + std::string(e.what()), sim::interruptedStatus());
        return fail("faults: " + std::string(e.what()), EXIT_VERDICT);
    } catch (const faults::CampaignError &e) {
        // Refused before any run: the outputs stay as they were.
        outputs.abandon();
        return fail("faults: " + std::string(e.what()), EXIT_USAGE);
    } catch (const UsageError &e) {
        return fail(e.text, EXIT_USAGE);
    } catch (const std::exception &e) {
        return fail(std::string("faults: ") + e.what(), EXIT_VERDICT);
    }
    if (map) {
        faults::writeFaultMap(map->stream(), result.tally, f.mapClasses,
                              "faults_" + f.faultMapClass);
        const std::string warning = faults::outsideFilesWarning(result.tally);
        if (!warning.empty())
            std::cerr << "bootsim: faults: warning: " << warning << "\n";
    }

    std::vector<std::string> failed = outputs.close();
    if (resumedFile.is_open()) {
        resumedFile.close();
        if (!resumedFile && result.writeError.empty())
            result.writeError = "the records could not be written";
        if (!result.writeError.empty())
            result.writeError = "writing the records to " + f.resume + " failed";
    }
    if (!result.writeError.empty() && failed.empty())
        failed.push_back(result.writeError);
    faults::SummaryContext context;
    context.image = f.image;
    context.facts = campaign->facts(f.rangeText);
    context.shard = f.campaign.shard;
    context.first = result.first;
    context.end = result.end;
    context.interrupted = result.interrupted;
    context.resumed = resumed;
    context.run = campaign->runFacts();
    if (resumed != 0 && !f.campaign.kept.empty())
        for (faults::Outcome o : faults::ALL_OUTCOMES)
            if (std::find(f.campaign.kept.begin(), f.campaign.kept.end(), o) ==
                f.campaign.kept.end())
                context.uncounted.push_back(o); // in the records resumed, not kept

    std::ostream &summary = stdoutFile ? stdoutFile->stream() : std::cerr;
    summary << faults::formatSummary(context, result.tally) << std::flush;
    if (stdoutFile && !stdoutFile->close().empty())
        failed.push_back(stdoutFile->error());
    for (const std::string &text : failed)
        std::cerr << "bootsim: " << text << "\n";
    if (result.interrupted)
        return sim::interruptedStatus();
    if (!failed.empty() || !std::cerr)
        return EXIT_VERDICT;
    for (faults::Outcome o : f.failOnClasses)
        if (result.tally.count(o) != 0)
            return EXIT_VERDICT;
    return 0;
}

// The run set-up of a replay: the command line's, or that of the campaign's header (--from).
sim::SimConfig replayConfig(const Faults &f, const sim::SimConfig &checked) {
    return f.fromHeader ? withHeader(checked, *f.fromHeader) : checked;
}

// What a replay finds before its faulted run: the golden run and the fault of the id.
struct ReplayFault {
    std::optional<faults::Golden> golden;
    std::optional<faults::Fault> fault;
    // Of a campaign of pairs: its plan and the pair of the id.
    std::shared_ptr<faults::PairPlan> pairs;
    std::optional<faults::Pair> pair;
};

int runReplay(const Options &options, const std::shared_ptr<Faults> &f) {
    auto record = std::make_shared<std::string>();
    auto outcome = std::make_shared<std::string>();
    auto found = std::make_shared<ReplayFault>();
    ImageRun run;
    run.image = f->image;
    run.title = "faults --replay " + f->replay;
    run.coverageTest = "faults_replay_" + f->replay;
    run.check = [f, &options] { f->check(options); };
    auto status = std::make_shared<bool>(false); // the outcome is one of --fail-on's
    // The golden run before a debugger is waited for: the one it debugs is the faulted run.
    run.prepare = [f, found, &options](const sim::ElfImage &elf, const sim::SimConfig &checked) {
        try {
            found->golden.emplace(elf, quiet(replayConfig(*f, checked)),
                                  faults::goldenOptions(f->campaign));
        } catch (const faults::CampaignError &e) {
            throw std::invalid_argument(std::string("faults: ") + e.what());
        } catch (const faults::GoldenFailed &e) {
            throw std::runtime_error(std::string("faults: ") + e.what());
        }
        faults::Plan plan(*found->golden, f->campaign.models, f->campaign.permanent);
        if (f->campaign.order == 2)
            found->pairs = std::make_shared<faults::PairPlan>(
                *found->golden, plan,
                f->campaign.secondModels.empty() ? f->campaign.models : f->campaign.secondModels,
                f->campaign.window);
        const uint64_t runs = found->pairs ? found->pairs->size() : plan.size();
        if (*f->replayId >= runs)
            throw std::invalid_argument(
                "faults: --replay: " + std::to_string(*f->replayId) +
                " is no run of this campaign" +
                (runs == 0 ? std::string(" (it has none)")
                           : " (its runs are 0 to " + std::to_string(runs - 1) + ")"));
        if (found->pairs && !options.gdb.empty())
            throw std::invalid_argument("faults: --replay of a pair of faults takes no --gdb");
        if (found->pairs)
            found->pair = found->pairs->at(*f->replayId);
        else
            found->fault = plan.at(*f->replayId);
    };
    run.runWith = [f, found, record, outcome, status](const sim::ElfImage &elf,
                                                      const sim::SimConfig &checked) {
        const faults::Golden &golden = *found->golden;
        sim::LineTable lines(f->image, BOOTSIM_SOURCE_DIR);
        const faults::RecordWriter writer(elf, golden, lines);
        faults::Replay r;
        if (found->pair) {
            r = faults::replayPair(elf, replayConfig(*f, checked), golden, *found->pair);
        } else {
            r = faults::replay(elf, replayConfig(*f, checked), golden, *found->fault);
        }
        if (r.fault.interrupted) {
            // A run cut short has no outcome: its end is not the fault's.
            *outcome = "interrupted at cycle " + std::to_string(r.result.cycles) +
                       ", before its verdict: no outcome";
            *record = "(none: the replay was interrupted)\n";
            return r.result;
        }
        *record = found->pair ? faults::pairRecord(writer, *found->pair, r.fault)
                              : writer.record(*found->fault, r.fault);
        *outcome = faults::outcomeName(r.fault.classification.outcome);
        *status = failsOn(*f, r.fault.classification.outcome);
        return r.result;
    };
    run.summary = [f, record, outcome, status](const sim::RunResult &r,
                                               const std::vector<std::string> &failed) {
        return sim::formatBootSummary(r, f->image, failed) + "fault run      " + f->replay + ": " +
               *outcome + (*status ? " (in --fail-on: exit status 1)" : "") + "\nrecord         " +
               *record;
    };
    run.failsAction = [status] { return *status; };
    try {
        return runImage(options, run);
    } catch (const UsageError &e) {
        return fail(e.text, EXIT_USAGE);
    }
}

// The program's options in the campaign's help: those a campaign takes, those only a replay
// takes (the outputs of one run and what they take), and none of the host files' (refused).
std::string programOptionGroup(const CLI::Option &o) {
    const std::string name = o.get_name();
    if (name == "--semihost-root" || name == "--semihost-quota")
        return std::string();
    static const char *const REPLAY_ONLY[] = {
        "--gdb",          "--profile-summary", "--trace-format",    "--normalized",
        "--trace-detail", "--vcd-signal",      "--exec-trace-limit"};
    bool replayOnly =
        std::find(std::begin(REPLAY_ONLY), std::end(REPLAY_ONLY), name) != std::end(REPLAY_ONLY);
    for (const OutputRow &row : outputTable())
        replayOnly = replayOnly || (row.taker == Taker::Run && name == row.option);
    return replayOnly ? "Options of a replay (with --replay)" : "Options of every run";
}

} // namespace

Action addFaults(CLI::App &program, const Options &options) {
    auto f = std::make_shared<Faults>();
    CLI::App *command = program.add_subcommand(
        "faults", "a fault campaign: the golden run, then one faulted run per fault of each "
                  "model at each executed instruction, each compared with the golden run (takes "
                  "the options above as well)");
    command->fallthrough();
    command->footer(
        chip::chipSetupHelp() + "\nOutcomes: " + faults::outcomeList() +
        " (detected only where the image has a fail-closed routine).\nExit status: 0 no result "
        "in the --fail-on outcomes, 1 one or more "
        "(or the golden run does not hand off correctly, or an output not written), "
        "2 bad input or usage, 128 + the signal when interrupted (130 Ctrl-C, 143 "
        "SIGTERM, 129 SIGHUP; what finished is written). A replay's "
        "status is a boot's, or 1 where its outcome is in --fail-on.\nOn the records: bootsim "
        "faults report FILES.jsonl... (a campaign put back together from its shards) "
        "and bootsim faults diff A.jsonl B.jsonl (two campaigns compared); see their "
        "--help.");
    // Not required of the parser: the actions under faults (report, diff) take none.
    command->add_option("IMAGE", f->image, "boot image (ELF)")->type_name("FILE");
    f->campaignOptions.push_back(
        command
            ->add_option("--models", f->models,
                         "fault models, by commas: " + faults::modelSyntax(true) + "; default " +
                             faults::DEFAULT_MODELS)
            ->type_name("LIST"));
    f->campaignOptions.push_back(
        command
            ->add_option("--order", f->order,
                         "1: single faults (default); 2: pairs of faults, a first at any site and "
                         "a second at a later one")
            ->type_name("N"));
    f->campaignOptions.push_back(
        command
            ->add_option("--window", f->window,
                         "with --order 2: the second fault within N cycles (instructions) of the "
                         "first (default: up to the hand-off)")
            ->type_name("N"));
    f->campaignOptions.push_back(
        command
            ->add_option("--second-models", f->secondModels,
                         "with --order 2: the second fault's models, by commas (default: "
                         "--models)")
            ->type_name("LIST"));
    f->campaignOptions.push_back(
        command->add_flag("--permanent", f->permanent,
                          faults::instructionWordModels() +
                              " at every execution of the address from the first, as if held in a "
                              "cache line"));
    f->campaignOptions.push_back(
        command
            ->add_option("--range", f->range,
                         "fault only the instructions of this function, or from the first address "
                         "up to the second")
            ->type_name("SYMBOL|ADDR-ADDR"));
    f->campaignOptions.push_back(command->add_flag(
        "--all-passes", f->allPasses,
        "fault every pass of a polling loop (default: its first, second and last)"));
    f->campaignOptions.push_back(
        command
            ->add_option("--detected", f->detected,
                         std::string("the image's fail-closed routine: a run that reaches its "
                                     "first instruction ends there, detected (default: the "
                                     "routine the image marks by the global symbol ") +
                             faults::FAIL_CLOSED_SYMBOL + ", where it has one)")
            ->type_name("SYMBOL"));
    f->outputs.addOptions(*command, Taker::Campaign);
    command
        ->add_option("--fault-map-class", f->faultMapClass,
                     "the outcomes the fault map counts, by commas (default security)")
        ->type_name("LIST");
    command->add_option("--jobs", f->jobs, "workers in parallel (default: every core)")
        ->type_name("N");
    command
        ->add_option("--shard", f->shard,
                     "run the K-th of N slices of the campaign; the N slices' records one after "
                     "another are the whole campaign's")
        ->type_name("K/N");
    command
        ->add_option("--keep", f->keep,
                     "write the records of these outcomes only, by commas (the summary and the "
                     "fault map count every run; the header says what was kept)")
        ->type_name("LIST");
    command
        ->add_option("--fail-on", f->failOn,
                     "outcomes that make the exit status 1, by commas, or none (default "
                     "security,hijack)")
        ->type_name("LIST");
    command
        ->add_option("--replay", f->replay,
                     "run the faulted run of this id again from reset, with the outputs of a boot "
                     "(--trace, --timeline, --exec-trace, --gdb, ...)")
        ->type_name("ID");
    command
        ->add_option("--from", f->from,
                     "with --replay: the campaign's records, whose header gives its options "
                     "(the image must be the one it ran on)")
        ->type_name("FILE.jsonl");
    command
        ->add_option("--resume", f->resume,
                     "go on with the campaign whose records FILE holds, interrupted: the same "
                     "options and image; a partial last line is cut, and the runs go on at the "
                     "next id, written on to FILE")
        ->type_name("FILE.jsonl");
    command->add_flag("--from-reset", f->fromReset,
                      "run every faulted run from reset to its verdict, without checkpoints or "
                      "early end (slow; for checking them)");
    return {command, "bootsim faults [OPTIONS] IMAGE.elf",
            [f, &options] {
                if (f->image.empty()) {
                    std::cerr << "bootsim: IMAGE is required\nRun bootsim faults --help for more "
                                 "information.\n";
                    return EXIT_USAGE;
                }
                if (!f->replay.empty())
                    return runReplay(options, f);
                return runCampaign(options, *f);
            },
            programOptionGroup};
}

} // namespace bootsim
