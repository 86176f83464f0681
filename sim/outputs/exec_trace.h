// The instruction trace of a run: one line per executed instruction (cycle, PC, function+offset,
// state, the instruction's bytes and its disassembly), and one line for each run of idle polling
// passes that were counted instead of emulated. After `lines` lines, or where the next line would
// take the trace past `bytes` bytes, the trace ends with a line that says it was cut. Function
// names longer than MAX_SHOWN_NAME bytes are cut (see boundedName).
//
// Each line shows the bytes that ran: memory as it is when the instruction runs (the engine reads
// code again after a store into it, from the next instruction on; see Engine::run).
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

struct ExecTraceLimits {
    static constexpr uint64_t DEFAULT_LINES = 10000000;
    static constexpr uint64_t DEFAULT_BYTES = uint64_t{1} << 30;
    uint64_t lines = DEFAULT_LINES;
    uint64_t bytes = DEFAULT_BYTES; // of the lines before the cut line
};

class ExecTrace final : public RunObserver {
  public:
    static constexpr uint64_t DEFAULT_LIMIT = ExecTraceLimits::DEFAULT_LINES;

    // Throws std::runtime_error when the disassembler cannot be set up.
    ExecTrace(std::ostream &out, const ElfImage &image, uint64_t lines = DEFAULT_LIMIT);
    ExecTrace(std::ostream &out, const ElfImage &image, ExecTraceLimits limits);

    bool wantsInstructions() const override { return true; }
    bool wantsAccesses() const override { return false; }
    bool wantsEvents() const override { return false; }
    void started(RunContext &context) override;
    void instruction(uint64_t cycle, uint32_t pc, bool thumb) override;
    void idlePasses(uint64_t cycle, uint64_t passes, const std::vector<uint32_t> &pcs) override;
    void ended(RunContext &, const Verdict &) override { out_.flush(); }
    std::string cutNote() const override;

    uint64_t lines() const { return lines_; }
    uint64_t bytes() const { return bytes_; }
    bool cut() const { return cut_; }

  private:
    struct Decoded {
        uint8_t bytes[4];
        std::string text; // function+offset, state, bytes and disassembly
    };
    const Decoded &decode(uint32_t pc, bool thumb);
    // "udelay+0x1A", the name cut to its bound.
    std::string location(uint32_t pc) const;
    // Writes the line, or the cut line when it does not fit; only while not cut (the callers
    // count the lines after the cut without making them).
    void write(uint64_t cycle, const std::string &line);
    // Once cut: whether the bytes cut it (the lines stop growing at the cut).
    bool cutForBytes() const { return lines_ < limits_.lines; }

    std::ostream &out_;
    SymbolTable symbols_;
    Disassembler disassembler_;
    ExecTraceLimits limits_;
    RunContext *context_ = nullptr;
    std::unordered_map<uint32_t, Decoded> cache_; // by pc, bit 0: Thumb
    uint64_t lines_ = 0;
    uint64_t bytes_ = 0;
    bool cut_ = false;
    uint64_t cutCycle_ = 0;
    uint64_t leftOut_ = 0; // lines after the cut
    bool lastThumb_ = false;
};

} // namespace sim
