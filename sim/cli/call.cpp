// bootsim call [options] IMAGE.elf NAME [ARG ...]: one operation of the image, called with its
// arguments in r0 to r3 and, past the fourth, on the stack.
#include <memory>
#include <optional>

#include "chip_setup.h"
#include "cli/action.h"
#include "cli/run_image.h"
#include "command_line.h"
#include "image/symbols.h"
#include "outputs/summary.h"

namespace bootsim {

namespace {

// The most a negative argument may take away from 0: -2147483648, the least signed 32-bit value.
constexpr uint32_t NEGATIVE_MAX = 0x80000000;

// An argument as parseCallArg takes it, or "-N": the 32-bit two's complement of N (-1 is
// 0xFFFFFFFF).
std::optional<sim::CallArg> parseArg(const std::string &text, std::string &why) {
    if (text.size() > 1 && text[0] == '-') {
        std::optional<uint32_t> n = chip::parseNumber(text.substr(1));
        if (n && *n <= NEGATIVE_MAX) {
            sim::CallArg arg;
            arg.value = 0u - *n;
            return arg;
        }
        if (n) {
            why = "\"" + text + "\" is below -2147483648, the least signed 32-bit number";
            return std::nullopt;
        }
    }
    return sim::parseCallArg(text, why);
}

// The public operations of the image (its global functions), by the names a call takes.
std::vector<std::string> operations(const sim::ElfImage &image) {
    std::vector<std::string> names;
    for (const sim::Symbol &s : image.symbols)
        if (s.kind == sim::Symbol::Kind::Function && s.global)
            names.push_back(sim::withoutParameters(sim::demangle(s.name)));
    return names;
}

struct Call {
    std::string image, function;
    std::vector<std::string> argTexts;
    std::vector<sim::CallArg> args;

    // Throws UsageError.
    void checkArgs() {
        if (argTexts.size() > sim::MAX_CALL_ARGS)
            throw UsageError{"call: at most " + std::to_string(sim::MAX_CALL_ARGS) +
                             " arguments (r0 to r3, then the stack)"};
        for (const std::string &a : argTexts) {
            std::string why;
            std::optional<sim::CallArg> arg = parseArg(a, why);
            if (!arg)
                throw UsageError{"argument: " + why};
            if (args.size() >= sim::MAX_CALL_REG_ARGS && arg->kind != sim::CallArg::Kind::Number)
                throw UsageError{"argument: \"" + a +
                                 "\": past r3 an argument is a number (it goes on the stack)"};
            args.push_back(*arg);
        }
    }

    // A name the image has no symbol for, with the public operation it is nearest to; throws
    // UsageError. Other names are left to the call, which says what they are.
    void checkName(const sim::ElfImage &elf) const {
        if (sim::SymbolTable(elf.symbols).kind(function))
            return;
        const std::string meant = chip::nearestName(function, operations(elf));
        if (!meant.empty())
            throw UsageError{"no function " + function + " in " + image + "; did you mean " +
                             meant + "?"};
    }
};

} // namespace

Action addCall(CLI::App &program, const Options &options) {
    auto call = std::make_shared<Call>();
    CLI::App *command = program.add_subcommand(
        "call", "run one operation of the image, each ARG a number, buf:N or str:TEXT (takes "
                "the options above as well)");
    command->fallthrough();
    command->add_option("IMAGE", call->image, "boot image (ELF)")->required()->type_name("FILE");
    command->add_option("NAME", call->function, "function to call")->required()->type_name("NAME");
    command
        ->add_option("ARG", call->argTexts,
                     "arguments for r0..r3: a number (decimal or 0x hex; -N is the 32-bit two's "
                     "complement of N), buf:N (the address of N "
                     "zeroed bytes) or str:TEXT (the address of TEXT and a NUL); up to eight more, "
                     "numbers only, go on the stack as words from sp on")
        ->type_name("ARG");
    return {command, "bootsim call [OPTIONS] IMAGE.elf NAME [ARG ...]", [call, &options] {
                ImageRun run;
                run.image = call->image;
                run.title = "call " + call->function;
                run.coverageTest = "call_" + call->function;
                run.check = [call] { call->checkArgs(); };
                run.checkImage = [call](const sim::ElfImage &elf) { call->checkName(elf); };
                run.run = [call](sim::Simulator &simulator) {
                    return simulator.callWith(call->function, call->args);
                };
                run.summary = [call](const sim::RunResult &r,
                                     const std::vector<std::string> &failed) {
                    return sim::formatCallSummary(r, call->function, call->args, failed);
                };
                return runImage(options, run);
            }};
}

} // namespace bootsim
