// The machine as a run left it, for the summary of a run that failed: r0..r15 and the CPSR
// (mode, state and masks decoded), the instruction at the failure disassembled, the call stack
// with function+offset, and the last bus accesses.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "chip_model.h"
#include "core/run_events.h"
#include "core/simulator.h"
#include "image/disassembler.h"
#include "image/elf.h"
#include "image/symbols.h"

namespace sim {

// "flags Z C, supervisor mode, Thumb state, IRQ and FIQ masked, big-endian data".
std::string describeCpsr(uint32_t cpsr);

class FailureState final : public RunObserver {
  public:
    static constexpr size_t KEPT_ACCESSES = 8;

    // Where the call stack comes from: the run's call tracking (RunContext::callStack at the
    // end), or, so that a run that passes follows no calls, a run made again to the same end
    // once this one has failed (see FramesAtEnd), told through takeCallStack.
    enum class Calls { Followed, Rebuilt };

    // Throws std::runtime_error when the disassembler cannot be set up.
    explicit FailureState(const ElfImage &image, Calls calls = Calls::Followed);

    // With Calls::Rebuilt, the last accesses come from the run made again too: the run that
    // passes tells it nothing but that it started and ended.
    bool wantsCalls() const override { return calls_ == Calls::Followed; }
    bool wantsAccesses() const override { return calls_ == Calls::Followed; }
    bool wantsEvents() const override { return false; }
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
    // Whether the last run ended without its call stack: Calls::Rebuilt, before takeCallStack.
    bool needsCallStack() const { return ended_ && !haveStack_; }
    // The frames that were open as the last run ended, outermost first.
    void takeCallStack(const std::vector<Frame> &open);
    // Forgets the accesses kept (a run made again tells them afresh).
    void forgetAccesses();

  private:
    struct Kept {
        uint64_t cycle;
        uint32_t pc;
        chip::Access access;
        std::string function;
    };
    void keep(uint64_t cycle, uint32_t pc, const chip::Access &a, const std::string &function);

    Calls calls_;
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
    bool haveStack_ = false;
};

// Gives a FailureState with Calls::Rebuilt the call stack and the last accesses it lacks after a
// failed run (nothing when it needs none): the run is made again on `image` by `run` (a boot, or
// the failed run's call) with the set-up `config` of the failed one, its cycle budget the failed
// run's `cycles`, with no other observer and told nothing of console, progress or warnings; being
// the same run instruction for instruction, it ends where the failed one ended, with the same
// frames open. Only for a run that writes no host file and that no debugger changed. Throws what
// the simulator throws.
void rebuildCallStack(FailureState &state, const ElfImage &image, const SimConfig &config,
                      uint64_t cycles, const std::function<RunResult(Simulator &)> &run);

} // namespace sim
