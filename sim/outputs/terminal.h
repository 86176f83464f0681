// The terminal side of a long run: a progress line on standard error, and Ctrl-C ending the run
// with a verdict instead of the process.
#pragma once

#include <chrono>
#include <csignal>

#include "core/simulator.h"

namespace sim {

// Shows the run's progress on one line of standard error, when that is a terminal: cycles, share
// of the budget, bus accesses, at most once a second. What it shows comes from the run's
// progress calls; only when to show it is taken from the wall clock.
class ProgressLine {
  public:
    // Shown only when enabled (standard error is a terminal).
    explicit ProgressLine(bool enabled);
    static bool standardErrorIsTerminal();

    void update(const Progress &p);
    // Erases the line, if shown, so that other text on standard error starts at its left.
    void clear();

  private:
    bool enabled_;
    bool shown_ = false;
    std::chrono::steady_clock::time_point next_;
};

// "12345678 cycles (12.3% of the budget), 4567 bus accesses".
std::string progressText(const Progress &p);

// From now on SIGINT sets the flag returned (for SimConfig::interrupt) instead of ending the
// process; a second SIGINT ends it as usual.
const volatile std::sig_atomic_t *catchInterrupt();

} // namespace sim
