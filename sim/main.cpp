// bootsim: runs the boot image on an emulated IOP against the chip model.
//
//   bootsim [options] IMAGE.elf                 reset to hand-off
//   bootsim call [options] IMAGE.elf NAME [ARG]  one operation of the image
//
// Exit status: 0 for a correct hand-off (or a clean return of a call), 1 for any other verdict,
// 2 for bad input or usage.

#include <CLI/CLI.hpp>

#include <fstream>
#include <iostream>
#include <memory>
#include <sstream>

#include "chip_model.h"
#include "chip_options.h"
#include "chip_setup.h"
#include "elf_image.h"
#include "memory_map.h"
#include "report.h"
#include "simulator.h"
#include "trace_writer.h"

namespace {

constexpr int EXIT_VERDICT = 1;
constexpr int EXIT_USAGE = 2;

struct UsageError {
    std::string text;
};

// Console text goes out as it arrives; a trace line that follows an unfinished console line
// starts on a line of its own.
struct Stdout {
    bool atLineStart = true;
    // Error text does not touch atLineStart, which tracks standard output only: "ab" sent to
    // standard output leaves the line unfinished until a later text ends in a newline or endLine()
    // runs.
    void console(sim::ConsoleStream s, const std::string &text) {
        if (text.empty())
            return;
        if (s == sim::ConsoleStream::Err) {
            std::cerr << text << std::flush;
            return;
        }
        std::cout << text << std::flush;
        atLineStart = text.back() == '\n';
    }
    // Calling this twice in a row adds one newline at most, since the first call sets the flag.
    void endLine() {
        if (!atLineStart)
            std::cout << '\n';
        atLineStart = true;
    }
};

} // namespace

