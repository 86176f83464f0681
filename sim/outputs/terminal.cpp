/*
 * Redraws one progress line in place and turns the first interrupting signal into a flag instead
 * of the process's end. The drawing calls share a mutex and a record of whether the line is on
 * screen, so a message erases it before printing. The signal handler only stores a number, from
 * which the exit status is later computed.
 */
#include "outputs/terminal.h"

#include <unistd.h>

#include <cstdio>
#include <iostream>

namespace sim {

namespace {

volatile std::sig_atomic_t interrupted = 0;

// The signals that end a run as Ctrl-C does.
constexpr int INTERRUPTS[] = {SIGINT, SIGTERM, SIGHUP};

// The first signal wins: a different one arriving later leaves the number unchanged.
extern "C" void onInterrupt(int signal) {
    if (interrupted == 0)
        interrupted = signal;
}

} // namespace

ProgressLine::ProgressLine(bool enabled, std::ostream *out)
    : enabled_(enabled), out_(out),
      next_(std::chrono::steady_clock::now() + std::chrono::seconds(1)) {}

bool ProgressLine::standardErrorIsTerminal() {
    return ::isatty(STDERR_FILENO) == 1;
}

std::ostream &ProgressLine::out() const {
    return out_ ? *out_ : std::cerr;
}

void ProgressLine::update(const Progress &p) {
    if (enabled_)
        show(progressText(p));
}

void ProgressLine::show(const std::string &text) {
    if (!enabled_)
        return;
    std::lock_guard<std::mutex> lock(mutex_);
    if (held_)
        return;
    const auto now = std::chrono::steady_clock::now();
    if (now < next_)
        return;
    // Counted from now, not from the missed deadline, so a long gap causes no burst of redraws.
    next_ = now + std::chrono::seconds(1);
    out() << "\r\033[Kbootsim: " << text << std::flush;
    shown_ = true;
}

// The caller must hold mutex_, which is not recursive: locking it again here would deadlock.
void ProgressLine::eraseLocked() {
    if (!shown_)
        return;
    out() << "\r\033[K" << std::flush;
    shown_ = false;
}

void ProgressLine::clear() {
    std::lock_guard<std::mutex> lock(mutex_);
    eraseLocked();
}

void ProgressLine::message(const std::string &text) {
    std::lock_guard<std::mutex> lock(mutex_);
    eraseLocked();
    out() << text << std::flush;
}

void ProgressLine::hold(bool held) {
    std::lock_guard<std::mutex> lock(mutex_);
    held_ = held;
    if (held)
        eraseLocked();
}

std::string progressText(const Progress &p) {
    char share[32];
    // A budget of 0 shows as 100.0% and avoids the division; 1 cycle of 8 gives 12.5%.
    std::snprintf(share, sizeof share, "%.1f%%",
                  p.maxCycles
                      ? 100.0 * static_cast<double>(p.cycles) / static_cast<double>(p.maxCycles)
                      : 100.0);
    return std::to_string(p.cycles) + " cycles (" + share + " of the budget), " +
           std::to_string(p.busAccesses) + " bus accesses";
}

const volatile std::sig_atomic_t *catchInterrupt() {
    struct sigaction sa {};
    sa.sa_handler = onInterrupt;
    sigemptyset(&sa.sa_mask);
    // The reset is per signal: after one SIGINT, a second kills the process, but a first SIGTERM
    // is still caught.
    sa.sa_flags = SA_RESETHAND;
    for (int signal : INTERRUPTS)
        sigaction(signal, &sa, nullptr);
    return &interrupted;
}

// With no signal caught this also gives 130 (128 + 2); SIGTERM gives 143.
int interruptedStatus() {
    return 128 + (interrupted != 0 ? static_cast<int>(interrupted) : SIGINT);
}

} // namespace sim
