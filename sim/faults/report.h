// What a campaign reports: one JSON line per faulted run, the tally of outcomes by model and by
// source line, the summary, and the fault map (an lcov tracefile of one outcome's faults per
// source line).
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "faults/faulted_run.h"
#include "faults/golden.h"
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
    //  "registers":[..],"waits":[..],"verdict":..} and a newline.
    std::string record(const Fault &f, const FaultResult &r) const;
    // The parts of a record: the fault's fields, from "model" to its own, and the run's, from
    // "outcome" to "verdict", each after a comma (see field).
    void faultFields(std::string &out, const Fault &f) const;
    void resultFields(std::string &out, const FaultResult &r) const;
    // The source line of the fault's site ("" where the image has none).
    std::string line(const Fault &f) const;
    // The instruction as the image holds it and as the fault makes it, disassembled.
    std::string original(const Site &s) const;
    std::string faulted(const Fault &f) const;
    // The image's bytes of the instruction, in memory order (false outside on-chip memory), and
    // those bytes as the site's instruction, disassembled.
    bool code(const Site &s, uint8_t (&bytes)[4]) const;
    std::string decode(const Site &s, const uint8_t *bytes) const;

  private:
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

// Outcomes counted, in id order.
struct Tally {
    using Counts = std::array<uint64_t, OUTCOME_COUNT>;
    std::vector<Counts> byModel;                               // as Plan::models
    std::map<std::pair<std::string, uint32_t>, Counts> byLine; // file, line
    // Files of byLine outside the source tree (or with control characters in the name): named
    // in the summary, never in the fault map, whose readers would open them on the host.
    std::set<std::string> outsideFiles;
    uint64_t runs = 0;
    uint64_t endedEarly = 0;
    uint64_t executed = 0; // cycles the runs executed
    uint64_t pruned = 0;   // pairs of faults stood in for by their second fault alone
    Counts total{};

    void add(size_t model, const std::string *file, uint32_t line, bool outside, Outcome outcome,
             bool endedEarly, uint64_t executed);
    uint64_t count(Outcome o) const { return total[static_cast<size_t>(o)]; }
};

// The summary of a campaign for standard output.
struct SummaryContext {
    std::string image;
    std::string range; // "" for the whole run
    const Golden *golden;
    const Plan *plan;
    Shard shard;
    uint64_t first, end; // the ids of the shard
    bool interrupted;
    uint64_t resumed = 0; // runs counted from the records of an earlier part of the campaign
    const PairPlan *pairs = nullptr; // a campaign of pairs of faults
};
std::string formatSummary(const SummaryContext &c, const Tally &t);

// An lcov tracefile: each source line with a fault site, its count the faults of outcome o. Files
// outside the source tree are left out; their number is returned.
size_t writeFaultMap(std::ostream &out, const Tally &t, Outcome o, const std::string &testName);
// The same with each line's count the faults of any of the outcomes (each outcome counted once).
size_t writeFaultMap(std::ostream &out, const Tally &t, const std::vector<Outcome> &outcomes,
                     const std::string &testName);

} // namespace sim::faults
