#include "faults/header.h"

#include <nlohmann/json.hpp>

#include "json.h"
#include "text.h"

namespace sim::faults {

namespace {

using nlohmann::json;

std::string text(const CampaignHeader &h, bool withShard) {
    auto str = [](const std::string &s) { return chip::jsonString(s); };
    std::string chipSet = "{\"chip-id\":";
    chipSet += h.chip.chipId ? str(chip::hex(*h.chip.chipId)) : "null";
    chipSet += ",\"presets\":[";
    for (size_t i = 0; i < h.chip.presets.size(); ++i)
        chipSet += (i ? "," : "") + str(h.chip.presets[i]);
    chipSet += "],\"set\":[";
    for (size_t i = 0; i < h.chip.values.size(); ++i)
        chipSet += (i ? "," : "") + str(chip::hex(h.chip.values[i].first) + "=" +
                                        chip::hex(h.chip.values[i].second));
    chipSet += "],\"timer-start\":" + std::to_string(h.chip.timerStart) +
               ",\"timer-stuck\":" + (h.timerStuck ? "true" : "false") + "}";
    std::string run = "{\"max-cycles\":" + std::to_string(h.maxCycles) +
                      ",\"sp\":" + (h.sp ? str(chip::hex(*h.sp)) : "null") +
                      ",\"semihost-quota\":" + std::to_string(h.semihostQuota) +
                      ",\"cmdline\":" + str(h.cmdline) + "}";
    std::string out = "{\"header\":\"bootsim faults\",\"format\":" + std::to_string(h.format) +
                      ",\"image\":" + str(h.image) + ",\"chip\":" + chipSet + ",\"run\":" + run +
                      ",\"models\":" + str(h.models);
    if (h.order != 1)
        out += ",\"order\":" + std::to_string(h.order) +
               ",\"window\":" + (h.window ? std::to_string(*h.window) : std::string("null")) +
               ",\"second-models\":" + str(h.secondModels);
    out += std::string(",\"permanent\":") + (h.permanent ? "true" : "false") +
           ",\"range\":" + str(h.range) +
           ",\"passes\":" + str(h.allPasses ? "all" : "first, second and last");
    if (!h.detected.empty())
        out += ",\"detected\":" + str(h.detected);
    out += ",\"runs\":" + std::to_string(h.runs);
    if (withShard)
        out += ",\"shard\":" +
               str(std::to_string(h.shard.index) + "/" + std::to_string(h.shard.count));
    const GoldenFacts &g = h.golden;
    std::string outside;
    for (const std::string &f : g.outsideFiles)
        outside += (outside.empty() ? "" : ",") + str(f);
    out += ",\"bootsim\":" + str(h.version) +
           ",\"golden\":{\"cycles\":" + std::to_string(g.cycles) +
           ",\"verdict\":" + str(g.verdict) + ",\"waits\":" + std::to_string(g.waits) +
           ",\"sites\":" + std::to_string(g.sites) + ",\"sites-in\":" + str(g.sitesIn) +
           ",\"folded\":{\"executions\":" + std::to_string(g.foldedExecutions) +
           ",\"passes\":" + std::to_string(g.foldedPasses) +
           ",\"loops\":" + std::to_string(g.foldedLoops) + "},\"outside\":[" + outside + "]" +
           (g.failClosed.empty() ? std::string()
                                 : ",\"fail-closed\":{\"symbol\":" + str(g.failClosed) +
                                       ",\"address\":" + str(chip::hex(g.failClosedAddr)) + "}") +
           "},\"kept\":" + str(h.kept.empty() ? "all" : outcomeList(h.kept)) + "}\n";
    return out;
}

// A 32-bit number written by chip::hex; throws std::invalid_argument.
uint32_t number(const json &j) {
    std::optional<uint32_t> n = chip::parseNumber(j.get<std::string>());
    if (!n)
        throw std::invalid_argument("not a number");
    return *n;
}

} // namespace

std::string CampaignHeader::line() const {
    return text(*this, true);
}

std::string CampaignHeader::campaignLine() const {
    return text(*this, false);
}

std::vector<std::string> differences(const CampaignHeader &a, const CampaignHeader &b) {
    const json ja = json::parse(a.line()), jb = json::parse(b.line());
    std::vector<std::string> out;
    for (auto it = ja.begin(); it != ja.end(); ++it)
        if (!jb.contains(it.key()) || jb[it.key()] != it.value())
            out.push_back(it.key());
    // The fields only one campaign's header has (one written only where it is given).
    for (auto it = jb.begin(); it != jb.end(); ++it)
        if (!ja.contains(it.key()))
            out.push_back(it.key());
    return out;
}

std::optional<CampaignHeader> parseHeader(const std::string &line, std::string &why) {
    CampaignHeader h;
    try {
        const json j = json::parse(line);
        if (!j.is_object() || !j.contains("header") || j["header"] != "bootsim faults") {
            why = "its first line is no campaign header (a file of bootsim faults --out has one)";
            return std::nullopt;
        }
        h.format = j.at("format").get<unsigned>();
        if (h.format != HEADER_FORMAT) {
            why = "its header is of format " + std::to_string(h.format) + ", this bootsim reads " +
                  std::to_string(HEADER_FORMAT);
            return std::nullopt;
        }
        h.image = j.at("image").get<std::string>();
        const json &c = j.at("chip");
        if (!c.at("chip-id").is_null())
            h.chip.chipId = number(c["chip-id"]);
        for (const json &p : c.at("presets"))
            h.chip.presets.push_back(p.get<std::string>());
        for (const json &v : c.at("set")) {
            std::optional<std::pair<uint32_t, uint32_t>> a =
                chip::parseAssignment(v.get<std::string>());
            if (!a)
                throw std::invalid_argument("not ADDR=VALUE");
            h.chip.values.push_back(*a);
        }
        h.chip.timerStart = c.at("timer-start").get<uint32_t>();
        h.timerStuck = c.at("timer-stuck").get<bool>();
        const json &r = j.at("run");
        h.maxCycles = r.at("max-cycles").get<uint64_t>();
        if (!r.at("sp").is_null())
            h.sp = number(r["sp"]);
        h.semihostQuota = r.at("semihost-quota").get<uint64_t>();
        h.cmdline = r.at("cmdline").get<std::string>();
        h.models = j.at("models").get<std::string>();
        if (j.contains("order")) {
            h.order = j["order"].get<unsigned>();
            if (h.order != 2)
                throw std::invalid_argument("order");
            if (!j.at("window").is_null())
                h.window = j["window"].get<uint64_t>();
            h.secondModels = j.at("second-models").get<std::string>();
        }
        h.permanent = j.at("permanent").get<bool>();
        h.range = j.at("range").get<std::string>();
        const std::string passes = j.at("passes").get<std::string>();
        if (passes != "all" && passes != "first, second and last")
            throw std::invalid_argument("passes");
        h.allPasses = passes == "all";
        if (j.contains("detected")) {
            h.detected = j["detected"].get<std::string>();
            if (h.detected.empty())
                throw std::invalid_argument("detected");
        }
        h.runs = j.at("runs").get<uint64_t>();
        std::optional<Shard> s = parseShard(j.at("shard").get<std::string>(), why);
        if (!s)
            throw std::invalid_argument("shard");
        h.shard = *s;
        h.version = j.at("bootsim").get<std::string>();
        const json &g = j.at("golden");
        h.golden.cycles = g.at("cycles").get<uint64_t>();
        h.golden.verdict = g.at("verdict").get<std::string>();
        h.golden.waits = g.at("waits").get<uint64_t>();
        h.golden.sites = g.at("sites").get<uint64_t>();
        h.golden.sitesIn = g.at("sites-in").get<std::string>();
        const json &folded = g.at("folded");
        h.golden.foldedExecutions = folded.at("executions").get<uint64_t>();
        h.golden.foldedPasses = folded.at("passes").get<uint64_t>();
        h.golden.foldedLoops = folded.at("loops").get<uint64_t>();
        for (const json &f : g.at("outside"))
            h.golden.outsideFiles.push_back(f.get<std::string>());
        if (g.contains("fail-closed")) {
            const json &fc = g.at("fail-closed");
            h.golden.failClosed = fc.at("symbol").get<std::string>();
            h.golden.failClosedAddr = number(fc.at("address"));
            if (h.golden.failClosed.empty())
                throw std::invalid_argument("fail-closed");
        }
        const std::string kept = j.at("kept").get<std::string>();
        if (kept != "all") {
            std::optional<std::vector<Outcome>> k = parseOutcomes(kept, why);
            if (!k || inOrder(*k) != *k)
                throw std::invalid_argument("kept");
            h.kept = *k;
        }
    } catch (const std::exception &) {
        why = "its first line is no campaign header of this bootsim (a field is missing or of "
              "the wrong kind)";
        return std::nullopt;
    }
    return h;
}

} // namespace sim::faults
