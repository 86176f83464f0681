// Reading back the records a campaign wrote (--out): the header, then each complete record in
// turn; a last line without its newline is one the campaign was writing when it ended.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "faults/header.h"
#include "faults/outcome.h"

namespace sim::faults {

// What the summary and the fault map take of a record.
struct RecordEntry {
    uint64_t id = 0;
    std::string model;
    std::string function; // the function of the site, without the offset: "udelay"
    std::string line;     // "file:line", "" where the image has none
    Outcome outcome = Outcome::Masked;
    const std::string *text = nullptr; // the record's line without its newline, while called
};

// The line a campaign of kept records (--keep) writes after its last record when it has run
// every run: without it, a file of such records cannot tell whether its runs all ran.
constexpr const char *END_LINE = "{\"end\":\"bootsim faults\"}\n";

struct RecordsRead {
    CampaignHeader header;
    std::string headerLine; // its newline included
    uint64_t records = 0;   // complete ones
    uint64_t completeBytes = 0;
    bool partial = false; // a last line without its newline follows
    bool ended = false;   // the end line follows the records (not counted in completeBytes)
};

// Reads path, calling each for every complete record in order; nullopt with why (naming the
// file) when it cannot be read, has no header, or a complete line is no record (or follows the
// end line).
std::optional<RecordsRead> readRecords(const std::string &path,
                                       const std::function<void(const RecordEntry &)> &each,
                                       std::string &why);

} // namespace sim::faults
