/*
 * Turns the output options of the command line into objects that watch a run and write its files.
 * One static table drives it: each row ties an option to its help, its taker and, for a run, a
 * maker function that returns nullptr when the option was not given. A made output is started
 * once, which opens its file and adds a raw observer pointer to the simulator's config; after the
 * run it may be finished and asked for summary text. The output owns its observer, so it has to
 * outlive the run that uses that config.
 */
#include "cli/output_table.h"

#include <functional>
#include <stdexcept>

#include "cli/options.h"
#include "cli/run_image.h"
#include "outputs/coverage.h"
#include "outputs/exec_trace.h"
#include "outputs/gtkwave_save.h"
#include "outputs/profile.h"
#include "outputs/timeline.h"
#include "outputs/trace_writer.h"
#include "outputs/vcd.h"

namespace bootsim {

// The option parser keeps a reference to each map entry and writes the typed path there later.
// Entries of a std::map stay in place as more are inserted, so the earlier references remain
// valid; a container that moves its elements would break this. This object has to stay where it is
// until parsing is over.
void OutputPaths::addOptions(CLI::App &app, Taker taker) {
    for (const OutputRow &row : outputTable())
        if (row.taker == taker)
            app.add_option(row.option, files_[row.option], row.help)->type_name(row.typeName);
}

const std::string &OutputPaths::file(const std::string &option) const {
    // Static because the function returns a reference. An option of a taker whose options were not
    // added has no entry in the map, and gets the same empty text as one that was added but not
    // typed.
    static const std::string none;
    auto it = files_.find(option);
    return it == files_.end() ? none : it->second;
}

namespace {

// An output that writes one file as the run goes, through one observer.
template <typename Observer> class Streamed : public RunOutput {
  public:
    using Make = std::function<std::unique_ptr<Observer>(std::ostream &)>;
    // Nothing is opened or observed here: the maker function is stored and called in start(), once
    // there is a stream to hand it.
    Streamed(const OutputRow &row, std::string path, Make make)
        : what_(row.what), path_(std::move(path)), make_(std::move(make)) {}

    void start(sim::OutputFiles &files, sim::SimConfig &config) override {
        observer_ = make_(files.open(what_, path_).stream());
        config.observers.push_back(observer_.get());
    }

  private:
    std::string what_, path_;
    Make make_;
    std::unique_ptr<Observer> observer_;
};

// Common to the makers of one-file outputs. The path is copied into the result, so it does not
// depend on the options afterwards.
template <typename Observer>
std::unique_ptr<RunOutput> streamed(const OutputRow &row, const OutputContext &c,
                                    typename Streamed<Observer>::Make make) {
    const std::string &path = c.options.outputs.file(row.option);
    if (path.empty())
        return nullptr;
    return std::make_unique<Streamed<Observer>>(row, path, std::move(make));
}

// The makers below keep what they take from the context, which is gone when the outputs start.
std::unique_ptr<RunOutput> makeTrace(const OutputRow &row, const OutputContext &c) {
    const sim::TraceFormat format = c.settings.traceFormat;
    const bool normalized = c.options.normalized, detail = c.options.traceDetail;
    return streamed<sim::TraceWriter>(row, c, [=](std::ostream &out) {
        return std::make_unique<sim::TraceWriter>(out, format, normalized, detail);
    });
}

std::unique_ptr<RunOutput> makeTimeline(const OutputRow &row, const OutputContext &c) {
    // A run titled "boot" of the image fw.elf is named "bootsim boot: fw.elf". The text is built
    // now and captured by value, since the context is gone when the lambda runs.
    const std::string name = "bootsim " + c.run.title + ": " + c.run.image;
    return streamed<sim::Timeline>(
        row, c, [name](std::ostream &out) { return std::make_unique<sim::Timeline>(out, name); });
}

// The profile writes its file when one is given, and its table in the summary with
// --profile-summary.
class ProfileOutput : public RunOutput {
  public:
    ProfileOutput(std::string what, std::string path, bool inSummary)
        : what_(std::move(what)), path_(std::move(path)), inSummary_(inSummary) {}

