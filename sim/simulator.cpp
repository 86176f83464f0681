/*
 * Checks settings and arguments, then gives the work to a Run object made afresh for each boot()
 * or call(). The image is held by reference and must outlive the Simulator.
 */
#include "simulator.h"

#include <stdexcept>

#include "run.h"
#include "symbols.h"

namespace sim {

Simulator::Simulator(const ElfImage &image, SimConfig config)
    : image_(image), config_(std::move(config)),
      symbols_(std::make_unique<SymbolTable>(image.symbols)) {
    // Settle the chip setup now, so that a bad preset is reported before anything runs.
    chip::ChipModel probe;
    config_.chip.apply(probe);
}

// Defined here, where SymbolTable is a complete type; the header only declares it, and unique_ptr
// needs the full type to delete it.
Simulator::~Simulator() = default;

RunResult Simulator::boot() {
    Run run(image_, *symbols_, config_);
    return run.boot();
}

RunResult Simulator::call(const std::string &function, const std::vector<uint32_t> &args) {
    std::optional<FunctionEntry> f = symbols_->function(function);
    if (!f)
        throw std::invalid_argument("no function " + function + " in " + image_.name);
    if (args.size() > 4)
        throw std::invalid_argument("at most four arguments (r0 to r3) can be passed");
    Run run(image_, *symbols_, config_);
    return run.call(*f, args);
}

bool Simulator::hasFunction(const std::string &name) const {
    return symbols_->function(name).has_value();
}

} // namespace sim
