// What a campaign reports: one JSON line per faulted run, the tally of outcomes by model and by
// call site, the summary, and the fault map (an lcov tracefile of one outcome's faults per call
// site: the line of the image's own function that the faulted code was inlined into).
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "faults/faulted_run.h"
#include "faults/golden.h"
#include "faults/header.h"
#include "faults/pairs.h"
#include "faults/plan.h"
#include "image/disassembler.h"
#include "image/line_table.h"
#include "image/symbols.h"

namespace sim::faults {

// Formats the records of faulted runs; one per worker (it keeps a disassembler).
class RecordWriter {
  public:
    RecordWriter(const ElfImage &image, const Golden &golden, const LineTable &lines);

    // {"id":..,"model":..,"address":..,"function":..,"line":..,"execution":k,"executions":n,
    //  "cycle":..,"instruction":..,"faulted":.., the fault's own fields,"outcome":..,
    //  "registers":[..],"waits":[..],"verdict":..} and a newline; a security, hijack or corrupt
    //  record ends with its "why" (see why.h).
    std::string record(const Fault &f, const FaultResult &r) const;
    // The parts of a record: the fault's fields, from "model" to its own, and the run's, from
    // "outcome" to "verdict", each after a comma (see field).
    void faultFields(std::string &out, const Fault &f) const;
    void resultFields(std::string &out, const FaultResult &r) const;
    // The source line of the fault's site ("" where the image has none).
    std::string line(const Fault &f) const;
    // Its call site in the image's own function (as line), and its function+offset.
    std::string site(const Fault &f) const;
    std::string function(const Fault &f) const;
    // The instruction as the image holds it and as the fault makes it, disassembled.
    std::string original(const Site &s) const;
    std::string faulted(const Fault &f) const;
    // The image's bytes of the instruction, in memory order (false outside on-chip memory), and
    // those bytes as the site's instruction, disassembled.
    bool code(const Site &s, uint8_t (&bytes)[4]) const;
    std::string decode(const Site &s, const uint8_t *bytes) const;

  private:
    // ,"why":{"notRun":[step names],"inPart":[..],"handOff":{"cycle":..,"golden":..} or null,
    //  "offPath":{"address":..,"function":..} or null}
    void why(std::string &out, const FaultResult &r) const;

    const Golden &golden_;
    const LineTable &lines_;
    SymbolTable symbols_;
    Disassembler disassembler_;
    std::vector<uint8_t> code_; // on-chip memory as the image fills it
};

// A record's fields, out a JSON object so far: "name": after a comma unless out is just "{",
// then for the last two the value.
void field(std::string &out, const char *name);
void stringField(std::string &out, const char *name, const std::string &value);
void numberField(std::string &out, const char *name, uint64_t value);

// The function a record's "function" ("initSecuritySettings+0x8") names: the name without the
// offset; "0xADDRESS" where no symbol covers the address.
std::string functionOfLocation(const std::string &location);

// Outcomes counted, in id order.
struct Tally {
    using Counts = std::array<uint64_t, OUTCOME_COUNT>;
    std::vector<Counts> byModel; // as Plan::models
    // By the call site in the image's own function (LineTable::siteAt): file, line.
    std::map<std::pair<std::string, uint32_t>, Counts> byLine;
    // By function (functionOfLocation) and call site ("file:line").
    std::map<std::pair<std::string, std::string>, Counts> byFunctionSite;
    // Files of byLine outside the source tree (or with control characters in the name): named
    // in the summary, never in the fault map, whose readers would open them on the host.
    std::set<std::string> outsideFiles;
    uint64_t runs = 0;
    uint64_t endedEarly = 0;
    uint64_t executed = 0; // cycles the runs executed
    uint64_t pruned = 0;   // pairs of faults stood in for by their second fault alone
    Counts total{};

    // file and line: the site's; function: as functionOfLocation gives it.
    void add(size_t model, const std::string *file, uint32_t line, bool outside, Outcome outcome,
             bool endedEarly, uint64_t executed, const std::string &function = std::string());
    uint64_t count(Outcome o) const { return total[static_cast<size_t>(o)]; }
};

// What the summary tells of a campaign beside its tally: the golden run's facts (as the records'
// header keeps them), the models and the runs of the whole campaign.
struct CampaignFacts {
    GoldenFacts golden;
    std::vector<std::string> models; // as ModelSpec::name
    bool permanent = false;
    uint64_t runs = 0;
    // The rows of the summary, as the records' "model": the models, or of pairs each first model
    // with each second ("skip+flip").
    std::vector<std::string> rows;
    // Of pairs: the second models and the window; order 1 for single faults.
    unsigned order = 1;
    std::vector<std::string> secondModels;
    std::optional<uint64_t> window;
};
// The facts of a campaign from its golden run and plan; sitesIn and outsideFiles as given.
CampaignFacts campaignFacts(const Golden &g, const Plan &p, const std::string &sitesIn,
                            std::vector<std::string> outsideFiles);
// The same from the header of its records.
CampaignFacts campaignFacts(const CampaignHeader &h);

// How the runs were run, for the summary of a campaign that ran them: its checkpoints.
struct RunFacts {
    size_t checkpoints = 0;
    size_t checkpointBytes = 0;
};

// The summary of a campaign for standard output.
struct SummaryContext {
    std::string image; // its path, or what names it
    CampaignFacts facts;
    Shard shard;
    uint64_t first = 0, end = 0; // the ids of the shard
    bool interrupted = false;
    uint64_t resumed = 0; // runs counted from the records of an earlier part of the campaign
    // None for a summary rebuilt from records: the checkpoints, ended early and pruned lines
    // left out.
    std::optional<RunFacts> run;
    // The outcomes whose records were not kept, and so not counted: "-" in the table.
    std::vector<Outcome> uncounted;
};
std::string formatSummary(const SummaryContext &c, const Tally &t);

// An lcov tracefile: each call site of a fault, its count the faults of outcome o. Files
// outside the source tree are left out; their number is returned.
size_t writeFaultMap(std::ostream &out, const Tally &t, Outcome o, const std::string &testName);
// The same with each line's count the faults of any of the outcomes (each outcome counted once).
size_t writeFaultMap(std::ostream &out, const Tally &t, const std::vector<Outcome> &outcomes,
                     const std::string &testName);
// What the fault map of t leaves out, for a warning: "" when nothing.
std::string outsideFilesWarning(const Tally &t);

} // namespace sim::faults
