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

// The memory of a checkpoint: each page that was written, by page number; any other page holds
// zeros. digest adds up a hash of each page that is not all zeros with its number, so that two
// memories with the same contents have the same digest however they came about.
struct MemoryImage {
    std::vector<std::pair<uint32_t, PageRef>> pages; // sorted by page number
    uint64_t digest = 0;
    const MemoryPage *find(uint32_t page) const;
};

// XXH3 of the page's bytes; pageDigest is its share of MemoryImage::digest.
uint64_t hashPage(const uint8_t *bytes);
uint64_t pageDigest(uint32_t page, uint64_t hash);

// What idle polling has seen (it decides only how fast the run goes, never what it does).
struct IdleState {
    PollSnapshot poll;
    uint64_t stores = 0;
    uint64_t traps = 0;
    std::vector<uint32_t> passPcs;
    bool passTooLong = false;
    HeldStretch held;
};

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

    // The run's own: what it is running, the last instruction, the notices so far.
    bool call = false; // a call, not a boot
    uint32_t stopAddr = 0;
    uint32_t entryCpsr = 0;
    uint32_t entrySp = 0;
    uint32_t entryControl = 0; // the CP15 control register as the run began
    uint32_t lastPc = 0;
    NoticeLog warnings, refusals;
    std::vector<std::string> keptWarnings;
    std::vector<ModelError> keptRefusals;
    uint64_t skippedPasses = 0;

    // Bytes it holds beside the pages it shares with the checkpoint before it: newPages pages
    // of its own.
    size_t bytes(size_t newPages) const;
};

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
