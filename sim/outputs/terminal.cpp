#include "outputs/terminal.h"

#include <unistd.h>

#include <cstdio>
#include <iostream>

namespace sim {

namespace {

volatile std::sig_atomic_t interrupted = 0;

extern "C" void onInterrupt(int) {
    interrupted = 1;
}

} // namespace

ProgressLine::ProgressLine(bool enabled)
    : enabled_(enabled), next_(std::chrono::steady_clock::now() + std::chrono::seconds(1)) {}

bool ProgressLine::standardErrorIsTerminal() {
    return ::isatty(STDERR_FILENO) == 1;
}

void ProgressLine::update(const Progress &p) {
    if (!enabled_)
        return;
    const auto now = std::chrono::steady_clock::now();
    if (now < next_)
        return;
    next_ = now + std::chrono::seconds(1);
    std::cerr << "\r\033[Kbootsim: " << progressText(p) << std::flush;
    shown_ = true;
}

void ProgressLine::clear() {
    if (!shown_)
        return;
    std::cerr << "\r\033[K" << std::flush;
    shown_ = false;
}

std::string progressText(const Progress &p) {
    char share[32];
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
    sa.sa_flags = SA_RESETHAND;
    sigaction(SIGINT, &sa, nullptr);
    return &interrupted;
}

} // namespace sim
