// Running bootsim faults from a test: the campaign's records split into the header and the
// lines after it, the summary's lines and the records as JSON.
#pragma once

#include <nlohmann/json.hpp>

#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include <csignal>
#include <unistd.h>

#include "child_process.h"
#include "sim_support.h"

namespace faultscli {

using nlohmann::json;

struct Campaign {
    simtest::Command run;
    std::string header;  // the first line of --out, its newline included
    std::string records; // the lines after it
};

// The header line of records and the lines after it; no header where the first line is none.
inline std::pair<std::string, std::string> splitHeader(const std::string &records) {
    if (records.rfind("{\"header\":", 0) != 0)
        return {"", records};
    const size_t end = records.find('\n');
    if (end == std::string::npos)
        return {records, ""};
    return {records.substr(0, end + 1), records.substr(end + 1)};
}

inline Campaign faults(const std::vector<std::string> &options, const std::string &image) {
    test::TempDir dir;
    const std::string out = dir.path() + "/records.jsonl";
    std::vector<std::string> args = {"faults", "--out", out};
    args.insert(args.end(), options.begin(), options.end());
    args.push_back(image);
    Campaign c{simtest::runBootsim(args), "", ""};
    std::tie(c.header, c.records) = splitHeader(test::readFile(out));
    return c;
}

// The line of a summary that begins with label, or "" where there is none.
inline std::string summaryLine(const std::string &summary, const std::string &label) {
    return test::lineStartingWith(summary, label);
}

inline std::vector<json> parse(const std::string &jsonl) {
    std::vector<json> out;
    for (const std::string &line : test::splitLines(jsonl))
        out.push_back(json::parse(line));
    return out;
}

// A campaign of these options interrupted by SIGINT once some records are out, then resumed,
// beside the same campaign run in one piece; the records of each and the runs' results.
struct InterruptedCampaign {
    simtest::Command stopped, resumed, whole;
    std::string resumedRecords, wholeRecords;
};

inline InterruptedCampaign interruptAndResume(const std::vector<std::string> &options,
                                              const std::string &image) {
    test::TempDir dir;
    auto campaign = [&](const std::string &records, const char *how) {
        std::vector<std::string> a = {"faults"};
        a.insert(a.end(), options.begin(), options.end());
        a.insert(a.end(), {how, records, image});
        return a;
    };
    InterruptedCampaign c;
    const std::string interrupted = dir.path() + "/interrupted.jsonl";
    simtest::BootsimProcess p(campaign(interrupted, "--out"), false);
    for (int i = 0; i < 6000 && test::splitLines(test::readFile(interrupted)).size() < 3; ++i)
        usleep(10000);
    p.signal(SIGINT);
    c.stopped = p.finish();
    if (c.stopped.status != 130)
        return c;
    c.resumed = simtest::runBootsim(campaign(interrupted, "--resume"));
    const std::string uninterrupted = dir.path() + "/whole.jsonl";
    c.whole = simtest::runBootsim(campaign(uninterrupted, "--out"));
    c.resumedRecords = test::readFile(interrupted);
    c.wholeRecords = test::readFile(uninterrupted);
    return c;
}

} // namespace faultscli
