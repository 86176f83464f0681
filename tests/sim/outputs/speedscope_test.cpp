// The timeline as speedscope reads it: its own importer, in its release build in headless
// Chromium, takes every call of a function as that one function, under its name, and pairs
// each end event with its begin event without a warning. (Skipped when node, Chromium or
// the npm packages speedscope and puppeteer-core are not installed: scripts/setup.)
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <fstream>
#include <set>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "output_run.h"
#include "outputs/timeline.h"
#include "sim_support.h"
#include "text.h"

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

// What speedscope made of a profile: the functions its sandwich view lists, sorted, and what the
// page told its console but the renderer's WebGL messages (its driver's, in headless Chromium),
// the import's time left out.
struct Opened {
    std::vector<std::string> functions;
    std::vector<std::string> console;
};

Opened openInSpeedscope(const std::string &profile) {
    const test::ProgramRun r =
        test::runProgram({NODE_PATH, SPEEDSCOPE_SCRIPT, NODE_MODULES_DIR, CHROMIUM_PATH, profile});
    EXPECT_EQ(r.status, 0) << r.err;
    Opened o;
    const json shown = json::parse(r.out, nullptr, false);
    if (shown.is_discarded()) {
        ADD_FAILURE() << "not JSON: " << r.out;
        return o;
    }
    o.functions = shown.at("functions").get<std::vector<std::string>>();
    std::sort(o.functions.begin(), o.functions.end());
    const std::string timeEnd = "timeEnd: import: ";
    for (const std::string &m : shown.at("console").get<std::vector<std::string>>())
        if (m.find("WebGL") == std::string::npos)
            o.console.push_back(m.rfind(timeEnd, 0) == 0 ? "timeEnd: import" : m);
    return o;
}

// The console of a profile that speedscope imported as trace events without a warning.
const std::vector<std::string> CLEAN_IMPORT = {
    "log: speedscope v1.25.0", "log: Importing as Trace Event Format profile", "timeEnd: import"};

TEST(Speedscope, ListsEachFunctionOfTheBootOnceWhateverItsCallsUnderItsName) {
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

    // Each call ends the call it began, and every function is listed by its name alone.
    const Opened shown = openInSpeedscope(run.path("boot.json"));
    EXPECT_EQ(shown.console, CLEAN_IMPORT);
    EXPECT_EQ(shown.functions, std::vector<std::string>(functions.begin(), functions.end()));
}

// Two functions of one name (twinA and twinB, both named twin, twinA called twice) are two
// functions, each with its address; the others are listed by their names alone.
TEST(Speedscope, ListsTwoFunctionsOfOneNameApartByTheirAddresses) {
    const std::string missing = missingTool();
    if (!missing.empty())
        GTEST_SKIP() << missing << " (scripts/setup)";
    sim::ElfImage image = simtest::program("callpaths");
    std::string twinA, twinB;
    for (sim::Symbol &sym : image.symbols)
        if (sym.name == "twinA" || sym.name == "twinB") {
            (sym.name == "twinA" ? twinA : twinB) = chip::hex(sym.value & ~1u);
            sym.name = "twin";
        }
    ASSERT_FALSE(twinA.empty() || twinB.empty());
    test::TempDir dir;
    const std::string path = dir.path() + "/names.json";
    {
        std::ofstream out(path);
        sim::Timeline timeline(out, "names");
        sim::SimConfig c;
        c.observers.push_back(&timeline);
        const sim::RunResult r = simtest::call(image, "names", {}, c);
        ASSERT_TRUE(r.passed()) << r.verdict.text;
    }
    const Opened shown = openInSpeedscope(path);
    EXPECT_EQ(shown.console, CLEAN_IMPORT);
    std::vector<std::string> want = {"names", "semi;colon", "twin {\"address\":\"" + twinA + "\"}",
                                     "twin {\"address\":\"" + twinB + "\"}"};
    std::sort(want.begin(), want.end());
    EXPECT_EQ(shown.functions, want);
}

} // namespace
