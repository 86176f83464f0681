// A bus trace read back from a file that bootsim (or hostboot) wrote: text or JSON Lines, every
// access or the normalized events, with or without the detail columns. Runs of timer reads are
// folded as they are read, so that a full trace and its normalized form give the same events.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "trace.h"

namespace sim::diff {

// A file that cannot be read as a trace: "FILE: REASON" or "FILE:LINE: REASON".
class TraceError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

struct TraceEvent {
    chip::Event event;
    uint32_t function; // index into TraceFile::functions
    uint64_t line;     // the file's line that holds the event (a wait's first timer read)
};

struct TraceFile {
    std::string path;
    std::vector<TraceEvent> events;
    // The functions the lines name, in their printable form ("" for none), each once.
    std::vector<std::string> functions;
    uint64_t lines = 0;
};

// What a trace may hold, so that no input exhausts the host's memory.
constexpr size_t MAX_LINE_BYTES = 64 * 1024;
constexpr size_t MAX_EVENTS = 4u << 20;
constexpr size_t MAX_FUNCTION_BYTES = 16u << 20;

// Reads a trace. Lines starting with '#' are comments; semihosting lines of a detailed trace are
// left out. Throws TraceError.
TraceFile readTrace(const std::string &path);

} // namespace sim::diff
