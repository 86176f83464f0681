// The machine as a run left it, for the summary of a run that failed: r0..r15 and the CPSR
// (mode, state and masks decoded), the instruction at the failure disassembled, the call stack
// with function+offset, and the last bus accesses.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "chip_model.h"
#include "core/run_events.h"
#include "image/disassembler.h"
#include "image/elf.h"
#include "image/symbols.h"

namespace sim {

// "flags Z C, supervisor mode, Thumb state, IRQ and FIQ masked, big-endian data".
std::string describeCpsr(uint32_t cpsr);

class FailureState final : public RunObserver {
  public:
    static constexpr size_t KEPT_ACCESSES = 8;

    // Throws std::runtime_error when the disassembler cannot be set up.
    explicit FailureState(const ElfImage &image);

    // The call stack comes from the run's call tracking (RunContext::callStack at the end).
    bool wantsCalls() const override { return true; }
    void started(RunContext &) override;
    void access(const BusRecord &r) override;
    void repeatedAccess(const BusRecord &r, uint64_t count, uint64_t stride) override;
    void ended(RunContext &context, const Verdict &verdict) override;

    // The state as the last run ended, several lines in the summary's layout.
    std::string format() const;

    struct Location {
        uint32_t addr;
        std::string where; // function+offset
    };
    // As the last run ended: innermost first.
    const std::vector<Location> &callStack() const { return stack_; }

  private:
    struct Kept {
        uint64_t cycle;
        uint32_t pc;
        chip::Access access;
        std::string function;
    };
    void keep(uint64_t cycle, uint32_t pc, const chip::Access &a, const std::string &function);

    SymbolTable symbols_;
    Disassembler disassembler_;

    std::array<Kept, KEPT_ACCESSES> kept_{};
    bool oneFunction_ = true; // every slot of kept_ holds the same function
    size_t keptNext_ = 0;
    uint64_t accesses_ = 0;

    bool ended_ = false;
    std::array<uint32_t, REG_COUNT> regs_{};
    uint32_t at_ = 0; // the instruction the verdict names
    bool atThumb_ = false;
    std::string instruction_;
    std::vector<Location> stack_;
};

} // namespace sim
