#include "faults/merge.h"

#include <algorithm>
#include <fstream>
#include <map>

namespace sim::faults {

namespace {

// The most missing shards an error names.
constexpr size_t NAMED_SHARDS = 4;

std::string shardName(const Shard &s) {
    return std::to_string(s.index) + "/" + std::to_string(s.count);
}

// "ids 4 to 9", "id 4", or "no ids".
std::string idsText(uint64_t first, uint64_t end) {
    if (first == end)
        return "no ids";
    if (end - first == 1)
        return "id " + std::to_string(first);
    return "ids " + std::to_string(first) + " to " + std::to_string(end - 1);
}

CampaignHeader readHeader(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw MergeError(path + " cannot be read");
    std::string line;
    if (!std::getline(in, line) || in.eof())
        throw MergeError(path + " holds no campaign header line");
    std::string why;
    std::optional<CampaignHeader> h = parseHeader(line, why);
    if (!h)
        throw MergeError(path + ": " + why);
    return *h;
}

// "id 4 is missing", "ids 4 to 9 are missing".
std::string missingText(uint64_t first, uint64_t end) {
    return idsText(first, end) + (end - first == 1 ? " is" : " are") + " missing";
}

std::string list(const std::vector<std::string> &items) {
    std::string out;
    for (const std::string &i : items)
        out += (out.empty() ? "" : ", ") + i;
    return out;
}

} // namespace

bool sourceLine(const std::string &text, std::string &file, uint32_t &line) {
    const size_t colon = text.rfind(':');
    if (colon == std::string::npos || colon == 0 || colon + 1 == text.size() ||
        text.size() - colon - 1 > 10)
        return false;
    uint64_t n = 0;
    for (size_t i = colon + 1; i < text.size(); ++i) {
        if (text[i] < '0' || text[i] > '9')
            return false;
        n = n * 10 + static_cast<uint64_t>(text[i] - '0');
    }
    if (n > UINT32_MAX)
        return false;
    file = text.substr(0, colon);
    line = static_cast<uint32_t>(n);
    return true;
}

void countRecord(Tally &t, const CampaignFacts &facts, const RecordEntry &e) {
    const size_t model = static_cast<size_t>(
        std::find(facts.rows.begin(), facts.rows.end(), e.model) - facts.rows.begin());
    std::string file;
    uint32_t line = 0;
    if (!sourceLine(e.site, file, line)) {
        t.add(model, nullptr, 0, false, e.outcome, false, 0, e.function);
        return;
    }
    const std::vector<std::string> &outside = facts.golden.outsideFiles;
    t.add(model, &file, line, std::binary_search(outside.begin(), outside.end(), file), e.outcome,
          false, 0, e.function);
}

MergedCampaign mergeCampaign(const std::vector<std::string> &paths,
                             const std::function<void(const RecordEntry &)> &each) {
    if (paths.empty())
        throw MergeError("no records: give the files of a campaign");
    std::vector<CampaignHeader> headers;
    for (const std::string &p : paths)
        headers.push_back(readHeader(p));
    const CampaignHeader &first = headers.front();
    std::map<uint64_t, size_t> byShard; // the shard's index: its file's
    for (size_t i = 0; i < paths.size(); ++i) {
        const CampaignHeader &h = headers[i];
        std::vector<std::string> fields = differences(first, h);
        fields.erase(std::remove(fields.begin(), fields.end(), "shard"), fields.end());
        if (!fields.empty())
            throw MergeError(paths[i] + " holds the records of another campaign than " +
                             paths.front() + " (its " + list(fields) + " differ)");
        if (h.shard.count != first.shard.count)
            throw MergeError(paths[i] + " is shard " + shardName(h.shard) + " and " +
                             paths.front() + " shard " + shardName(first.shard) +
                             ": the shards of one campaign are slices of one count");
        auto [at, added] = byShard.emplace(h.shard.index, i);
        if (!added)
            throw MergeError(paths[at->second] + " and " + paths[i] + " are both shard " +
                             shardName(h.shard));
    }
    // The first few shards missing by name, the others by their number: a count may be large.
    std::vector<std::string> missing;
    const uint64_t absent = first.shard.count - byShard.size();
    for (uint64_t k = 1; k <= first.shard.count && missing.size() < NAMED_SHARDS; ++k)
        if (!byShard.count(k)) {
            const Shard s{k, first.shard.count};
            missing.push_back("shard " + shardName(s) + " (" +
                              idsText(s.first(first.runs), s.end(first.runs)) + ")");
        }
    if (absent > missing.size())
        missing.push_back(std::to_string(absent - missing.size()) + " more");
    if (!missing.empty())
        throw MergeError("the records of " + list(missing) +
                         " are missing: give every shard's file");

    MergedCampaign m;
    m.header = first;
    m.header.shard = Shard{};
    m.facts = campaignFacts(m.header);
    for (const auto &[index, file] : byShard) {
        const std::string &path = paths[file];
        m.files.push_back(path);
        const Shard &s = headers[file].shard;
        const uint64_t begin = s.first(first.runs), end = s.end(first.runs);
        uint64_t next = begin, line = 1;
        std::string why;
        std::optional<RecordsRead> read = readRecords(
            path,
            [&](const RecordEntry &e) {
                ++line;
                const std::string at =
                    path + ": line " + std::to_string(line) + " has id " + std::to_string(e.id);
                if (e.id < next)
                    throw MergeError(at + ", after id " + std::to_string(next - 1));
                if (e.id >= end)
                    throw MergeError(at + ", past the shard's " + idsText(begin, end));
                if (first.kept.empty() && e.id != next)
                    throw MergeError(at + ": " + missingText(next, e.id));
                if (std::find(first.kept.begin(), first.kept.end(), e.outcome) ==
                        first.kept.end() &&
                    !first.kept.empty())
                    throw MergeError(path + ": line " + std::to_string(line) + " is a " +
                                     outcomeName(e.outcome) +
                                     " record, which the campaign does not keep");
                if (std::find(m.facts.rows.begin(), m.facts.rows.end(), e.model) ==
                    m.facts.rows.end())
                    throw MergeError(path + ": line " + std::to_string(line) + " is of model " +
                                     e.model + ", none of the campaign's (" + first.models + ")");
                std::string file;
                uint32_t number = 0;
                for (const std::string *named : {&e.line, &e.site})
                    if (!named->empty() && !sourceLine(*named, file, number))
                        throw MergeError(path + ": line " + std::to_string(line) +
                                         " names the source "
                                         "line \"" +
                                         *named + "\", which is no FILE:LINE");
                next = e.id + 1;
                countRecord(m.tally, m.facts, e);
                ++m.records;
                if (each)
                    each(e);
            },
            why);
        if (!read)
            throw MergeError(why);
        const std::string resume =
            " (the shard was interrupted: bootsim faults --resume " + path + " goes on with it)";
        if (read->partial)
            throw MergeError(path + " ends in a partial record" + resume);
        if (first.kept.empty() && next != end)
            throw MergeError(path + ": " + missingText(next, end) + resume);
        if (!first.kept.empty() && !read->ended)
            throw MergeError(path + " has no end line after its kept records" + resume);
    }
    if (!first.kept.empty())
        m.tally.runs = first.runs; // the records kept stand for every run
    return m;
}

void writeMerged(std::ostream &out, const MergedCampaign &m, const std::vector<Outcome> &kept) {
    CampaignHeader h = m.header;
    if (!kept.empty())
        h.kept = kept;
    out << h.line();
    for (const std::string &path : m.files) {
        std::string why;
        const std::optional<RecordsRead> read = readRecords(
            path,
            [&](const RecordEntry &e) {
                if (h.kept.empty() ||
                    std::find(h.kept.begin(), h.kept.end(), e.outcome) != h.kept.end())
                    out << *e.text << '\n';
            },
            why);
        if (!read)
            throw MergeError(why);
    }
    if (!h.kept.empty())
        out << END_LINE;
}

} // namespace sim::faults
