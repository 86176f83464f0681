// The instruction trace of a run: one line per executed instruction (cycle, PC, function+offset,
// state, the instruction's bytes and its disassembly), and one line for each run of idle polling
// passes that were counted instead of emulated. After `limit` lines the trace ends with a line
// that says it was cut.
#pragma once

#include <cstdint>
#include <ostream>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/run_events.h"
#include "image/disassembler.h"
#include "image/elf.h"
#include "image/symbols.h"

namespace sim {

class ExecTrace final : public RunObserver {
  public:
    static constexpr uint64_t DEFAULT_LIMIT = 10000000;

    // Throws std::runtime_error when the disassembler cannot be set up.
    ExecTrace(std::ostream &out, const ElfImage &image, uint64_t limit = DEFAULT_LIMIT);

    bool wantsInstructions() const override { return true; }
    void started(RunContext &context) override;
    void instruction(uint64_t cycle, uint32_t pc, bool thumb) override;
    void idlePasses(uint64_t cycle, uint64_t passes, const std::vector<uint32_t> &pcs) override;
    void ended(RunContext &, const Verdict &) override { out_.flush(); }

    uint64_t lines() const { return lines_; }
    bool cut() const { return cut_; }

  private:
    struct Decoded {
        uint8_t bytes[4];
        uint32_t size;
        std::string text; // function+offset, state, bytes and disassembly
    };
    const Decoded &decode(uint32_t pc, bool thumb);
    // Room for one more line; writes the cut line at the limit.
    bool room(uint64_t cycle);

    std::ostream &out_;
    SymbolTable symbols_;
    Disassembler disassembler_;
    uint64_t limit_;
    RunContext *context_ = nullptr;
    std::unordered_map<uint32_t, Decoded> cache_; // by pc, bit 0: Thumb
    uint64_t lines_ = 0;
    bool cut_ = false;
    bool lastThumb_ = false;
};

} // namespace sim
