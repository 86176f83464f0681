// A run that a test plays to an output by hand: bus accesses at chosen cycles (a write goes into
// a real chip model first, as the run's does), calls and returns, and the end at a chosen cycle
// and clock, so that the output's text can be compared with text written out in the test.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "chip_model.h"
#include "core/run_events.h"
#include "image/symbols.h"

namespace simtest {

class ScriptedRun final : public sim::RunContext {
  public:
    // mhz: the clock the run ends at (0: undefined).
    explicit ScriptedRun(uint32_t mhz) : mhz_(mhz) {}

    uint64_t cycles() const override { return cycles_; }
    uint32_t reg(int) override { return 0; }
    void setReg(int, uint32_t) override {}
    bool readMemory(uint32_t, void *, uint32_t) override { return false; }
    bool writeMemory(uint32_t, const void *, uint32_t) override { return false; }
    chip::ChipModel &chip() override { return chip_; }
    const sim::SymbolTable &symbols() const override { return symbols_; }
    const std::vector<sim::Frame> &callStack() const override { return frames_; }
    uint32_t clockMhz() override { return mhz_; }
    void endRun(sim::Verdict::Kind, const std::string &) override {}

    // A 32-bit access at cycle, made by `function`, told to the observer.
    void access(sim::RunObserver &o, uint64_t cycle, const chip::Access &a,
                const std::string &function = "f") {
        if (a.dir == chip::Dir::Write)
            chip_.write(a.width, a.addr, a.value);
        o.access(sim::BusRecord{cycle, PC, a, function});
    }
    // The run ends at cycle with a verdict of that text.
    void end(sim::RunObserver &o, uint64_t cycle, const std::string &verdict = "done") {
        cycles_ = cycle;
        sim::Verdict v;
        v.text = verdict;
        o.ended(*this, v);
    }

  private:
    static constexpr uint32_t PC = 0xFFF00100;
    uint32_t mhz_;
    uint64_t cycles_ = 0;
    chip::ChipModel chip_;
    sim::SymbolTable symbols_{{}};
    std::vector<sim::Frame> frames_;
};

} // namespace simtest
