// The words of RAM each instruction of the golden run wrote, for the mem model: a store of any
// width writes the aligned words it touches (an stm or a push one word each), each with the value
// it holds after the instruction.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "core/run_events.h"
#include "faults/sites.h"

namespace sim::faults {

struct SiteWrite {
    uint64_t cycle; // of the instruction that wrote it
    uint32_t addr;  // of the word, aligned
    uint32_t value; // the word after the instruction, as the golden run left it
};

// The words of RAM the golden run's writes a campaign keeps, at most.
constexpr size_t MAX_WRITES = 4000000;

class WriteRecorder final : public RunObserver {
  public:
    // Words of instructions in range only (nullopt: all); after maxWrites, words are counted but
    // not kept.
    explicit WriteRecorder(std::optional<AddressRange> range = std::nullopt,
                           size_t maxWrites = MAX_WRITES)
        : range_(range), maxWrites_(maxWrites) {}
    bool wantsInstructions() const override { return true; }
    bool wantsInstructionState() const override { return false; }
    bool wantsMemory() const override { return true; }
    void started(RunContext &run) override { run_ = &run; }
    void instruction(uint64_t cycle, uint32_t pc, bool thumb) override;
    void idlePasses(uint64_t cycle, uint64_t passes, const std::vector<uint32_t> &pcs) override;
    void memory(uint32_t addr, int size, bool write) override;
    void ended(RunContext &run, const Verdict &) override;

    // In the order written; one instruction's words in the order it wrote them.
    std::vector<SiteWrite> takeWrites() { return std::move(writes_); }
    // The words written past maxWrites.
    uint64_t overflow() const { return overflow_; }

  private:
    // The words of the instruction before go out with their values as it left them.
    void flush();

    std::optional<AddressRange> range_;
    size_t maxWrites_;
    uint64_t overflow_ = 0;
    RunContext *run_ = nullptr;
    uint64_t cycle_ = 0;
    bool inRange_ = true;           // the current instruction's
    std::vector<uint32_t> pending_; // words the current instruction wrote
    std::vector<SiteWrite> writes_;
};

} // namespace sim::faults
