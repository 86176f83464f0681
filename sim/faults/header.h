// A campaign's identity: the first line of its records. What the runs depend on (the image's
// SHA-256, the chip's set-up and the run's limits, the models, the range and the passes), what
// their ids number (the total of runs), which slice of them follows (the shard), and the bootsim
// that wrote them; what the golden run found, for a summary rebuilt from the records alone; and
// which records were kept. Two files of one campaign have the same header but for the shard.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "chip_setup.h"
#include "faults/outcome.h"
#include "faults/plan.h"

namespace sim::faults {

constexpr unsigned HEADER_FORMAT = 2;

// What the golden run of a campaign found, as its summary tells it.
struct GoldenFacts {
    uint64_t cycles = 0;
    std::string verdict;
    uint64_t waits = 0; // udelay calls returned
    uint64_t sites = 0;
    std::string sitesIn; // the range as the summary names it: "" for the whole run
    uint64_t foldedExecutions = 0, foldedPasses = 0, foldedLoops = 0;
    // The source files of the sites that lie outside the source tree (or have names with
    // control characters), sorted: a fault map leaves them out.
    std::vector<std::string> outsideFiles;
    // The fail-closed routine the runs halt at: its symbol ("" where none is known) and address.
    std::string failClosed;
    uint32_t failClosedAddr = 0;
};

struct CampaignHeader {
    unsigned format = HEADER_FORMAT;
    std::string image; // SHA-256, 64 lowercase hex digits
    chip::ChipSetup chip;
    bool timerStuck = false;
    uint64_t maxCycles = 0;
    std::optional<uint32_t> sp;
    uint64_t semihostQuota = 0;
    std::string cmdline;
    std::string models; // by commas, as ModelSpec::name
    // Pairs of faults (order 2): the window in cycles (nullopt: up to the hand-off) and the
    // second faults' models. A campaign of single faults (order 1) has neither in its line.
    unsigned order = 1;
    std::optional<uint64_t> window;
    std::string secondModels;
    bool permanent = false;
    std::string range; // as given: a function or ADDR-ADDR; "" for the whole run
    bool allPasses = false;
    std::string detected; // --detected's symbol as given; "" for the image's own mark
    uint64_t runs = 0;    // of the whole campaign
    Shard shard;
    std::string version; // bootsim --version's text
    GoldenFacts golden;
    std::vector<Outcome> kept; // the outcomes whose records the file holds; empty: every one

    // {"header":"bootsim faults","format":1,"image":..,"chip":{..},"run":{..},"models":..,
    //  (of pairs: "order":2,"window":N or null,"second-models":..,)
    //  "permanent":..,"range":..,"passes":..,"runs":..,"shard":"K/N","bootsim":..,"golden":{..},
    //  "kept":"all" or the outcomes by commas} and a newline; "detected":.. after "passes" where
    //  a symbol was given.
    std::string line() const;
    // The line but the shard: what the files of one campaign share.
    std::string campaignLine() const;
};

// The fields of two headers that differ, by their names in the line ("image", "chip", ...): those
// of a in its order, then those only b has.
std::vector<std::string> differences(const CampaignHeader &a, const CampaignHeader &b);

// The header a line holds (with or without its newline); nullopt with why when it is none.
std::optional<CampaignHeader> parseHeader(const std::string &line, std::string &why);

} // namespace sim::faults
