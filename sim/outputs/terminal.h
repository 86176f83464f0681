// The terminal side of a long run: a progress line on standard error, and Ctrl-C (or SIGTERM, or
// SIGHUP) ending the run with a verdict instead of the process.
#pragma once

#include <chrono>
#include <csignal>
#include <mutex>
#include <ostream>
#include <string>

#include "core/simulator.h"

namespace sim {

// Shows the run's progress on one line of standard error, when that is a terminal: cycles, share
// of the budget, bus accesses, at most once a second. What it shows comes from the run's
// progress calls; only when to show it is taken from the wall clock. Its calls may come from
// several threads (the run's, a debugger's).
class ProgressLine {
  public:
    // Shown only when enabled (standard error is a terminal); `out` stands for standard error
    // in tests.
    explicit ProgressLine(bool enabled, std::ostream *out = nullptr);
    static bool standardErrorIsTerminal();

    void update(const Progress &p);
    // The same for any text of progress (shown after "bootsim: "), at most once a second.
    void show(const std::string &text);
    // Erases the line, if shown, so that other text on standard error starts at its left.
    void clear();
    // Erases the line, if shown, then writes the text (a message on standard error).
    void message(const std::string &text);
    // While held (a debugger holds the core) the line is erased and not shown.
    void hold(bool held);

  private:
    std::ostream &out() const;
    void eraseLocked();

    bool enabled_;
    std::ostream *out_;
    std::mutex mutex_;
    bool shown_ = false;
    bool held_ = false;
    std::chrono::steady_clock::time_point next_;
};

// "12345678 cycles (12.3% of the budget), 4567 bus accesses".
std::string progressText(const Progress &p);

// From now on SIGINT, SIGTERM and SIGHUP end the run instead of the process: the first of them
// sets the flag returned (for SimConfig::interrupt) to its number. The same signal a second time
// ends the process as usual.
const volatile std::sig_atomic_t *catchInterrupt();
// The exit status of a run that a caught signal ended: 128 + the signal (130 for Ctrl-C).
int interruptedStatus();

} // namespace sim
