#include "cli/options.h"

#include <optional>

#include "chip_options.h"
#include "outputs/exec_trace.h"

namespace bootsim {

void addOptions(CLI::App &app, Options &o) {
    chip::addChipOptions(app, o.chip);
    app.add_flag("--timer-stuck", o.timerStuck, "the timer never advances");
    app.add_option("--max-cycles", o.maxCycles,
                   "cycle budget: the run ends after this many instructions (default 100000000, "
                   "at most 2^64 - 1)")
        ->type_name("N");
    app.add_option("--sp", o.sp, "stack pointer at entry (default: the image's _stack)")
        ->type_name("ADDR");
    app.add_option("--semihost-root", o.semihostRoot,
                   "directory for the guest's semihosting file operations (default: none)")
        ->type_name("DIR");
    app.add_option("--semihost-quota", o.semihostQuota,
                   "bytes the guest may write into files under the root, holes left past a "
                   "file's end included (default 67108864, 64 MiB); it may create at most 1024 "
                   "files, and no more than BYTES")
        ->type_name("BYTES");
    o.cmdlineOption =
        app.add_option("--cmdline", o.cmdline,
                       "what SYS_GET_CMDLINE returns (default: IMAGE; \"\": an empty line)")
            ->type_name("TEXT");
    o.outputs.addOptions(app, Taker::Run);
    o.traceFormatOption =
        app.add_option("--trace-format", o.traceFormat, "text (default) or jsonl, with --trace")
            ->check(CLI::IsMember({"text", "jsonl"}))
            ->type_name("FORMAT");
    app.add_flag("--normalized", o.normalized,
                 "fold each run of timer reads into one wait, with --trace");
    app.add_flag("--no-idle-skip", o.noIdleSkip,
                 "emulate every pass of an idle polling loop instead of counting them (same "
                 "result, slower)");
    app.add_flag("--trace-detail", o.traceDetail,
                 "text trace: the cycle and the PC of each access as leading columns, and the "
                 "semihosting calls (number, name, parameter, result), with --trace");

    app.add_flag("--profile-summary", o.profileSummary,
                 "add the functions that took the most cycles to the summary");
    app.add_option("--vcd-signal", o.vcdSignals,
                   "add bits HI..LO (default: all; HI alone: one bit) of the register at ADDR to "
                   "the dump as NAME (repeatable), with --vcd")
        ->allow_extra_args(false)
        ->type_name("NAME=ADDR[:HI[:LO]]");
    app.add_option("--exec-trace-limit", o.execTraceLimit,
                   "lines of the instruction trace, after which it is cut (default 10000000)")
        ->type_name("N");
    app.add_option("--gdb", o.gdb,
                   "serve a debugger (gdb's remote protocol) on 127.0.0.1:PORT, or HOST:PORT; 0 "
                   "picks a free port; the core waits at its first instruction")
        ->type_name("PORT");
}

namespace {

// "0x1F" or "31" as an unsigned 64-bit number, as chip::optionNumber reads 32-bit ones; throws
// chip::OptionError when it is none.
uint64_t optionNumber64(const std::string &option, const std::string &text) {
    std::optional<uint64_t> value = chip::parseNumber64(text);
    if (!value)
        throw chip::OptionError(option + ": \"" + text +
                                "\" is not an unsigned 64-bit number (decimal or 0x hex)");
    return *value;
}

// An option that shapes an output (output: "a trace") is refused without that output.
void refuseWithout(const OutputPaths &outputs, const char *outputOption, bool used,
                   const std::string &option, const char *output) {
    if (outputs.file(outputOption).empty() && used)
        throw UsageError{option + " applies to " + output + ": give " + outputOption +
                         " FILE as well"};
}

// The list starts with the default signals and the requested ones follow in typed order, so with
// no texts the result is the defaults alone.
std::vector<sim::VcdSignal> vcdSignalsFrom(const std::vector<std::string> &texts) {
    std::vector<sim::VcdSignal> signals = sim::defaultVcdSignals();
    for (const std::string &text : texts) {
        std::string why;
        std::optional<sim::VcdSignal> s = sim::parseVcdSignal(text, why);
        if (!s)
            throw UsageError{"--vcd-signal: " + why};
        // The comparison covers the defaults and the signals already added, so a name typed twice
        // is refused at its second use. Only names are compared here: one register may appear
        // under two different names.
        for (const sim::VcdSignal &other : signals)
            if (other.name == s->name)
                throw UsageError{"--vcd-signal: \"" + text + "\": the dump has a signal " +
                                 s->name + " already"};
        signals.push_back(*s);
    }
    return signals;
}

} // namespace

Settings checkOptions(const Options &o, const std::string &image,
                      const std::function<void()> &actionChecks) {
    Settings s;
    sim::SimConfig &config = s.config;
    s.execTraceLimit = sim::ExecTrace::DEFAULT_LIMIT;
    try {
        refuseWithout(o.outputs, "--trace", o.traceDetail, "--trace-detail", "a trace");
        refuseWithout(o.outputs, "--vcd", !o.vcdSignals.empty(), "--vcd-signal", "a dump");
        s.vcdSignals = vcdSignalsFrom(o.vcdSignals);
        refuseWithout(o.outputs, "--trace", o.normalized || o.traceFormatOption->count() > 0,
                      o.normalized ? "--normalized" : "--trace-format", "a trace");
        config.chip = chip::chipSetupFrom(o.chip);
        if (!o.maxCycles.empty())
            config.maxCycles = optionNumber64("--max-cycles", o.maxCycles);
        if (!o.sp.empty())
            config.sp = chip::optionNumber("--sp", o.sp);
        actionChecks();
        if (!o.semihostQuota.empty())
            config.semihostQuota = chip::optionNumber("--semihost-quota", o.semihostQuota);
        refuseWithout(o.outputs, "--exec-trace", !o.execTraceLimit.empty(), "--exec-trace-limit",
                      "an instruction trace");
        if (!o.execTraceLimit.empty())
            s.execTraceLimit = chip::optionNumber("--exec-trace-limit", o.execTraceLimit);
        if (!o.gdb.empty()) {
            std::string why;
            s.gdb = sim::gdb::parseEndpoint(o.gdb, &why);
            if (!s.gdb)
                throw UsageError{"--gdb: " + why};
        }
    } catch (const chip::OptionError &e) {
        throw UsageError{e.what()};
    }
    s.traceFormat = o.traceFormat == "jsonl" ? sim::TraceFormat::Jsonl : sim::TraceFormat::Text;
    config.timerStuck = o.timerStuck;
    config.skipIdlePolls = !o.noIdleSkip;
    config.semihostRoot = o.semihostRoot;
    config.cmdline = o.cmdlineOption->count() > 0 ? o.cmdline : image;
    return s;
}

} // namespace bootsim
