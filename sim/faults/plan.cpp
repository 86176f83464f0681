#include "faults/plan.h"

#include <algorithm>

#include "chip_setup.h"

namespace sim::faults {

Plan::Plan(const Golden &golden, std::vector<ModelSpec> models, bool permanent)
    : golden_(golden), models_(std::move(models)), permanent_(permanent) {
    const std::vector<Site> &sites = golden.sites();
    for (const ModelSpec &m : models_) {
        Part p{m, permanent && m.ofInstruction(), {}, {}};
        for (size_t i = 0; i < sites.size(); ++i)
            if (!p.permanent || sites[i].execution == 1)
                p.sites.push_back(i);
        p.starts.reserve(p.sites.size() + 1);
        for (size_t i : p.sites) {
            p.starts.push_back(total_);
            total_ += variants(p, sites[i]);
        }
        p.starts.push_back(total_);
        parts_.push_back(std::move(p));
    }
}

unsigned Plan::variants(const Part &p, const Site &s) const {
    return p.model.traits().variants(golden_, s);
}

Fault Plan::at(uint64_t id) const {
    Fault f;
    f.id = id;
    for (const Part &p : parts_) {
        if (id >= p.starts.back())
            continue;
        // The site whose faults hold id.
        auto it = std::upper_bound(p.starts.begin(), p.starts.end(), id);
        const size_t k = static_cast<size_t>(it - p.starts.begin()) - 1;
        const unsigned variant = static_cast<unsigned>(id - p.starts[k]);
        f.model = p.model;
        f.permanent = p.permanent;
        f.site = p.sites[k];
        p.model.traits().variant(golden_, golden_.sites()[f.site], variant, f);
        return f;
    }
    return f;
}

std::optional<Shard> parseShard(const std::string &text, std::string &why) {
    const size_t slash = text.find('/');
    std::optional<uint32_t> k, n;
    if (slash != std::string::npos) {
        k = chip::parseNumber(text.substr(0, slash));
        n = chip::parseNumber(text.substr(slash + 1));
    }
    if (!k || !n || *n == 0 || *k == 0 || *k > *n) {
        why = "\"" + text + "\" is not K/N with 1 <= K <= N";
        return std::nullopt;
    }
    return Shard{*k, *n};
}

} // namespace sim::faults
