#include "faults/progress.h"

#include <cmath>
#include <cstdio>

namespace sim::faults {

std::string formatDuration(double seconds) {
    if (!(seconds >= 1))
        return "under a second";
    const uint64_t s = static_cast<uint64_t>(std::llround(seconds));
    if (s < 60)
        return std::to_string(s) + " s";
    if (s < 3600)
        return std::to_string(s / 60) + " min " + std::to_string(s % 60) + " s";
    const uint64_t minutes = (s + 30) / 60;
    return std::to_string(minutes / 60) + " h " + std::to_string(minutes % 60) + " min";
}

namespace {

std::string decimals(double v, int digits) {
    char buf[48];
    std::snprintf(buf, sizeof buf, "%.*f", digits, v);
    return buf;
}

} // namespace

std::string campaignEstimate(uint64_t runs, unsigned workers, double goldenSeconds,
                             double perRunSeconds, uint64_t timed) {
    const unsigned w = workers == 0 ? 1 : workers;
    const double total = perRunSeconds * static_cast<double>(runs) / w;
    std::string text = "faults: " + std::to_string(runs) + " runs on " + std::to_string(w) +
                       (w == 1 ? " worker" : " workers") + ", about " + formatDuration(total) +
                       " (the golden run " + decimals(goldenSeconds, 2) + " s";
    if (timed != 0)
        text += ", a faulted run " + decimals(perRunSeconds * 1000, 1) + " ms on average of " +
                std::to_string(timed) + " timed";
    return text + ")";
}

std::string campaignProgressText(uint64_t done, uint64_t runs, double elapsedSeconds) {
    std::string text = "faults: " + std::to_string(done) + " of " + std::to_string(runs) +
                       " runs (" +
                       decimals(runs ? 100.0 * static_cast<double>(done) / runs : 100.0, 1) + "%)";
    if (done == 0 || !(elapsedSeconds > 0))
        return text;
    const double rate = static_cast<double>(done) / elapsedSeconds;
    return text + ", " + decimals(rate, 1) + " runs/s, about " +
           formatDuration(static_cast<double>(runs - done) / rate) + " left";
}

} // namespace sim::faults
