#include "cli/run_image.h"

#include <iostream>
#include <memory>
#include <optional>

#include "gdb/session.h"
#include "image/elf.h"
#include "image/memory_map.h"
#include "outputs/failure_state.h"
#include "outputs/output_file.h"
#include "outputs/summary.h"
#include "outputs/terminal.h"
#include "text.h"

namespace bootsim {

namespace {

// Console text goes out as it arrives: to standard output, or to standard error when an output
// (a trace) took standard output.
struct Console {
    sim::OutputFile *out = nullptr; // nullptr: standard error
    sim::ProgressLine *progress = nullptr;
    bool atLineStart = true;
    void write(sim::ConsoleStream s, const std::string &text) {
        if (text.empty())
            return;
        if (s == sim::ConsoleStream::Err || !out) {
            progress->message(text);
        } else {
            out->stream() << text;
            out->flush();
        }
        if (s == sim::ConsoleStream::Out)
            atLineStart = text.back() == '\n';
    }
    // Ends an unfinished console line before the summary.
    void endLine(std::ostream &summary) {
        if (!atLineStart)
            summary << '\n';
        atLineStart = true;
    }
};

// One run of the image with its outputs, from the checked options to the exit status.
class Session {
  public:
    Session(const Options &options, Settings settings, const ImageRun &run)
        : options_(options), settings_(std::move(settings)), config_(settings_.config), run_(run),
          progress_(sim::ProgressLine::standardErrorIsTerminal()) {}

    // Loads the image, opens the outputs and the debugger; 0, or the exit status after a
    // message.
    int start();
    // Runs under the debugger with --gdb; the exit status.
    int run();

  private:
    void connectConsole();
    // Refuses two outputs that are one file, and an output that is the image (OutputError).
    void checkOutputsApart();
    void openOutputs();
    int runAndReport();
    // What the bounds of the outputs left out, one phrase each.
    std::vector<std::string> cutOutputs() const;