int main(int argc, char **argv) {
    CLI::App app{"Runs the IOP boot image on an emulated ARM926EJ-S against the chip model.\n"
                 "  bootsim [options] IMAGE.elf\n"
                 "  bootsim call [options] IMAGE.elf NAME [ARG ...]",
                 "bootsim"};
    app.footer(chip::chipSetupHelp() +
               "\nExit status: 0 correct hand-off (or clean return), 1 any other verdict, 2 bad "
               "input or usage.");

    // The numeric options are held as text so that empty can mean "not given", and so that
    // chip::optionNumber converts them after parsing.
    std::string image, spText, maxCyclesText, root, cmdline, traceFile, traceFormat = "text";
    chip::ChipOptions chipOptions;
    bool timerStuck = false, normalized = false, noIdleSkip = false;

    // IMAGE is not marked required here, because with the call subcommand the image arrives in
    // callImage instead. Its absence is checked after parsing.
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
    app.add_option("--cmdline", cmdline, "what SYS_GET_CMDLINE returns (default: IMAGE)")
        ->type_name("TEXT");
    app.add_option("--trace", traceFile, "write the bus trace to FILE")->type_name("FILE");
    app.add_option("--trace-format", traceFormat, "text (default) or jsonl")
        ->check(CLI::IsMember({"text", "jsonl"}))
        ->type_name("FORMAT");
    app.add_flag("--normalized", normalized, "fold each run of timer reads into one wait");
    app.add_flag("--no-idle-skip", noIdleSkip,
                 "emulate every pass of an idle polling loop instead of counting them (same "
                 "result, slower)");

    CLI::App *call = app.add_subcommand(
        "call", "run one operation of the image (takes the options above as well)");
    std::string callImage, function;
    std::vector<std::string> argTexts;
    // Options that the subcommand does not know are passed up to the main command, so "call --sp
    // 0x1000 IMAGE.elf NAME" works.
    call->fallthrough();
    call->add_option("IMAGE", callImage, "boot image (ELF)")->required()->type_name("FILE");
    call->add_option("NAME", function, "function to call")->required()->type_name("NAME");
    call->add_option("ARG", argTexts, "arguments for r0..r3 (decimal or 0x hex)")->type_name("N");

    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError &e) {
        // CLI11 reports --help as a ParseError with exit code 0, and app.exit() prints the help
        // text. For real errors the library has exit codes of its own, so the message is printed
        // here and the documented status 2 returned.
        if (e.get_exit_code() == 0)
            return app.exit(e);
        std::cerr << "bootsim: " << e.what() << "\nRun bootsim --help for more information.\n";
        return EXIT_USAGE;
    }

    const bool calling = call->parsed();
    // From here on image names the file in both modes, for loading, messages and the default
    // command line.
    if (calling)
        image = callImage;
    if (image.empty()) {
        std::cerr << "bootsim: no image given\nRun bootsim --help for more information.\n";
        return EXIT_USAGE;
    }

    sim::SimConfig config;
    std::vector<uint32_t> args;
    try {
        config.chip = chip::chipSetupFrom(chipOptions);
        if (!maxCyclesText.empty())
            config.maxCycles = chip::optionNumber("--max-cycles", maxCyclesText);
        if (!spText.empty())
            config.sp = chip::optionNumber("--sp", spText);
        // The ARG option takes any number of values, so the limit of four registers is enforced
        // here. The exception leads to status 2, like a malformed number.
        if (argTexts.size() > 4)
            throw UsageError{"call: at most four arguments (r0 to r3)"};
        for (const std::string &a : argTexts)
            args.push_back(chip::optionNumber("argument", a));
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
    // An explicitly empty --cmdline counts as not given and also yields the image path.
    config.cmdline = cmdline.empty() ? image : cmdline;

    sim::ElfImage elf;
    try {
        elf = sim::loadElfImage(image);
    } catch (const sim::ImageError &e) {
        std::cerr << "bootsim: " << e.what() << "\n";
        return EXIT_USAGE;
    }
    if (elf.entry != sim::RESET_PC)
        std::cerr << "bootsim: warning: " << image << ": entry point 0x" << std::hex << elf.entry
                  << std::dec << " is not the reset vector; the run starts at reset\n";

    // The console callback and the writer's line hook hold references to this object, so it must
    // be declared before the simulator and outlive the run.
    Stdout out;
    config.console = [&out](sim::ConsoleStream s, const std::string &t) { out.console(s, t); };
    config.warn = [](const std::string &t) { std::cerr << "bootsim: warning: " << t << "\n"; };

    // The stream is declared before the writer that receives it, so it is destroyed after the
    // writer.
    std::ofstream traceOut;
    std::unique_ptr<sim::TraceWriter> writer;
    const sim::TraceFormat format =
        traceFormat == "jsonl" ? sim::TraceFormat::Jsonl : sim::TraceFormat::Text;
    // There are three cases: with --trace the trace goes to the file in either mode, a call
    // without it traces to standard output, and a boot without it has no writer at all.
    if (!traceFile.empty()) {
        traceOut.open(traceFile, std::ios::out | std::ios::trunc);
        if (!traceOut) {
            std::cerr << "bootsim: cannot write the trace to " << traceFile << "\n";
            return EXIT_USAGE;
        }
        writer = std::make_unique<sim::TraceWriter>(traceOut, format, normalized);
    } else if (calling) {
        // A call shows its trace on standard output.
        writer = std::make_unique<sim::TraceWriter>(std::cout, format, normalized);
        writer->setBeforeLine([&out]() { out.endLine(); });
    }
    // The writer is attached before the simulator is constructed, because the constructor is given
    // config.
    if (writer)
        writer->attach(config);

    // std::invalid_argument derives from std::exception, so its handler has to come first. In the
    // other order bad input would end with status 1 instead of 2.
    try {
        sim::Simulator simulator(elf, config);
        // Checking the name before the run lets an unknown function count as bad input (status 2)
        // and not as a failed call.
        if (calling && !simulator.hasFunction(function)) {
            std::cerr << "bootsim: no function " << function << " in " << image << "\n";
            return EXIT_USAGE;
        }
        sim::RunResult r = calling ? simulator.call(function, args) : simulator.boot();
        // Guest output may have stopped in the middle of a line; the summary starts on a fresh
        // one.
        out.endLine();
        std::cout << (calling ? sim::formatCallSummary(r, function, args)
                              : sim::formatBootSummary(r, image))
                  << std::flush;
        // Closing flushes what is still buffered, so a full disk may show up only here. An
        // incomplete trace gives status 1 even when the run itself passed; the summary is already
        // printed by then.
        if (traceOut.is_open()) {
            traceOut.close();
            if (!traceOut) {
                std::cerr << "bootsim: writing the trace to " << traceFile << " failed\n";
                return EXIT_VERDICT;
            }
        }
        return r.passed() ? 0 : EXIT_VERDICT;
    } catch (const std::invalid_argument &e) {
        std::cerr << "bootsim: " << e.what() << "\n";
        return EXIT_USAGE;
    } catch (const std::exception &e) {
        std::cerr << "bootsim: " << e.what() << "\n";
        return EXIT_VERDICT;
    }
}
