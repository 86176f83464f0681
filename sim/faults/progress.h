// What a campaign shows of its progress on a terminal: before the first faulted run, its runs and
// an estimate of the wall time (from the golden run's time and a few faulted runs timed first);
// then the runs done, their rate and the time left.
#pragma once

#include <cstdint>
#include <string>

namespace sim::faults {

// "2 h 31 min", "3 min 12 s", "45 s", "under a second".
std::string formatDuration(double seconds);

// "faults: 135 runs on 8 workers, about 3 min 12 s (the golden run 0.40 s, a faulted run 5.8 ms
// on average of 8 timed)".
std::string campaignEstimate(uint64_t runs, unsigned workers, double goldenSeconds,
                             double perRunSeconds, uint64_t timed);

// "faults: 1234 of 5678 runs (21.7%), 85.2 runs/s, about 1 min 2 s left"; without a rate while
// none is known (nothing done, or no time passed).
std::string campaignProgressText(uint64_t done, uint64_t runs, double elapsedSeconds);

} // namespace sim::faults
