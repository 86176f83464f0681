// bootsim call [options] IMAGE.elf NAME [ARG ...]: one operation of the image, called with its
// arguments in r0 to r3 and, past the fourth, on the stack.
#include <memory>
#include <optional>

#include "cli/action.h"
#include "cli/run_image.h"
#include "outputs/summary.h"

namespace bootsim {

namespace {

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
            std::optional<sim::CallArg> arg = sim::parseCallArg(a, why);
            if (!arg)
                throw UsageError{"argument: " + why};
            if (args.size() >= sim::MAX_CALL_REG_ARGS && arg->kind != sim::CallArg::Kind::Number)
                throw UsageError{"argument: \"" + a +
                                 "\": past r3 an argument is a number (it goes on the stack)"};
            args.push_back(*arg);
        }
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
                     "arguments for r0..r3: a number (decimal or 0x hex), buf:N (the address of N "
                     "zeroed bytes) or str:TEXT (the address of TEXT and a NUL); up to eight more, "
                     "numbers only, go on the stack as words from sp on")
        ->type_name("ARG");
    return {command, "bootsim call [OPTIONS] IMAGE.elf NAME [ARG ...]", [call, &options] {
                ImageRun run;
                run.image = call->image;
                run.title = "call " + call->function;
                run.coverageTest = "call_" + call->function;
                run.check = [call] { call->checkArgs(); };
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