    const Options &options_;
    Settings settings_;
    sim::SimConfig &config_;
    const ImageRun &run_;
    sim::ElfImage elf_;
    sim::ProgressLine progress_;
    Console console_;
    // The machine state at the end, shown when the run fails.
    std::optional<sim::FailureState> failureState_;
    // Every output file of the run; each is checked at the end.
    sim::OutputFiles outputs_;
    // The outputs the options ask for, in the order of the table.
    std::vector<std::unique_ptr<RunOutput>> made_;
    // The console and the summary, unless an output took standard output.
    std::unique_ptr<sim::OutputFile> stdout_;
    std::unique_ptr<sim::GdbSession> debugger_;
};

int Session::start() {
    const std::string &image = run_.image;
    try {
        elf_ = sim::loadElfImage(image);
    } catch (const sim::ImageError &e) {
        std::cerr << "bootsim: " << e.what() << "\n";
        return EXIT_USAGE;
    }
    if (elf_.entry != sim::RESET_PC)
        std::cerr << "bootsim: warning: " << image << ": entry point " << chip::hex(elf_.entry)
                  << " is not the reset vector; the run starts at reset\n";
    connectConsole();
    try {
        if (run_.checkImage)
            run_.checkImage(elf_);
        checkOutputsApart();
    } catch (const UsageError &e) {
        std::cerr << "bootsim: " << e.text << "\n";
        return EXIT_USAGE;
    } catch (const sim::OutputError &e) {
        std::cerr << "bootsim: " << e.what() << "\n";
        return EXIT_USAGE;
    }

    // Each output is made before any output file is (the coverage reads the image's line table).
    try {
        const OutputContext context{options_, settings_, elf_, run_};
        for (const OutputRow &row : outputTable())
            if (row.taker == Taker::Run)
                if (std::unique_ptr<RunOutput> made = row.make(row, context))
                    made_.push_back(std::move(made));
    } catch (const UsageError &e) {
        std::cerr << "bootsim: " << e.text << "\n";
        return EXIT_USAGE;
    }
    // A run that writes no host file, under no debugger, can be made again to its end: the
    // call stack of a failed one is rebuilt that way, and a run that passes follows no calls.
    const bool again = !settings_.gdb && !run_.runWith && config_.semihostRoot.empty();
    failureState_.emplace(elf_, again ? sim::FailureState::Calls::Rebuilt
                                      : sim::FailureState::Calls::Followed);
    config_.observers.push_back(&*failureState_);

    try {
        openOutputs();
    } catch (const sim::OutputError &e) {
        // The outputs opened before this one leave their files as they were.
        outputs_.abandon();
        std::cerr << "bootsim: " << e.what() << "\n";
        return EXIT_USAGE;
    }
    // The console and the summary take standard output unless an output took it (after all of
    // them are open).
    if (!outputs_.standardOutput())
        stdout_ = std::make_unique<sim::OutputFile>("the console and the summary", "-");
    console_.out = stdout_.get();
    config_.interrupt = sim::catchInterrupt();

    if (run_.prepare) {
        try {
            run_.prepare(elf_, config_);
        } catch (const std::invalid_argument &e) {
            outputs_.abandon();
            std::cerr << "bootsim: " << e.what() << "\n";
            return EXIT_USAGE;
        } catch (const std::exception &e) {
            // Nothing of the run was written: its files stay as they were.
            outputs_.abandon();
            std::cerr << "bootsim: " << e.what() << "\n";
            return *config_.interrupt ? sim::interruptedStatus() : EXIT_VERDICT;
        }
    }

    if (settings_.gdb) {
        try {
            debugger_ = std::make_unique<sim::GdbSession>(*settings_.gdb);
        } catch (const sim::gdb::SocketError &e) {
            outputs_.abandon();
            std::cerr << "bootsim: --gdb: " << e.what() << "\n";
            return EXIT_USAGE;
        }
        // The debugger drives the run, and keeps checkpoints of it to go back to.
        debugger_->attachTo(config_);
        debugger_->onHold = [this](bool held) { progress_.hold(held); };
        std::cerr << "waiting for gdb on " << debugger_->address() << std::endl;
    }
    return 0;
}

void Session::connectConsole() {
    console_.progress = &progress_;
    config_.console = [this](sim::ConsoleStream s, const std::string &t) { console_.write(s, t); };
    config_.warn = [this](const std::string &t) {
        progress_.message("bootsim: warning: " + t + "\n");
    };
    config_.progress = [this](const sim::Progress &p) { progress_.update(p); };
}

void Session::checkOutputsApart() {
    outputs_.addInput("the image", run_.image);
    const std::vector<sim::NamedFile> files = outputFiles(options_.outputs, Taker::Run);
    // The console and the summary first: they write to standard output unless an output takes
    // it.
    std::vector<sim::NamedFile> asked = {{"the console and the summary", "-"}};
    for (const sim::NamedFile &f : files)
        if (f.path == "-")
            asked.clear();
    asked.insert(asked.end(), files.begin(), files.end());
    outputs_.checkApart(asked);
    outputs_.checkOutsideRoot(asked, options_.semihostRoot);
    // Standard error takes the warnings, and the console and the summary when an output took
    // standard output; where standard output is not taken, the two may share a file.
    outputs_.checkApartFromStandardError(files);
}

// Throws OutputError.
void Session::openOutputs() {
    for (const std::unique_ptr<RunOutput> &output : made_)
        output->start(outputs_, config_);
}

int Session::run() {
    if (!debugger_)
        return runAndReport();
    try {
        return debugger_->debug(
            [this] { return runAndReport(); },
            [this](const std::string &text) { progress_.message("bootsim: gdb: " + text + "\n"); });
    } catch (const sim::gdb::SocketError &e) {
        std::cerr << "bootsim: --gdb: " << e.what() << "\n";
        return EXIT_VERDICT;
    }
}

int Session::runAndReport() {
    try {
        sim::Simulator simulator(elf_, config_);
        sim::RunResult r = run_.runWith ? run_.runWith(elf_, config_) : run_.run(simulator);
        progress_.clear();
        for (const std::unique_ptr<RunOutput> &output : made_)
            output->finish();
        // The outputs are complete now, but for the summary: close them, so that it can tell
        // whether the run's output is.
        std::vector<std::string> failed = outputs_.close();
        const bool consoleLost = stdout_ && !stdout_->flush();
        if (consoleLost)
            failed.push_back(stdout_->error());
        std::ostream &summary = stdout_ ? stdout_->stream() : std::cerr;
        console_.endLine(summary);
        const std::vector<std::string> cut = cutOutputs();
        summary << run_.summary(r, failed) << sim::formatCutOutputs(cut) << std::flush;
        if (!r.passed()) {
            sim::rebuildCallStack(*failureState_, elf_, config_, r.cycles, run_.run);
            summary << failureState_->format() << std::flush;
        }
        for (const std::unique_ptr<RunOutput> &output : made_)
            summary << output->summary() << std::flush;
        for (const std::string &c : cut)
            std::cerr << "bootsim: warning: " << c << "\n";
        if (stdout_ && !consoleLost && !stdout_->close().empty())
            failed.push_back(stdout_->error());
        for (const std::string &f : failed)
            std::cerr << "bootsim: " << f << "\n";
        std::cerr.flush();
        if (r.verdict.kind == sim::Verdict::Kind::Interrupted)
            return sim::interruptedStatus();
        const bool fails = run_.failsAction && run_.failsAction();
        return r.passed() && failed.empty() && std::cerr && !fails ? 0 : EXIT_VERDICT;
    } catch (const std::invalid_argument &e) {
        // Refused before the run wrote anything: its files stay as they were.
        outputs_.abandon();
        progress_.message(std::string("bootsim: ") + e.what() + "\n");
        return EXIT_USAGE;
    } catch (const std::exception &e) {
        progress_.message(std::string("bootsim: ") + e.what() + "\n");
        return EXIT_VERDICT;
    }
}

std::vector<std::string> Session::cutOutputs() const {
    std::vector<std::string> cut;
    for (const sim::RunObserver *o : config_.observers) {
        std::string note = o->cutNote();
        if (!note.empty())
            cut.push_back(std::move(note));
    }
    return cut;
}

} // namespace

int runImage(const Options &options, const ImageRun &run) {
    if (run.image.empty()) {
        std::cerr << "bootsim: no image given\nRun bootsim --help for more information.\n";
        return EXIT_USAGE;
    }
    std::optional<Settings> settings;
    try {
        settings = checkOptions(options, run.image, run.check);
    } catch (const UsageError &e) {
        std::cerr << "bootsim: " << e.text << "\n";
        return EXIT_USAGE;
    }
    Session session(options, std::move(*settings), run);
    if (int status = session.start())
        return status;
    return session.run();
}

} // namespace bootsim
