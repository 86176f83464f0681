// bootsim: runs the boot image on an emulated IOP against the chip model.
//
//   bootsim [options] IMAGE.elf                     reset to hand-off
//   bootsim call [options] IMAGE.elf NAME [ARG ...]  one operation of the image
//
// Exit status: 0 for a correct hand-off (or a clean return of a call, or a guest's successful
// exit), 1 for any other verdict or an output that could not be written, 2 for bad input or
// usage, 130 when interrupted.

#include <CLI/CLI.hpp>

#include <fstream>
#include <iostream>
#include <memory>
#include <sstream>

#include "chip_model.h"
#include "chip_options.h"
#include "chip_setup.h"
#include "core/simulator.h"
#include "gdb/session.h"
#include "image/elf.h"
#include "image/memory_map.h"
#include "outputs/coverage.h"
#include "outputs/exec_trace.h"
#include "outputs/failure_state.h"
#include "outputs/output_file.h"
#include "outputs/profile.h"
#include "outputs/summary.h"
#include "outputs/terminal.h"
#include "outputs/timeline.h"
#include "outputs/trace_writer.h"
#include "outputs/vcd.h"
#include "text.h"

namespace {

constexpr int EXIT_VERDICT = 1;
constexpr int EXIT_USAGE = 2;
constexpr int EXIT_INTERRUPTED = 130;

struct UsageError {
    std::string text;
};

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
            progress->clear();
            std::cerr << text << std::flush;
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

// The usage lines as the two forms must be typed.
class Usage : public CLI::Formatter {
  public:
    std::string make_usage(const CLI::App *app, std::string) const override {
        const std::string call = "bootsim call [OPTIONS] IMAGE.elf NAME [ARG ...]\n";
        if (app->get_parent())
            return "Usage: " + call;
        return "Usage: bootsim [OPTIONS] IMAGE.elf\n       " + call;
    }
};

} // namespace