    void start(sim::OutputFiles &files, sim::SimConfig &config) override {
        // Without a path the profile gets a null stream and still observes the run, because its
        // table may be wanted in the summary.
        std::ostream *out = path_.empty() ? nullptr : &files.open(what_, path_).stream();
        profile_ = std::make_unique<sim::Profile>(out);
        config.observers.push_back(profile_.get());
    }
    // Valid after start() when the table was asked for: profile_ is null before that.
    std::string summary() const override { return inSummary_ ? profile_->formatTable() : ""; }

  private:
    std::string what_, path_;
    bool inSummary_;
    std::unique_ptr<sim::Profile> profile_;
};

std::unique_ptr<RunOutput> makeProfile(const OutputRow &row, const OutputContext &c) {
    const std::string &path = c.options.outputs.file(row.option);
    // Either request is enough: --profile-summary alone makes an output with an empty path, which
    // opens no file.
    if (path.empty() && !c.options.profileSummary)
        return nullptr;
    return std::make_unique<ProfileOutput>(row.what, path, c.options.profileSummary);
}

// Used both as the companion of the table row and when the dump starts, so the check that outputs
// are distinct files sees the same path that is opened later. No save path means no second file.
std::optional<sim::NamedFile> gtkwaveSave(const std::string &dumpPath) {
    const std::string save = sim::gtkwaveSavePath(dumpPath);
    if (save.empty())
        return std::nullopt;
    return sim::NamedFile{"the GTKWave save file", save};
}

// The dump, and beside a dump file a GTKWave save file that shows its signals.
class DumpOutput : public RunOutput {
  public:
    DumpOutput(std::string what, std::string path, const std::vector<sim::VcdSignal> &signals)
        : what_(std::move(what)), path_(std::move(path)), signals_(signals) {}

    void start(sim::OutputFiles &files, sim::SimConfig &config) override {
        vcd_ = std::make_unique<sim::VcdWriter>(files.open(what_, path_).stream(), signals_);
        config.observers.push_back(vcd_.get());
        // The dump is opened first, then its save file, which is given the dump's path and the
        // same signals.
        if (const std::optional<sim::NamedFile> save = gtkwaveSave(path_)) {
            save_ = std::make_unique<sim::GtkwaveSave>(files.open(save->what, save->path).stream(),
                                                       path_, signals_);
            config.observers.push_back(save_.get());
        }
    }

  private:
    std::string what_, path_;
    std::vector<sim::VcdSignal> signals_;
    std::unique_ptr<sim::VcdWriter> vcd_;
    std::unique_ptr<sim::GtkwaveSave> save_;
};

std::unique_ptr<RunOutput> makeDump(const OutputRow &row, const OutputContext &c) {
    const std::string &path = c.options.outputs.file(row.option);
    if (path.empty())
        return nullptr;
    return std::make_unique<DumpOutput>(row.what, path, c.settings.vcdSignals);
}

// The coverage reads the image's line table before any output file is made, and is written at
// the end of the run.
class CoverageOutput : public RunOutput {
  public:
    CoverageOutput(const OutputRow &row, const std::string &path, const ImageRun &run)
        : what_(row.what), path_(path), test_(run.coverageTest) {
        // Made in the constructor, so an image that cannot be used is refused while no output file
        // is open yet. The error becomes a UsageError that starts with the option, as in
        // "--coverage: ...", and ends with the usage status.
        try {
            coverage_ = std::make_unique<sim::Coverage>(run.image, BOOTSIM_SOURCE_DIR);
        } catch (const sim::CoverageError &e) {
            throw UsageError{std::string(row.option) + ": " + e.what()};
        }
    }

    void start(sim::OutputFiles &files, sim::SimConfig &config) override {
        // Kept for finish(), which writes the whole report. The file belongs to the run's output
        // files, so finish() has to come after start() and before those are closed.
        out_ = &files.open(what_, path_);
        config.observers.push_back(coverage_.get());
    }
    void finish() override { coverage_->write(out_->stream(), test_); }

