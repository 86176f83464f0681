// Runs a boot image on an emulated ARM926EJ-S (big-endian) against the chip model: from reset to
// the hand-off, or one operation of the image called with arguments.
#pragma once

#include <array>
#include <csignal>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "chip_model.h"
#include "chip_setup.h"
#include "core/notices.h"
#include "core/run_events.h"
#include "image/elf.h"
#include "semihost/dispatch.h"
#include "trace.h"

namespace sim {

// The chip set-up bootsim shares with hostboot.
using ChipSetup = chip::ChipSetup;

class SymbolTable;
class Run;
struct RunResult;

// Changes made to a run from outside it at cycles known beforehand (a fault): each while the
// run is paused at the first instruction boundary at or after the cycle it names, in order.
class PlannedChanges {
  public:
    virtual ~PlannedChanges() = default;
    // The cycle of the next change; UINT64_MAX (Run::NEVER) once every one is made.
    virtual uint64_t nextChange() const = 0;
    virtual void makeChange(Run &run) = 0;
};

// Runs a run in steps in place of the simulator's run from start to verdict (a debugger, which
// may stop it, send it back to a checkpoint and on again). start() starts it as a boot or a
// call; drive() returns run.finish(). planned (or nullptr): changes the driver makes as the run
// first reaches each, and keeps as the run's own when it sends the run back and on again.
class RunDriver {
  public:
    virtual ~RunDriver() = default;
    virtual RunResult drive(Run &run, const std::function<void()> &start,
                            PlannedChanges *planned) = 0;
};

// How each bus access appears in the trace file.
enum class TraceFormat { Text, Jsonl };

// How far a run has got.
struct Progress {
    uint64_t cycles;
    uint64_t maxCycles;
    uint64_t busAccesses;
};
constexpr uint64_t PROGRESS_INTERVAL = 1u << 16;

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
    // The run can be saved, restored and started again (see Run): every store to memory is
    // noted, which counts idle polls as well and costs a little per store without them.
    bool checkpoints = false;
    // The run ends, halted, as execution reaches this address (bit 0 clear), before the
    // instruction there runs: the first of a routine that never hands off (a fail-closed one),
    // named haltName in the verdict.
    std::optional<uint32_t> haltAt;
    std::string haltName;
    // A loop that comes back to an instruction with the whole processor as it was there, having
    // stored, trapped and touched the bus not once in between, repeats itself until the budget:
    // its passes up to the budget are counted at once (with skipIdlePolls, and no observer of
    // instructions or calls). The run ends as it would have ended, cycle for cycle.
    bool countEndlessLoops = false;

    // Bytes the guest may write into files under the semihosting root.
    uint64_t semihostQuota = semihosting::DEFAULT_QUOTA;

    // Where console text goes as it arrives (RunResult::console keeps only its end).
    std::function<void(ConsoleStream, const std::string &)> console;
    // Warnings (semihosting calls refused or failed, accesses the chip model refused), one line
    // each without a newline: the first few of each kind, then at the end of the run one
    // "... and N more: KIND" line for each kind that had more.
    std::function<void(const std::string &)> warn;

    // Set (by a signal handler) to end the run with the verdict "interrupted". It is looked at
    // every PROGRESS_INTERVAL cycles.
    const volatile std::sig_atomic_t *interrupt = nullptr;
    // Called every PROGRESS_INTERVAL cycles of the run, the same calls in every run of the same
    // image and set-up (what to show of them, and when, is the caller's affair).
    std::function<void(const Progress &)> progress;

    // Every access, or every event of the normalized trace, with the function that made it.
    std::function<void(const chip::Access &, const std::string &)> onAccess;
    std::function<void(const chip::Event &, const std::string &)> onEvent;
    // Keep the normalized events in RunResult::events (for comparison; a boot has a few
    // hundred).
    bool keepEvents = false;

    // Further consumers of the run's events (the outputs), not owned.
    std::vector<RunObserver *> observers;
    // Runs each run in its place (not owned; nullptr: the simulator runs it in one go).
    RunDriver *driver = nullptr;
};

struct ModelError {
    std::string text;
    uint32_t pc;
    std::string function;
};

// An argument of a call: a number for its register, or memory placed in RAM (see
// CALL_MEMORY_BASE) whose address the register receives.
struct CallArg {
    enum class Kind { Number, Buffer, String };
    Kind kind = Kind::Number;
    uint32_t value = 0; // Number: the value; Buffer: its size in bytes
    std::string text;   // String: the text, without its terminating NUL