int main(int argc, char **argv) {
    sim::reserveStandardDescriptors();
    // A closed pipe is a failed write to report, not a reason to die silently.
    std::signal(SIGPIPE, SIG_IGN);
    CLI::App app{"Runs the IOP boot image on an emulated ARM926EJ-S against the chip model.",
                 "bootsim"};
    app.formatter(std::make_shared<Usage>());
    app.footer(chip::chipSetupHelp() +
               "\nExit status: 0 correct hand-off (or clean return, or the guest's successful "
               "exit), 1 any other verdict or an output not written, 2 bad input or usage, 130 "
               "interrupted (Ctrl-C).");

    std::string image, spText, maxCyclesText, root, cmdline, traceFile, traceFormat = "text",
                                                                        quotaText;
    chip::ChipOptions chipOptions;
    bool timerStuck = false, normalized = false, noIdleSkip = false;
    std::string timelineFile, profileFile, vcdFile;
    std::vector<std::string> vcdSignalTexts;
    bool traceDetail = false, profileSummary = false;

    app.add_option("IMAGE", image, "boot image (ELF)")->type_name("FILE");
    chip::addChipOptions(app, chipOptions);
    app.add_flag("--timer-stuck", timerStuck, "the timer never advances");
    app.add_option("--max-cycles", maxCyclesText,
                   "cycle budget: the run ends after this many instructions (default 100000000)")
        ->type_name("N");
    app.add_option("--sp", spText, "stack pointer at entry (default: the image's _stack)")
        ->type_name("ADDR");
    app.add_option("--semihost-root", root,
                   "directory for the guest's semihosting file operations (default: none)")
        ->type_name("DIR");
    app.add_option("--semihost-quota", quotaText,
                   "bytes the guest may write into files under the root (default 67108864, 64 "
                   "MiB)")
        ->type_name("BYTES");
    app.add_option("--cmdline", cmdline, "what SYS_GET_CMDLINE returns (default: IMAGE)")
        ->type_name("TEXT");
    app.add_option("--trace", traceFile,
                   "write the bus trace to FILE (-: standard output; the summary and the console "
                   "then go to standard error)")
        ->type_name("FILE");
    CLI::Option *traceFormatOption =
        app.add_option("--trace-format", traceFormat, "text (default) or jsonl, with --trace")
            ->check(CLI::IsMember({"text", "jsonl"}))
            ->type_name("FORMAT");
    app.add_flag("--normalized", normalized,
                 "fold each run of timer reads into one wait, with --trace");
    app.add_flag("--no-idle-skip", noIdleSkip,
                 "emulate every pass of an idle polling loop instead of counting them (same "
                 "result, slower)");
    app.add_flag("--trace-detail", traceDetail,
                 "text trace: the cycle and the PC of each access as leading columns, and the "
                 "semihosting calls, with --trace");
    app.add_option("--timeline", timelineFile,
                   "write the run's calls, waits and register accesses to FILE as a trace-event "
                   "JSON timeline (Perfetto UI, chrome://tracing, speedscope)")
        ->type_name("FILE");
    app.add_option("--profile", profileFile,
                   "write the cycles of each call stack to FILE as folded stacks (flame graphs, "
                   "speedscope)")
        ->type_name("FILE");
    app.add_flag("--profile-summary", profileSummary,
                 "add the functions that took the most cycles to the summary");
    app.add_option("--vcd", vcdFile,
                   "write chip signals (GPIO lines, LEDs, PLL bits, resets) to FILE as a value "
                   "change dump (GTKWave)")
        ->type_name("FILE");
    app.add_option("--vcd-signal", vcdSignalTexts,
                   "add bits HI..LO (default: all; HI alone: one bit) of the register at ADDR to "
                   "the dump as NAME (repeatable), with --vcd")
        ->allow_extra_args(false)
        ->type_name("NAME=ADDR[:HI[:LO]]");
    std::string coverageFile, execTraceFile, execTraceLimitText;
    uint64_t execTraceLimit = sim::ExecTrace::DEFAULT_LIMIT;
    app.add_option("--coverage", coverageFile,
                   "write the source lines, functions and branches of the image that the run "
                   "executed to FILE as an lcov tracefile (the image needs debug information)")
        ->type_name("FILE");
    app.add_option("--exec-trace", execTraceFile,
                   "write one line per executed instruction to FILE (cycle, PC, function+offset, "
                   "state, bytes, disassembly)")
        ->type_name("FILE");
    app.add_option("--exec-trace-limit", execTraceLimitText,
                   "lines of the instruction trace, after which it is cut (default 10000000)")
        ->type_name("N");

    std::string gdbText;
    app.add_option("--gdb", gdbText,
                   "serve a debugger (gdb's remote protocol) on 127.0.0.1:PORT, or HOST:PORT; 0 "
                   "picks a free port; the core waits at its first instruction")
        ->type_name("PORT");

    CLI::App *call = app.add_subcommand(
        "call", "run one operation of the image, each ARG a number, buf:N or str:TEXT (takes "
                "the options above as well)");
    std::string callImage, function;
    std::vector<std::string> argTexts;
    call->fallthrough();
    call->add_option("IMAGE", callImage, "boot image (ELF)")->required()->type_name("FILE");
    call->add_option("NAME", function, "function to call")->required()->type_name("NAME");
    call->add_option("ARG", argTexts,
                     "arguments for r0..r3: a number (decimal or 0x hex), buf:N (the address of N "
                     "zeroed bytes) or str:TEXT (the address of TEXT and a NUL)")
        ->type_name("ARG");

    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError &e) {
        if (e.get_exit_code() == 0)
            return app.exit(e);
        std::cerr << "bootsim: " << e.what() << "\nRun bootsim --help for more information.\n";
        return EXIT_USAGE;
    }

    const bool calling = call->parsed();
    if (calling)
        image = callImage;
    if (image.empty()) {
        std::cerr << "bootsim: no image given\nRun bootsim --help for more information.\n";
        return EXIT_USAGE;
    }

    sim::SimConfig config;
    std::vector<sim::CallArg> args;
    std::vector<sim::VcdSignal> vcdSignals = sim::defaultVcdSignals();
    // An option that shapes an output is refused without that output.
    auto refuseWithout = [](const std::string &file, bool used, const std::string &option,
                            const char *output, const char *outputOption) {
        if (file.empty() && used)
            throw UsageError{option + " applies to " + output + ": give " + outputOption +
                             " FILE as well"};
    };
    try {
        refuseWithout(traceFile, traceDetail, "--trace-detail", "a trace", "--trace");
        refuseWithout(vcdFile, !vcdSignalTexts.empty(), "--vcd-signal", "a dump", "--vcd");
        for (const std::string &text : vcdSignalTexts) {
            std::string why;
            std::optional<sim::VcdSignal> s = sim::parseVcdSignal(text, why);
            if (!s)
                throw UsageError{"--vcd-signal: " + why};
            for (const sim::VcdSignal &other : vcdSignals)
                if (other.name == s->name)
                    throw UsageError{"--vcd-signal: \"" + text + "\": the dump has a signal " +
                                     s->name + " already"};
            vcdSignals.push_back(*s);
        }
        refuseWithout(traceFile, normalized || traceFormatOption->count() > 0,
                      normalized ? "--normalized" : "--trace-format", "a trace", "--trace");
        config.chip = chip::chipSetupFrom(chipOptions);
        if (!maxCyclesText.empty())
            config.maxCycles = chip::optionNumber("--max-cycles", maxCyclesText);
        if (!spText.empty())
            config.sp = chip::optionNumber("--sp", spText);
        if (argTexts.size() > 4)
            throw UsageError{"call: at most four arguments (r0 to r3)"};
        for (const std::string &a : argTexts) {
            std::string why;
            std::optional<sim::CallArg> arg = sim::parseCallArg(a, why);
            if (!arg)
                throw UsageError{"argument: " + why};
            args.push_back(*arg);
        }
        if (!quotaText.empty())
            config.semihostQuota = chip::optionNumber("--semihost-quota", quotaText);
        refuseWithout(execTraceFile, !execTraceLimitText.empty(), "--exec-trace-limit",
                      "an instruction trace", "--exec-trace");
        if (!execTraceLimitText.empty())
            execTraceLimit = chip::optionNumber("--exec-trace-limit", execTraceLimitText);
    } catch (const UsageError &e) {
        std::cerr << "bootsim: " << e.text << "\n";
        return EXIT_USAGE;
    } catch (const chip::OptionError &e) {
        std::cerr << "bootsim: " << e.what() << "\n";
        return EXIT_USAGE;
    }
    config.timerStuck = timerStuck;
    config.skipIdlePolls = !noIdleSkip;
    config.semihostRoot = root;
    config.cmdline = cmdline.empty() ? image : cmdline;

    sim::ElfImage elf;
    try {
        elf = sim::loadElfImage(image);
    } catch (const sim::ImageError &e) {
        std::cerr << "bootsim: " << e.what() << "\n";
        return EXIT_USAGE;
    }
    if (elf.entry != sim::RESET_PC)
        std::cerr << "bootsim: warning: " << image << ": entry point " << chip::hex(elf.entry)
                  << " is not the reset vector; the run starts at reset\n";

    sim::ProgressLine progress(sim::ProgressLine::standardErrorIsTerminal());
    Console console;
    console.progress = &progress;
    config.console = [&console](sim::ConsoleStream s, const std::string &t) {
        console.write(s, t);
    };
    config.warn = [&progress](const std::string &t) {
        progress.clear();
        std::cerr << "bootsim: warning: " << t << "\n";
    };
    config.progress = [&progress](const sim::Progress &p) { progress.update(p); };

    // The image's line table, read before any output file is made.
    std::unique_ptr<sim::Coverage> coverage;
    try {
        if (!coverageFile.empty())
            coverage = std::make_unique<sim::Coverage>(image, BOOTSIM_SOURCE_DIR);
    } catch (const sim::CoverageError &e) {
        std::cerr << "bootsim: --coverage: " << e.what() << "\n";
        return EXIT_USAGE;
    }
    // The machine state at the end, shown when the run fails.
    sim::FailureState failureState(elf);
    config.observers.push_back(&failureState);

    // Every output file of the run; each is checked at the end.
    sim::OutputFiles outputs;
    std::unique_ptr<sim::TraceWriter> writer;
    std::unique_ptr<sim::Timeline> timeline;
    std::unique_ptr<sim::Profile> profile;
    std::unique_ptr<sim::VcdWriter> vcd;
    std::unique_ptr<sim::ExecTrace> execTrace;
    sim::OutputFile *coverageOut = nullptr;
    const sim::TraceFormat format =
        traceFormat == "jsonl" ? sim::TraceFormat::Jsonl : sim::TraceFormat::Text;
    try {
        if (!traceFile.empty()) {
            sim::OutputFile &f = outputs.open("the trace", traceFile);
            writer =
                std::make_unique<sim::TraceWriter>(f.stream(), format, normalized, traceDetail);
            writer->attach(config);
        }
        if (!timelineFile.empty()) {
            sim::OutputFile &f = outputs.open("the timeline", timelineFile);
            timeline = std::make_unique<sim::Timeline>(
                f.stream(),
                "bootsim " + (calling ? "call " + function : std::string("boot")) + ": " + image);
            config.observers.push_back(timeline.get());
        }
        if (!profileFile.empty() || profileSummary) {
            std::ostream *out =
                profileFile.empty() ? nullptr : &outputs.open("the profile", profileFile).stream();
            profile = std::make_unique<sim::Profile>(out);
            config.observers.push_back(profile.get());
        }
        if (!vcdFile.empty()) {
            sim::OutputFile &f = outputs.open("the dump", vcdFile);
            vcd = std::make_unique<sim::VcdWriter>(f.stream(), vcdSignals);
            config.observers.push_back(vcd.get());
        }
        if (coverage) {
            coverageOut = &outputs.open("the coverage", coverageFile);
            config.observers.push_back(coverage.get());
        }
        if (!execTraceFile.empty()) {
            sim::OutputFile &f = outputs.open("the instruction trace", execTraceFile);
            execTrace = std::make_unique<sim::ExecTrace>(f.stream(), elf, execTraceLimit);
            config.observers.push_back(execTrace.get());
        }
    } catch (const sim::OutputError &e) {
        std::cerr << "bootsim: " << e.what() << "\n";
        return EXIT_USAGE;
    }
    // The console and the summary take standard output unless an output took it (after all of
    // them are open).
    std::unique_ptr<sim::OutputFile> stdoutFile;
    if (!outputs.standardOutput())
        stdoutFile = std::make_unique<sim::OutputFile>("the console and the summary", "-");
    console.out = stdoutFile.get();
    config.interrupt = sim::catchInterrupt();

    std::unique_ptr<sim::GdbSession> debugger;
    if (!gdbText.empty()) {
        std::string why;
        std::optional<sim::gdb::Endpoint> where = sim::gdb::parseEndpoint(gdbText, &why);
        if (!where) {
            std::cerr << "bootsim: --gdb: \"" << gdbText << "\": " << why << "\n";
            return EXIT_USAGE;
        }
        try {
            debugger = std::make_unique<sim::GdbSession>(*where);
        } catch (const sim::gdb::SocketError &e) {
            std::cerr << "bootsim: --gdb: " << e.what() << "\n";
            return EXIT_USAGE;
        }
        config.observers.push_back(debugger.get());
        std::cerr << "waiting for gdb on " << debugger->address() << std::endl;
    }

    auto runAndReport = [&]() -> int {
        try {
            sim::Simulator simulator(elf, config);
            sim::RunResult r = calling ? simulator.callWith(function, args) : simulator.boot();
            progress.clear();
            if (coverage)
                coverage->write(coverageOut->stream(), calling ? "call_" + function : "boot");
            // The outputs are complete now, but for the summary: close them, so that it can tell
            // whether the run's output is.
            std::vector<std::string> failed = outputs.close();
            const bool consoleLost = stdoutFile && !stdoutFile->flush();
            if (consoleLost)
                failed.push_back(stdoutFile->error());
            std::ostream &summary = stdoutFile ? stdoutFile->stream() : std::cerr;
            console.endLine(summary);
            summary << (calling ? sim::formatCallSummary(r, function, args, failed)
                                : sim::formatBootSummary(r, image, failed))
                    << std::flush;
            if (!r.passed())
                summary << failureState.format() << std::flush;
            if (profile && profileSummary)
                summary << profile->formatTable() << std::flush;
            if (timeline && timeline->dropped() != 0)
                std::cerr << "bootsim: warning: the timeline holds the run's first "
                          << sim::Timeline::MAX_EVENTS << " events; " << timeline->dropped()
                          << " more are left out\n";
            if (vcd && vcd->dropped() != 0)
                std::cerr << "bootsim: warning: the dump holds the run's first "
                          << sim::VcdWriter::MAX_CHANGES << " value changes; " << vcd->dropped()
                          << " more are left out\n";
            if (stdoutFile && !consoleLost && !stdoutFile->close().empty())
                failed.push_back(stdoutFile->error());
            for (const std::string &f : failed)
                std::cerr << "bootsim: " << f << "\n";
            std::cerr.flush();
            if (r.verdict.kind == sim::Verdict::Kind::Interrupted)
                return EXIT_INTERRUPTED;
            return r.passed() && failed.empty() && std::cerr ? 0 : EXIT_VERDICT;
        } catch (const std::invalid_argument &e) {
            std::cerr << "bootsim: " << e.what() << "\n";
            return EXIT_USAGE;
        } catch (const std::exception &e) {
            std::cerr << "bootsim: " << e.what() << "\n";
            return EXIT_VERDICT;
        }
    };
    if (!debugger)
        return runAndReport();
    try {
        return debugger->debug(runAndReport, [](const std::string &text) {
            std::cerr << "bootsim: gdb: " << text << std::endl;
        });
    } catch (const sim::gdb::SocketError &e) {
        std::cerr << "bootsim: --gdb: " << e.what() << "\n";
        return EXIT_VERDICT;
    }
}
