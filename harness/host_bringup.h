// Runs the bring-up on the host: initChip against a chip model, with every register access
// recorded as it is made.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "chip_model.h"
#include "trace.h"

namespace harness {

struct HostRunOptions {
    // The run ends at the first read past this many (none: no budget).
    std::optional<uint64_t> maxReads;
    // Name the firmware function of each access (see CallerNames).
    bool nameFunctions = false;
};

struct HostRun {
    std::vector<chip::Access> accesses;
    std::vector<std::string> functions; // one per access when they are named, else none
    uint64_t reads = 0;                 // register reads made
    // The read budget ran out: the read past it was not made (it is in neither list), and
    // budgetFunction is the function that tried it, when functions are named.
    bool budgetUsedUp = false;
    std::string budgetFunction;
};

// Installs a bus on the model, runs fw::initChip, uninstalls the bus and returns the accesses of
// the bring-up in order. The model is used as the caller set it up (identity, presets, timer).
HostRun runHostBringup(chip::ChipModel &model, const HostRunOptions &options);
std::vector<chip::Access> runHostBringup(chip::ChipModel &model);

// The normalized trace of a run, each event with the function that made it: for a wait the
// function of its first timer read, as bootsim does (empty when the run named none).
struct NamedEvent {
    chip::Event event;
    std::string function;
};
std::vector<NamedEvent> namedEvents(const HostRun &run);

} // namespace harness
