#include "faults/campaign_diff.h"

#include <algorithm>
#include <cstdio>
#include <map>
#include <tuple>

namespace sim::faults {

namespace {

// Where a site is, as two images of one source share it.
struct Place {
    std::string function;
    std::string line; // "file:line", "" where the image has none
    std::string model;
    bool operator<(const Place &o) const {
        return std::tie(function, line, model) < std::tie(o.function, o.line, o.model);
    }
};

struct Side {
    std::map<Place, Tally::Counts> counts;
    std::map<Place, std::vector<uint64_t>> ids[OUTCOME_COUNT]; // by outcome
    Tally::Counts total{};
    MergedCampaign campaign;
};

// The ids listed of a new result at one place, at most.
constexpr size_t LISTED_IDS = 10;

Side read(const std::string &path) {
    Side s;
    s.campaign = mergeCampaign({path}, [&s](const RecordEntry &e) {
        const Place p{e.function, e.line, e.model};
        const size_t o = static_cast<size_t>(e.outcome);
        ++s.counts[p][o];
        ++s.total[o];
        s.ids[o][p].push_back(e.id);
    });
    return s;
}

bool counted(const CampaignHeader &h, Outcome o) {
    return h.kept.empty() || std::find(h.kept.begin(), h.kept.end(), o) != h.kept.end();
}

std::string modelsOf(const CampaignHeader &h) {
    return h.models + (h.permanent ? " (permanent)" : "");
}

} // namespace

CampaignDiff diffCampaigns(const std::string &before, const std::string &after,
                           const std::vector<Outcome> &failOn) {
    const Side a = read(before), b = read(after);
    const CampaignHeader &ha = a.campaign.header, &hb = b.campaign.header;
    if (modelsOf(ha) != modelsOf(hb))
        throw MergeError("the campaigns are of different models (" + before + ": " + modelsOf(ha) +
                         "; " + after + ": " + modelsOf(hb) +
                         "): a diff compares campaigns of the same models");
    for (Outcome o : failOn)
        for (const auto &[path, h] : {std::pair{&before, &ha}, std::pair{&after, &hb}})
            if (!counted(*h, o))
                throw MergeError(*path + " keeps the records of " + outcomeList(h->kept) +
                                 " only, not " + outcomeName(o) + ": it cannot gate on " +
                                 outcomeName(o));
    // "-" where one side did not keep an outcome's records.
    auto number = [&](Outcome o, uint64_t n, const CampaignHeader &h) {
        return counted(h, o) ? std::to_string(n) : std::string("-");
    };

    CampaignDiff d;
    std::string &s = d.report;
    char buf[128];
    auto line = [&s, &buf](const char *label, const std::string &text) {
        std::snprintf(buf, sizeof buf, "%-15s", label);
        s += buf + text + "\n";
    };
    s = "--- bootsim faults diff ---\n";
    line("before", before + " (image SHA-256 " + ha.image + ")");
    line("after", after + " (image SHA-256 " + hb.image + ")");
    line("models", modelsOf(ha));
    line("runs", std::to_string(ha.runs) + " before, " + std::to_string(hb.runs) + " after");
    s += "\n";
    std::snprintf(buf, sizeof buf, "%-10s %10s %10s\n", "outcome", "before", "after");
    s += buf;
    for (Outcome o : ALL_OUTCOMES) {
        const size_t k = static_cast<size_t>(o);
        std::snprintf(buf, sizeof buf, "%-10s %10s %10s\n", outcomeName(o),
                      number(o, a.total[k], ha).c_str(), number(o, b.total[k], hb).c_str());
        s += buf;
    }

    // Every place of either campaign, in order of function, line and model.
    std::map<Place, std::pair<Tally::Counts, Tally::Counts>> places;
    for (const auto &[p, c] : a.counts)
        places[p].first = c;
    for (const auto &[p, c] : b.counts)
        places[p].second = c;
    std::string changed;
    for (const auto &[p, c] : places) {
        std::string outcomes;
        for (Outcome o : ALL_OUTCOMES) {
            const size_t k = static_cast<size_t>(o);
            if (c.first[k] == c.second[k] || !counted(ha, o) || !counted(hb, o))
                continue;
            outcomes += (outcomes.empty() ? "" : ", ") + std::string(outcomeName(o)) + " " +
                        std::to_string(c.first[k]) + " -> " + std::to_string(c.second[k]);
        }
        if (!outcomes.empty())
            changed += "  " + p.function + "  " + (p.line.empty() ? "(no line)" : p.line) + "  " +
                       p.model + ": " + outcomes + "\n";
    }
    s += "\n";
    s += changed.empty()
             ? "no source line's outcomes differ\n"
             : "source lines whose outcomes differ, by function (before -> after):\n" + changed;

    // The gating outcomes' results at places where after has more of them than before.
    std::string found;
    for (Outcome o : failOn) {
        const size_t k = static_cast<size_t>(o);
        for (const auto &[p, ids] : b.ids[k]) {
            const auto was = a.counts.find(p);
            const uint64_t before = was == a.counts.end() ? 0 : was->second[k];
            if (ids.size() <= before)
                continue;
            std::string listed;
            for (size_t i = 0; i < ids.size() && i < LISTED_IDS; ++i)
                listed += (i ? ", " : "") + std::to_string(ids[i]);
            if (ids.size() > LISTED_IDS)
                listed += ", ...";
            found += "  " + std::string(outcomeName(o)) + "  " +
                     std::to_string(ids.size() - before) + " new at " +
                     (p.line.empty() ? "(no line)" : p.line) + " in " + p.function + " (" +
                     p.model + "; " + std::to_string(before) + " before; after's id" +
                     (ids.size() == 1 ? " " : "s ") + listed + ")\n";
        }
    }
    const std::string gating = outcomeList(failOn);
    s += "\n";
    if (failOn.empty())
        s += "no outcomes gate the diff (--fail-on none)\n";
    else if (found.empty())
        s += "no new results in " + gating + "\n";
    else
        s += "new results in " + gating + ":\n" + found;
    d.newResults = !found.empty();
    return d;
}

} // namespace sim::faults
