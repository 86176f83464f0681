// The summary bootsim prints after a run.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/simulator.h"

namespace sim {

// failedOutputs: the outputs that did not reach their files (OutputFile::error()); the verdict
// line then says that the run's output is incomplete.

// After a boot: chip identity, system clock, boot time, time in udelay against the least the
// waits required, bus accesses, refused accesses, warnings and the verdict.
std::string formatBootSummary(const RunResult &r, const std::string &image,
                              const std::vector<std::string> &failedOutputs = {});

// After a call: the operation and its arguments, the return value, the memory its arguments
// received, cycles, bus accesses and the verdict.
std::string formatCallSummary(const RunResult &r, const std::string &function,
                              const std::vector<CallArg> &args,
                              const std::vector<std::string> &failedOutputs = {});

// The "incomplete" lines after a summary, one for each output that a bound cut short (its
// RunObserver::cutNote()); nothing when all are whole. The verdict stays as the run gave it.
std::string formatCutOutputs(const std::vector<std::string> &cut);

// "1234.56 us at 162 MHz", or a note that the clock is undefined.
std::string formatDuration(uint64_t cycles, uint32_t mhz);

} // namespace sim
