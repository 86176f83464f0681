// Two campaigns of two images compared, before and after a change: the outcomes by source line
// in each function, and the results of the gating outcomes that are new. Sites are matched by
// their function, source line and model, never by address, which moves between images.
#pragma once

#include <string>
#include <vector>

#include "faults/merge.h"
#include "faults/outcome.h"

namespace sim::faults {

struct CampaignDiff {
    std::string report;      // for standard output
    bool newResults = false; // one or more new results in the gating outcomes
};

// Compares the campaigns whose whole records before and after hold (see mergeCampaign), gating
// on the outcomes of failOn. Throws MergeError for a file that is no whole campaign, or campaigns
// of different models, or a gating outcome whose records one of them did not keep.
CampaignDiff diffCampaigns(const std::string &before, const std::string &after,
                           const std::vector<Outcome> &failOn);

} // namespace sim::faults
