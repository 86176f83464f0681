// bootsim [options] IMAGE.elf: the image from reset to its hand-off.
#include <memory>

#include "cli/action.h"
#include "cli/run_image.h"
#include "outputs/summary.h"

namespace bootsim {

// Parsing fills the image name only after this function has returned, so the name is shared with
// the action's closures. The options are captured by reference and must outlive the action. The
// check is empty because a boot has no arguments of its own to verify.
Action addBoot(CLI::App &program, const Options &options) {
    auto image = std::make_shared<std::string>();
    program.add_option("IMAGE", *image, "boot image (ELF)")->type_name("FILE");
    return {&program, "bootsim [OPTIONS] IMAGE.elf", [image, &options] {
                ImageRun run;
                run.image = *image;
                run.title = "boot";
                run.coverageTest = "boot";
                run.check = [] {};
                run.run = [](sim::Simulator &simulator) { return simulator.boot(); };
                run.summary = [image](const sim::RunResult &r,
                                      const std::vector<std::string> &failed) {
                    return sim::formatBootSummary(r, *image, failed);
                };
                return runImage(options, run);
            }};
}

} // namespace bootsim
