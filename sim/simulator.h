// Runs a boot image on an emulated ARM926EJ-S (big-endian) against the chip model: from reset to
// the hand-off, or one operation of the image called with arguments.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "chip_model.h"
#include "chip_setup.h"
#include "elf_image.h"
#include "run_events.h"
#include "semihost.h"
#include "trace.h"

namespace sim {

class SymbolTable;

// How each bus access appears in the trace file.
enum class TraceFormat { Text, Jsonl };

struct SimConfig {
    ChipSetup chip;
    bool timerStuck = false;        // the timer never advances
    uint64_t maxCycles = 100000000; // the run ends when this many instructions have run
    std::optional<uint32_t> sp;     // stack pointer at entry; default the image's _stack
    std::string semihostRoot;       // empty: no host files
    std::string cmdline;            // what SYS_GET_CMDLINE returns
    // Answers register reads other than the timer's in place of the chip model's values when it
    // returns true (fault injection).
    std::function<bool(uint32_t addr, uint32_t &value)> readOverride;
    // Count the passes of an idle polling loop up to the timer's next tick without emulating
    // them (see Simulator::Run::timerPolled). The run is the same either way, access for access
    // and cycle for cycle; only its speed differs.
    bool skipIdlePolls = true;

    // Where console text goes as it arrives (besides RunResult::console).
    std::function<void(ConsoleStream, const std::string &)> console;
    // Warnings (semihosting calls refused or failed), one line each without a newline.
    std::function<void(const std::string &)> warn;

    // Every access, or every event of the normalized trace, with the function that made it.
    std::function<void(const chip::Access &, const std::string &)> onAccess;
    std::function<void(const chip::Event &, const std::string &)> onEvent;
    // Keep the normalized events in RunResult::events (for comparison; a boot has a few
    // hundred).
    bool keepEvents = false;

    // Further consumers of the run's events (the outputs), not owned.
    std::vector<RunObserver *> observers;
};

struct ModelError {
    std::string text;
    uint32_t pc;
    std::string function;
};

struct RunResult {
    Verdict verdict;
    uint64_t cycles = 0;   // instructions executed, one cycle each
    uint32_t clockMhz = 0; // the system clock at the end (0: undefined)
    std::string clockSource;
    uint32_t chipId = 0;
    uint64_t busAccesses = 0;
    std::vector<ModelError> modelErrors;
    std::vector<std::string> warnings;

    unsigned udelayCalls = 0;
    uint64_t udelayCycles = 0;        // from each call's first instruction to its return
    uint64_t udelayRequiredTicks = 0; // sum of the ticks each call had to wait
    uint64_t skippedPasses = 0;       // idle polling passes counted without being emulated

    std::string console;
    std::vector<chip::Event> events; // with SimConfig::keepEvents
    std::vector<std::string> eventFunctions;

    // Processor state at the end: r0..r15 and the CPSR, and the CPSR at entry.
    std::array<uint32_t, REG_COUNT> regs{};
    uint32_t r0 = 0, sp = 0, pc = 0, cpsr = 0, entryCpsr = 0;

    // The run passed: a good verdict and no access that the chip model refused.
    bool passed() const { return verdict.ok && modelErrors.empty(); }
};

class Simulator {
  public:
    // Throws std::runtime_error when the emulator cannot be set up, std::invalid_argument for a
    // bad setting (an unknown preset, a root that is no directory).
    Simulator(const ElfImage &image, SimConfig config);
    ~Simulator();

    // From reset (0xFFF00000) to the first verdict.
    RunResult boot();
    // Calls a function symbol with up to four arguments in r0..r3; it returns to a stop address.
    // Throws std::invalid_argument when there is no function of that name.
    RunResult call(const std::string &function, const std::vector<uint32_t> &args);

    // Whether the image has a function of that name.
    bool hasFunction(const std::string &name) const;

    const SymbolTable &symbols() const { return *symbols_; }

  private:
    const ElfImage &image_;
    SimConfig config_;
    std::unique_ptr<SymbolTable> symbols_;
};

} // namespace sim
