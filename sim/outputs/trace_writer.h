// Writes the bus trace of a run to a stream as it happens: every access, or the normalized
// events, as text or JSON Lines, each with the function that made it. JSON Lines records of
// accesses carry the cycle and the PC of the instruction that made them; with detail, the text
// form has them as leading columns and the semihosting calls appear too.
#pragma once

#include <ostream>
#include <string>

#include "core/simulator.h"

namespace sim {

class TraceWriter final : public RunObserver {
  public:
    // The lines are made in a buffer of the writer's own and handed to out in large blocks, at
    // the end of the run and when the writer is destroyed: out must outlive the writer.
    TraceWriter(std::ostream &out, TraceFormat format, bool normalized, bool detail = false);
    ~TraceWriter() override;
    TraceWriter(const TraceWriter &) = delete;
    TraceWriter &operator=(const TraceWriter &) = delete;

    // Makes the run's events reach this writer.
    void attach(SimConfig &config) { config.observers.push_back(this); }

    void access(const BusRecord &r) override;
    void repeatedAccess(const BusRecord &r, uint64_t count, uint64_t stride) override;
    void event(const chip::Event &e, const std::string &function) override;
    void semihost(const SemihostRecord &r) override;
    void ended(RunContext &, const Verdict &) override { flush(); }

    // Hands the lines made so far to the stream.
    void flush();

  private:
    // The lines of count accesses alike but for their cycles.
    void accessLines(const BusRecord &r, uint64_t count, uint64_t stride);
    // What comes before the record on a line: the detail columns, or the JSON stamp.
    void stamp(uint64_t cycle, uint32_t pc);
    // Ends the line made last, or takes note of a line that came with its end.
    void endLine();
    void lineDone();

    std::ostream &out_;
    TraceFormat format_;
    bool normalized_;
    bool detail_;
    std::string buffer_;
    std::string record_; // one access line but for its stamp, made once for all of its repeats
};

} // namespace sim
