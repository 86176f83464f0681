// Writes the bus trace of a run to a stream as it happens: every access, or the normalized
// events, as text or JSON Lines, each with the function that made it. JSON Lines records of
// accesses carry the cycle and the PC of the instruction that made them; with detail, the text
// form has them as leading columns and the semihosting calls appear too.
#pragma once

#include <functional>
#include <ostream>

#include "core/simulator.h"

namespace sim {

class TraceWriter final : public RunObserver {
  public:
    TraceWriter(std::ostream &out, TraceFormat format, bool normalized, bool detail = false)
        : out_(out), format_(format), normalized_(normalized), detail_(detail) {}

    // Makes the run's events reach this writer.
    void attach(SimConfig &config) { config.observers.push_back(this); }

    void access(const BusRecord &r) override;
    void repeatedAccess(const BusRecord &r, uint64_t count, uint64_t stride) override;
    void event(const chip::Event &e, const std::string &function) override;
    void semihost(const SemihostRecord &r) override;

    // Called before each line is written (to end a console line that the trace would join).
    void setBeforeLine(std::function<void()> f) { beforeLine_ = std::move(f); }

  private:
    void line(uint64_t cycle, uint32_t pc, const chip::Access &a, const std::string &function);

    std::function<void()> beforeLine_;
    std::ostream &out_;
    TraceFormat format_;
    bool normalized_;
    bool detail_;
};

} // namespace sim
