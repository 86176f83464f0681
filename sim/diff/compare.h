// Compares two bus traces event by event, as a reviewer reads them: the first difference with
// context, the rest aligned by a shortest edit script (so that one inserted or dropped access is
// one difference, not a shift of every later line), and a summary by register.
#pragma once

#include <cstddef>
#include <string>

#include "diff/trace_file.h"

namespace sim::diff {

struct DiffOptions {
    unsigned context = 5;    // events shown on each side of the first difference
    bool exactWaits = false; // waits of different lengths differ (default: a wait is a wait)
};

// Past the common start and end, the events of both sides together beyond which they are not
// aligned (the report gives the first difference and the register summary then, and says so).
constexpr size_t MAX_ALIGNED = 20000;

struct DiffResult {
    bool same = false;
    std::string report;
};

DiffResult compareTraces(const TraceFile &a, const TraceFile &b, const DiffOptions &options);

} // namespace sim::diff