  private:
    std::string what_, path_, test_;
    std::unique_ptr<sim::Coverage> coverage_;
    sim::OutputFile *out_ = nullptr;
};

std::unique_ptr<RunOutput> makeCoverage(const OutputRow &row, const OutputContext &c) {
    const std::string &path = c.options.outputs.file(row.option);
    if (path.empty())
        return nullptr;
    return std::make_unique<CoverageOutput>(row, path, c.run);
}

std::unique_ptr<RunOutput> makeExecTrace(const OutputRow &row, const OutputContext &c) {
    // The lambda captures the image by reference, not a copy, while the limit is copied because
    // the settings are reached through the context.
    const sim::ElfImage &elf = c.elf; // the run's, which outlives its outputs
    const uint64_t limit = c.settings.execTraceLimit;
    return streamed<sim::ExecTrace>(row, c, [&elf, limit](std::ostream &out) {
        return std::make_unique<sim::ExecTrace>(out, elf, limit);
    });
}

} // namespace

const std::vector<OutputRow> &outputTable() {
    // Built on the first call and kept until the program ends, so references to rows can be held.
    // The campaign rows leave the maker null, so a caller must test the taker before calling it.
    static const std::vector<OutputRow> rows = {
        {"--trace", "FILE",
         "write the bus trace to FILE (-: standard output; the summary and the console then go "
         "to standard error)",
         "the trace", Taker::Run, makeTrace},
        {"--timeline", "FILE",
         "write the run's calls, waits and register accesses to FILE as a trace-event JSON "
         "timeline (Perfetto UI, chrome://tracing, speedscope)",
         "the timeline", Taker::Run, makeTimeline},
        {"--profile", "FILE",
         "write the cycles of each call stack to FILE as folded stacks (flame graphs, "
         "speedscope)",
         "the profile", Taker::Run, makeProfile},
        {"--vcd", "FILE",
         "write chip signals (GPIO lines, LEDs, PLL bits, resets) to FILE as a value change dump "
         "(GTKWave)",
         "the dump", Taker::Run, makeDump, gtkwaveSave},
        {"--coverage", "FILE",
         "write the source lines, functions and branches of the image that the run executed to "
         "FILE as an lcov tracefile (the image needs debug information)",
         "the coverage", Taker::Run, makeCoverage},
        {"--exec-trace", "FILE",
         "write one line per executed instruction to FILE (cycle, PC, function+offset, state, "
         "bytes, disassembly)",
         "the instruction trace", Taker::Run, makeExecTrace},
        {"--out", "FILE.jsonl",
         "write one JSON line per faulted run to FILE (-: standard output; the summary then goes "
         "to standard error)",
         "the records", Taker::Campaign},
        {"--fault-map", "FILE.info",
         "write an lcov tracefile whose line counts are the faults of the --fault-map-class "
         "outcomes per call site (genhtml draws it with sim/faults/fault_map.css)",
         "the fault map", Taker::Campaign},
    };
    return rows;
}

const OutputRow &outputRow(const std::string &option) {
    for (const OutputRow &row : outputTable())
        if (row.option == option)
            return row;
    // Reached when the calling code names an option that has no row, not through what a user
    // types.
    throw std::logic_error("no output " + option);
}

// With --vcd a.vcd and --coverage b.info, the result is the dump, the coverage, then the save file
// of the dump if it has one, although the dump's row comes before that of the coverage.
std::vector<sim::NamedFile> outputFiles(const OutputPaths &paths, Taker taker) {
    std::vector<sim::NamedFile> files, companions;
    for (const OutputRow &row : outputTable()) {
        const std::string &path = paths.file(row.option);
        if (row.taker != taker || path.empty())
            continue;
        files.push_back({row.what, path});
        if (row.companion)
            if (std::optional<sim::NamedFile> other = row.companion(path))
                companions.push_back(*other);
    }
    // A file the options do not name comes after those they do, in the messages too.
    files.insert(files.end(), companions.begin(), companions.end());
    return files;
}

} // namespace bootsim
