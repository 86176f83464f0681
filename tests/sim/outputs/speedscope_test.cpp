// The timeline as speedscope reads it: its own importer, in its release build in headless
// Chromium, takes every call of a function as that one function. (Skipped when node, Chromium or
// the npm packages speedscope and puppeteer-core are not installed: scripts/setup.)
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <set>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "output_run.h"

namespace {

using nlohmann::json;
using simtest::OutputRun;

bool exists(const std::string &path) {
    struct stat st;
    return !path.empty() && ::stat(path.c_str(), &st) == 0;
}

// Why speedscope cannot be run here, or "".
std::string missingTool() {
    const std::string modules = NODE_MODULES_DIR;
    if (!exists(NODE_PATH))
        return "node is not installed";
    if (!exists(CHROMIUM_PATH))
        return "chromium is not installed";
    for (const char *package :
         {"speedscope/dist/release/index.html", "puppeteer-core/package.json"})
        if (!exists(modules + "/" + package))
            return std::string("the npm package ") + package + " is not in " + modules;
    return std::string();
}

// The functions speedscope's sandwich view lists for a profile, in its order.
std::vector<std::string> speedscopeFunctions(const std::string &profile) {
    const test::ProgramRun r =
        test::runProgram({NODE_PATH, SPEEDSCOPE_SCRIPT, NODE_MODULES_DIR, CHROMIUM_PATH, profile});
    EXPECT_EQ(r.status, 0) << r.err;
    return test::splitLines(r.out);
}

TEST(Speedscope, ListsEachFunctionOfTheBootOnceWhateverItsCalls) {
    const std::string missing = missingTool();
    if (!missing.empty())
        GTEST_SKIP() << missing << " (scripts/setup)";
    OutputRun run({simtest::bootImagePath(), "--timeline", "@boot.json"});
    ASSERT_EQ(run.command().status, 0) << run.command().err;

    // The functions the timeline's calls name (the boot has one of each name), and how often
    // udelay is called.
    std::set<std::string> functions;
    unsigned udelayCalls = 0;
    const json timeline = json::parse(run.file("boot.json"));
    for (const json &e : timeline.at("traceEvents")) {
        if (e.at("ph") != "B")
            continue;
        functions.insert(e.at("name").get<std::string>());
        udelayCalls += e.at("name") == "udelay";
    }
    ASSERT_GT(functions.size(), 20u);
    ASSERT_GT(udelayCalls, 20u); // calls that wait for other times

    // speedscope names a function by the event's name and then its args.
    std::vector<std::string> listed;
    for (const std::string &row : speedscopeFunctions(run.path("boot.json")))
        listed.push_back(row.substr(0, row.find(" {")));
    std::sort(listed.begin(), listed.end());
    EXPECT_EQ(listed, std::vector<std::string>(functions.begin(), functions.end()));
}

} // namespace
