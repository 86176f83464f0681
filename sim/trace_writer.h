// Writes the bus trace of a run to a stream as it happens: every access, or the normalized
// events, as text or JSON Lines, each with the function that made it.
#pragma once

#include <functional>
#include <ostream>

#include "simulator.h"

namespace sim {

class TraceWriter {
  public:
    TraceWriter(std::ostream &out, TraceFormat format, bool normalized)
        : out_(out), format_(format), normalized_(normalized) {}

    // Makes the run's accesses or events reach this writer.
    void attach(SimConfig &config);

    void access(const chip::Access &a, const std::string &function);
    void event(const chip::Event &e, const std::string &function);

    // Called before each line is written (to end a console line that the trace would join).
    void setBeforeLine(std::function<void()> f) { beforeLine_ = std::move(f); }

  private:
    std::function<void()> beforeLine_;
    std::ostream &out_;
    TraceFormat format_;
    bool normalized_;
};

} // namespace sim
