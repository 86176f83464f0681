#include "faults/records.h"

#include <fstream>
#include <nlohmann/json.hpp>

namespace sim::faults {

std::optional<RecordsRead> readRecords(const std::string &path,
                                       const std::function<void(const RecordEntry &)> &each,
                                       std::string &why) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        why = path + " cannot be read";
        return std::nullopt;
    }
    RecordsRead r;
    std::string line;
    if (!std::getline(in, line) || in.eof()) {
        why = path + " holds no campaign header line";
        return std::nullopt;
    }
    std::optional<CampaignHeader> h = parseHeader(line, why);
    if (!h) {
        why = path + ": " + why;
        return std::nullopt;
    }
    r.header = *h;
    r.headerLine = line + "\n";
    r.completeBytes = r.headerLine.size();
    for (uint64_t number = 2; std::getline(in, line); ++number) {
        if (in.eof()) {
            r.partial = true; // no newline after it
            break;
        }
        if (r.ended) {
            why = path + ": line " + std::to_string(number) + " follows the campaign's end line";
            return std::nullopt;
        }
        if (line + "\n" == END_LINE) {
            r.ended = true;
            continue;
        }
        RecordEntry e;
        try {
            const nlohmann::json j = nlohmann::json::parse(line);
            e.id = j.at("id").get<uint64_t>();
            e.model = j.at("model").get<std::string>();
            e.function = j.at("function").get<std::string>();
            e.function = e.function.substr(0, e.function.rfind("+0x"));
            e.line = j.at("line").get<std::string>();
            std::optional<Outcome> o = parseOutcome(j.at("outcome").get<std::string>());
            if (!o)
                throw std::invalid_argument("outcome");
            e.outcome = *o;
            e.text = &line;
        } catch (const std::exception &) {
            why = path + ": line " + std::to_string(number) + " is no record of a campaign";
            return std::nullopt;
        }
        each(e);
        ++r.records;
        r.completeBytes += line.size() + 1;
    }
    if (in.bad()) {
        why = path + " cannot be read";
        return std::nullopt;
    }
    return r;
}

} // namespace sim::faults