    // The bytes it takes in RAM (0 for a number).
    uint32_t size() const;
    // "0x0000000A", "buf:4", "str:\"hi\"".
    std::string describe() const;
};

// Arguments a call takes: r0..r3, then eight words on the stack.
constexpr size_t MAX_CALL_REG_ARGS = 4;
constexpr size_t MAX_CALL_ARGS = 12;

class SymbolTable;
// The stack pointer a run starts with: SimConfig::sp, else the image's _stack, else
// DEFAULT_STACK.
uint32_t entryStackPointer(const SimConfig &config, const SymbolTable &symbols);

// "N" (decimal or 0x hex), "buf:N" (N zeroed bytes), "str:TEXT" (TEXT and a NUL); nullopt, with
// why, for anything else.
std::optional<CallArg> parseCallArg(const std::string &text, std::string &why);

// Memory a call received, as the run left it.
struct CallMemory {
    unsigned reg; // the argument register that held its address
    CallArg arg;
    uint32_t addr;
    std::vector<uint8_t> bytes;
};

struct RunResult {
    Verdict verdict;
    uint64_t cycles = 0;   // instructions executed, one cycle each
    uint32_t clockMhz = 0; // the system clock at the end (0: undefined)
    std::string clockSource;
    uint32_t chipId = 0;
    uint64_t busAccesses = 0;
    // Accesses the chip model refused and warnings: the first few of each kind, and the count of
    // each kind (see NoticeLog).
    std::vector<ModelError> modelErrors;
    std::vector<NoticeCount> modelErrorKinds;
    uint64_t modelErrorCount = 0;
    std::vector<std::string> warnings;
    std::vector<NoticeCount> warningKinds;
    uint64_t warningCount = 0;

    unsigned udelayCalls = 0;
    uint64_t udelayCycles = 0;        // from each call's first instruction to its return
    uint64_t udelayRequiredTicks = 0; // sum of the ticks each call had to wait
    uint64_t skippedPasses = 0;       // idle polling passes counted without being emulated

    // The end of the console text (at most CONSOLE_TAIL bytes of it), and how much there was.
    std::string console;
    uint64_t consoleBytes = 0;
    static constexpr size_t CONSOLE_TAIL = 64 * 1024;

    // The memory a call's arguments received.
    std::vector<CallMemory> callMemory;
    std::vector<chip::Event> events; // with SimConfig::keepEvents
    std::vector<std::string> eventFunctions;

    // Processor state at the end: r0..r15 and the CPSR, and the CPSR at entry.
    std::array<uint32_t, REG_COUNT> regs{};
    uint32_t r0 = 0, sp = 0, pc = 0, cpsr = 0, entryCpsr = 0;

    // The run passed: a good verdict and no access that the chip model refused.
    bool passed() const { return verdict.ok && modelErrorCount == 0; }
};

class Simulator {
  public:
    // Throws std::runtime_error when the emulator cannot be set up, std::invalid_argument for a
    // bad setting (an unknown preset, a root that is no directory).
    Simulator(const ElfImage &image, SimConfig config);
    ~Simulator();

    // From reset (0xFFF00000) to the first verdict.
    RunResult boot();
    // Calls a function symbol with up to MAX_CALL_ARGS arguments: the first four in r0..r3, the
    // rest (numbers only) as words on the stack from sp on, where the procedure call standard
    // puts a caller's further arguments. It returns to a stop address that no symbol or segment
    // covers. Throws std::invalid_argument when there is no function of that name (saying what
    // the name is when it is a symbol all the same), for too many arguments or a buf: or str: past
    // the fourth, when the arguments' memory does not fit between CALL_MEMORY_BASE and
    // CALL_MEMORY_LIMIT, when no stop address is free of the image, or when the stack arguments
    // would lie over a segment of the image or over a buf: or str: argument's memory.
    RunResult call(const std::string &function, const std::vector<uint32_t> &args);
    // The same with memory arguments (buf:, str:) as well as numbers.
    RunResult callWith(const std::string &function, const std::vector<CallArg> &args);

    // Whether the image has a function of that name.
    bool hasFunction(const std::string &name) const;

    const SymbolTable &symbols() const { return *symbols_; }

  private:
    const ElfImage &image_;
    SimConfig config_;
    std::unique_ptr<SymbolTable> symbols_;
};

} // namespace sim
