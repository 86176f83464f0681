// What a campaign shows of its progress on a terminal: durations, the estimate before the first
// faulted run, and the runs done with their rate and the time left.

#include <gtest/gtest.h>

#include <string>

#include "faults/progress.h"

namespace {

// Rounding comes before the split into units, so a value just short of a unit carries into it:
// 59.6 becomes 60 and prints as 1 min 0 s.
TEST(CampaignProgress, DurationsInTheirLargestUnits) {
    struct Case {
        double seconds;
        const char *text;
    };
    // From an hour up the nearest minute counts: 9089 s is 151.48 minutes, 2 h 31 min, while 9090
    // s is 151.5 and rounds up. Below one second nothing rounds up, so 0.99 stays under a second.
    const Case cases[] = {
        {0, "under a second"},
        {0.99, "under a second"},
        {-1, "under a second"},
        {1, "1 s"},
        {59.4, "59 s"},
        {59.6, "1 min 0 s"},
        {192, "3 min 12 s"},
        {3599.4, "59 min 59 s"},
        {3599.6, "1 h 0 min"},
        {9060, "2 h 31 min"},
        {9089, "2 h 31 min"},
        {9090, "2 h 32 min"},
        {100 * 3600.0, "100 h 0 min"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(sim::faults::formatDuration(c.seconds), c.text) << c.seconds;
}

TEST(CampaignProgress, TheEstimateIsTheTimedRunsTimesTheRunsOverTheWorkers) {
    EXPECT_EQ(sim::faults::campaignEstimate(12523712, 8, 0.4, 0.0058, 8),
              "faults: 12523712 runs on 8 workers, about 2 h 31 min (the golden run 0.40 s, a "
              "faulted run 5.8 ms on average of 8 timed)");
    // The golden run is quoted but not added: 135 * 0.01 / 1 = 1.35 s gives 1 s, where 1.60 s
    // would give 2 s.
    EXPECT_EQ(sim::faults::campaignEstimate(135, 1, 0.25, 0.01, 8),
              "faults: 135 runs on 1 worker, about 1 s (the golden run 0.25 s, a faulted run "
              "10.0 ms on average of 8 timed)");
    // With no faulted run timed, the average is left out of the text.
    EXPECT_EQ(sim::faults::campaignEstimate(0, 4, 1.5, 0, 0),
              "faults: 0 runs on 4 workers, about under a second (the golden run 1.50 s)");
}

TEST(CampaignProgress, TheRunsDoneTheirRateAndTheTimeLeft) {
    struct Case {
        uint64_t done, runs;
        double elapsed;
        const char *text;
    };
    // The rate and time left need both a run done and time elapsed. For 1234 runs in 10 s, the
    // 4444 remaining at 123.4 runs/s take 36 s.
    const Case cases[] = {
        {0, 5678, 3, "faults: 0 of 5678 runs (0.0%)"},
        {1234, 5678, 0, "faults: 1234 of 5678 runs (21.7%)"},
        {1234, 5678, 10, "faults: 1234 of 5678 runs (21.7%), 123.4 runs/s, about 36 s left"},
        {100, 1000000, 1,
         "faults: 100 of 1000000 runs (0.0%), 100.0 runs/s, about 2 h 47 min left"},
        {5680, 5680, 40,
         "faults: 5680 of 5680 runs (100.0%), 142.0 runs/s, about under a second left"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(sim::faults::campaignProgressText(c.done, c.runs, c.elapsed), c.text) << c.text;
}

} // namespace
