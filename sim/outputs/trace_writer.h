// Writes the bus trace of a run to a stream as it happens: every access, or the normalized
// events, as text or JSON Lines, each with the function that made it. JSON Lines records of
// accesses carry the cycle and the PC of the instruction that made them; with detail, the text
// form has them as leading columns and the semihosting calls appear too.
#pragma once

#include <fmt/format.h>

#include <ostream>
#include <string>

#include "core/simulator.h"

namespace sim {

class TraceWriter final : public RunObserver {
  public:
    // The lines are made in a buffer of the writer's own and handed to out in blocks of 64 KiB,
    // and what is left at the end of the run or when the writer is destroyed: out must outlive
    // the writer.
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
    void append(const char *begin, const char *end) { buffer_.append(begin, end); }
    void append(const std::string &s) { append(s.data(), s.data() + s.size()); }
    // Takes note of a line that ended, handing a full block to the stream.
    void lineDone() {
        if (buffer_.size() >= BLOCK)
            flush();
    }

    // Larger than the output file's buffer, so that each block is one write of its own.
    static constexpr size_t BLOCK = 256 * 1024;

    std::ostream &out_;
    TraceFormat format_;
    bool normalized_;
    bool detail_;
    fmt::memory_buffer buffer_;
    // An access line from its cycle on (the PC, the access and the line's end), made once for all
    // of the access's repeats; scratch for the normalized events.
    std::string tail_;
};

} // namespace sim
