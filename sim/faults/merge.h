// A campaign put back together from its records: the files of its shards, in any order, checked
// to be one campaign's whole records, counted as the campaign counts its runs, and written out
// as the unsharded campaign writes them.
#pragma once

#include <cstdint>
#include <functional>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

#include "faults/header.h"
#include "faults/records.h"
#include "faults/report.h"

namespace sim::faults {

// The files are not one campaign's whole records: why, naming the file (exit status 2).
class MergeError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

struct MergedCampaign {
    CampaignHeader header;          // the whole campaign's: shard 1/1
    std::vector<std::string> files; // in shard order
    CampaignFacts facts;
    Tally tally; // every record counted; with kept outcomes, runs is every run of the campaign
    uint64_t records = 0;
};

// Reads the files (one campaign's shards, each once, in any order) and checks that they hold
// every record of the campaign: the same header but the shard, every shard, the ids of each
// shard in order with none missing (with kept outcomes, in order within the shard), no partial
// last line, each record's model one of the campaign's. Calls each for every record in id order.
// Throws MergeError.
MergedCampaign mergeCampaign(const std::vector<std::string> &paths,
                             const std::function<void(const RecordEntry &)> &each = nullptr);

// "file:line" split at its last colon; false where it is not that (a line of up to 32 bits).
bool sourceLine(const std::string &text, std::string &file, uint32_t &line);

// Counts a record in t as the campaign counted its run (not as ended early); a record without a
// source line counts by model only.
void countRecord(Tally &t, const CampaignFacts &facts, const RecordEntry &e);

// Writes the merged campaign as bootsim faults --out writes it without --shard: its header, kept
// as given (a subset of the records' own; empty: theirs), then the records of those outcomes in
// id order (and the end line, where outcomes are kept). Throws MergeError when a file cannot be
// read again.
void writeMerged(std::ostream &out, const MergedCampaign &m, const std::vector<Outcome> &kept);

} // namespace sim::faults
