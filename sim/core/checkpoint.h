// Checkpoints of a run: its whole state at an instruction boundary (the processor, RAM and
// on-chip memory, the chip model with its timer, the udelay account, the call stack, idle
// polling, the semihosting host, the notices), to go back to with Run::restore. Taken with
// Run::save; a checkpoint does not change once taken, so runs in other threads may restore it
// at the same time.
//
// Memory is kept by pages: a checkpoint holds every page that was ever written since the engine
// was opened (the image's among them), each page shared with the checkpoint before it unless
// the run wrote it in between, so that a checkpoint costs the pages written since the last one.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "chip_model.h"
#include "core/call_tracker.h"
#include "core/engine.h"
#include "core/event_stream.h"
#include "core/idle_poll.h"
#include "core/notices.h"
#include "core/simulator.h"
#include "core/udelay_account.h"
#include "semihost/dispatch.h"

namespace sim {

struct MemoryPage {
    std::array<uint8_t, PAGE_SIZE> bytes;
    uint64_t hash; // XXH3 of the bytes
};
using PageRef = std::shared_ptr<const MemoryPage>;

// Reads a whole page of guest memory as it is now (PAGE_SIZE bytes).
using PageReader = std::function<void(uint32_t page, uint8_t *dst)>;

// The memory of a checkpoint: each page that was written, by page number; any other page holds
// zeros. digest adds up a hash of each page that is not all zeros with its number, so that two
// memories with the same contents have the same digest however they came about.
struct MemoryImage {
    std::vector<std::pair<uint32_t, PageRef>> pages; // sorted by page number
    uint64_t digest = 0;
    const MemoryPage *find(uint32_t page) const;

    // This memory with the pages `written` (sorted, each once) as `read` gives them now: the
    // other pages are shared with this one, and a page of zeros is not kept.
    MemoryImage next(const std::vector<uint32_t> &written, const PageReader &read) const;
    // The pages this memory and `other` hold differently (in one of them only, or as copies of
    // their own), sorted; their bytes are not compared. A page shared is the same in both.
    std::vector<uint32_t> pagesHeldDifferently(const MemoryImage &other) const;
    // Whether this memory with the pages `written` (sorted, each once) as `read` gives them now
    // holds the bytes `other` holds, page by page (compared by the digests first).
    bool sameBytes(const MemoryImage &other, const std::vector<uint32_t> &written,
                   const PageReader &read) const;
    bool operator==(const MemoryImage &other) const { return sameBytes(other, {}, nullptr); }
    bool operator!=(const MemoryImage &other) const { return !(*this == other); }
};

// XXH3 of the page's bytes; pageDigest is its share of MemoryImage::digest.
uint64_t hashPage(const uint8_t *bytes);
uint64_t pageDigest(uint32_t page, uint64_t hash);

// What idle polling has seen (it decides only how fast the run goes, never what it does).
struct IdleState {
    PollSnapshot poll;
    uint64_t stores = 0; // stores to memory so far
    uint64_t traps = 0;  // semihosting traps so far
    // The instructions since the last timer read, for observers of instructions and for telling
    // what decides a pass (see passInputs), and whether there were more of them than are kept.
    std::vector<uint32_t> passPcs;
    bool passTooLong = false;
    HeldStretch held; // the passes the outputs are to hear of as counted
    uint64_t digest() const;
};

// The run's own state: what it is running (a boot, or a call with its stop address and its
// memory arguments), how it began, the last instruction, and the notices and counted passes so
// far.
struct RunBook {
    bool call = false;     // a call, not a boot
    uint32_t stopAddr = 0; // where a call returns to
    std::vector<CallMemory> callMemory;
    uint32_t entryCpsr = 0;
    uint32_t entrySp = 0;
    uint32_t entryControl = 0; // the CP15 control register as the run began
    uint32_t lastPc = 0;       // the last instruction executed
    NoticeLog warnings, refusals;
    // The warnings and refusals kept in full, and the passes counted rather than emulated (what
    // the run's result gets).
    std::vector<std::string> keptWarnings;
    std::vector<ModelError> keptRefusals;
    uint64_t skippedPasses = 0;
    uint64_t digest() const;
};

// A digest of each part of a run's state (see Checkpoint): two states are the same where every
// part's digest is.
struct StateDigest {
    uint64_t position = 0; // the cycle and the next instruction
    uint64_t cpu = 0;
    uint64_t memory = 0;
    uint64_t chip = 0;
    uint64_t udelay = 0;
    uint64_t calls = 0;
    uint64_t stream = 0;
    uint64_t idle = 0;
    uint64_t semihost = 0;
    uint64_t run = 0;
    bool operator==(const StateDigest &o) const;
    bool operator!=(const StateDigest &o) const { return !(*this == o); }
    // One line per part, "cpu 0x...".
    std::string text() const;
};

uint64_t digestOf(const chip::ChipModel::State &s);
uint64_t digestOf(const Semihost::State &s);
uint64_t positionDigest(uint64_t cycle, uint32_t pc);

// One value per part of the run's state, each saved and restored whole by the part it belongs
// to.
struct Checkpoint {
    uint64_t cycle = 0; // instructions executed: the checkpoint lies before the next one
    uint32_t pc = 0;    // of that next one (bit 0: Thumb state)
    CpuContext cpu;
    MemoryImage memory;
    chip::ChipModel::State chip;
    UdelayAccount udelay;
    std::optional<CallTracker::State> calls; // when the run follows calls
    EventStream::State stream;
    IdleState idle;
    Semihost::State semihost;
    RunBook run;

    // Bytes it holds beside the pages it shares with the checkpoint before it: newPages pages
    // of its own.
    size_t bytes(size_t newPages) const;
    // The same, its pages of its own being those `before` does not share (all with nullptr).
    size_t bytesBeside(const Checkpoint *before) const;
    StateDigest digest() const;
};

// What the checkpoints hold together, each page they share counted once.
size_t checkpointBytes(const std::vector<std::shared_ptr<const Checkpoint>> &checkpoints);

// How a run's state compares with a checkpoint of the same image and set-up: each part equal or
// not. Processor and memory are compared by their hashes first, then byte by byte.
struct StateComparison {
    bool cycle = false;  // the run is at the checkpoint's cycle
    bool cpu = false;    // the processor context
    bool memory = false; // RAM and on-chip memory
    // The rest of what decides how the run goes on: the semihosting host, the open udelay call,
    // the call stack, the last instruction, the scripted register reads still to come.
    bool rest = false;
    // The chip registers whose values differ, by address.
    std::vector<uint32_t> registers;

    // Everything that decides what the run does next is the same but the values of `registers`.
    bool machine() const { return cycle && cpu && memory && rest; }
    bool whole() const { return machine() && registers.empty(); }
};

} // namespace sim
