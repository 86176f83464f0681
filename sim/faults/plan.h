// The faulted runs of a campaign, numbered: for each model in the order given, for each site in
// the order the golden run reached them, each of the model's faults of that site. A run's number
// (its id) depends only on the image, the chip, the models and the sites, never on how the
// campaign is run.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "faults/golden.h"
#include "faults/models.h"

namespace sim::faults {

struct Fault {
    uint64_t id = 0;
    ModelSpec model;
    bool permanent = false; // skip and flip at every execution from the site's on
    size_t site = 0;        // in Golden::sites
    unsigned bit = 0;       // flip: the bit of the instruction word (bit 0: its lowest)
    unsigned read = 0;      // read, byte: which of the instruction's register reads; mem: words
    uint32_t addr = 0;      // mem: the word of RAM
    ReadCorruption corruption{};
    unsigned reg = 0; // reg: r0..r12, sp (13), lr (14)
    uint32_t value = 0;
};

class Plan {
  public:
    // With permanent, skip and flip fault each address once, at its first execution.
    Plan(const Golden &golden, std::vector<ModelSpec> models, bool permanent);

    uint64_t size() const { return total_; }
    // The run of that id, id < size().
    Fault at(uint64_t id) const;
    const std::vector<ModelSpec> &models() const { return models_; }
    bool permanent() const { return permanent_; }
    // Without permanent: the first id of the faults of models()[model] at Golden::sites()[site]
    // (site == sites().size(): the end of that model's ids).
    uint64_t firstId(size_t model, size_t site) const { return parts_[model].starts[site]; }

  private:
    struct Part {
        ModelSpec model;
        bool permanent;
        std::vector<size_t> sites;    // in Golden::sites
        std::vector<uint64_t> starts; // the first id of each site's faults, and the end
    };
    unsigned variants(const Part &p, const Site &s) const;

    const Golden &golden_;
    std::vector<ModelSpec> models_;
    bool permanent_;
    std::vector<Part> parts_;
    uint64_t total_ = 0;
};

// "K/N", 1 <= K <= N: the K-th of N slices of the ids, each a run of consecutive ids, so that
// the slices' outputs one after another are the whole campaign's.
struct Shard {
    uint64_t index = 1;
    uint64_t count = 1;
    uint64_t first(uint64_t total) const { return total * (index - 1) / count; }
    uint64_t end(uint64_t total) const { return total * index / count; }
};
std::optional<Shard> parseShard(const std::string &text, std::string &why);

} // namespace sim::faults
