// bootsim faults as users run it: the same records for any number of workers, with and without
// idle-pass counting, and in shards; a replay that gives its record's outcome and trace; the
// fault map against the records; exit statuses; bad input; an interrupted campaign.

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <csignal>
#include <cstdio>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include <unistd.h>

#include "faults/faults_cli_support.h"
#include "faults/models.h"
#include "sim_support.h"

namespace {

using nlohmann::json;
using namespace faultscli;

// The boot image's campaign over one function: a few hundred runs.
const char *const RANGE = "initSecuritySettings";

TEST(FaultsCli, TheRecordsAreTheSameForAnyJobsWithoutIdleCountingAndInShards) {
    const std::string image = simtest::bootImagePath();
    const std::vector<std::string> base = {"--range", "udelay", "--models", "skip"};
    auto with = [&](std::vector<std::string> more) {
        more.insert(more.begin(), base.begin(), base.end());
        return more;
    };
    const Campaign one = faults(with({"--jobs", "1"}), image);
    ASSERT_NE(one.run.status, 2) << one.run.err;
    ASSERT_FALSE(one.records.empty());
    const Campaign eight = faults(with({"--jobs", "8"}), image);
    EXPECT_EQ(eight.run.status, one.run.status);
    EXPECT_EQ(eight.header, one.header);
    EXPECT_EQ(eight.records, one.records);
    EXPECT_EQ(eight.run.out, one.run.out) << "the summary too";
    const Campaign emulated = faults(with({"--jobs", "8", "--no-idle-skip"}), image);
    EXPECT_EQ(emulated.header, one.header);
    EXPECT_EQ(emulated.records, one.records);

    std::string shards;
    for (const char *k : {"1/3", "2/3", "3/3"}) {
        const Campaign shard = faults(with({"--shard", k}), image);
        EXPECT_NE(shard.run.status, 2) << shard.run.err;
        EXPECT_TRUE(simtest::contains(shard.run.out, std::string("shard ") + k));
        EXPECT_FALSE(shard.records.empty()) << k;
        // The same header but for the shard.
        std::string header = shard.header;
        const std::string at = std::string("\"shard\":\"") + k + "\"";
        ASSERT_TRUE(simtest::contains(header, at)) << header;
        header.replace(header.find(at), at.size(), "\"shard\":\"1/1\"");
        EXPECT_EQ(header, one.header);
        shards += shard.records;
    }
    EXPECT_EQ(shards, one.records);
}

// The fault that skips the write of ACR 0x060: its record, then its replay.
json securityRecord(const std::string &records) {
    for (const json &r : parse(records))
        if (r["model"] == "skip" && r["instruction"] == "str r3, [r2]")
            return r;
    return json();
}

TEST(FaultsCli, AReplayGivesItsRecordsOutcomeAndTraceDiffersWhereTheRecordSays) {
    const std::string image = simtest::bootImagePath();
    const Campaign c = faults({"--range", RANGE}, image);
    const json record = securityRecord(c.records);
    ASSERT_FALSE(record.is_null()) << c.records;
    ASSERT_EQ(record["outcome"], "security");
    const std::string id = std::to_string(record["id"].get<uint64_t>());

    test::TempDir dir;
    const std::string replayTrace = dir.path() + "/replay.trace";
    const std::string goldenTrace = dir.path() + "/golden.trace";
    const simtest::Command replay = simtest::runBootsim(
        {"faults", "--range", RANGE, "--replay", id, "--trace", replayTrace, image});
    // It hands off correctly, but security is one of the --fail-on outcomes.
    EXPECT_EQ(replay.status, 1) << replay.err;
    EXPECT_EQ(summaryLine(replay.out, "fault run "),
              "fault run      " + id + ": security (in --fail-on: exit status 1)");
    EXPECT_EQ(summaryLine(replay.out, "verdict "),
              "verdict        OK: " + record["verdict"].get<std::string>());
    // The same record, byte for byte.
    const std::vector<std::string> lines = test::splitLines(c.records);
    ASSERT_LT(record["id"].get<size_t>(), lines.size());
    EXPECT_EQ(test::splitLines(replay.out).back(), "record         " + lines[record["id"]]);
    ASSERT_EQ(simtest::runBootsim({"--trace", goldenTrace, image}).status, 0);

    // The golden trace less the write the fault skipped is the replay's trace.
    std::vector<std::string> golden = test::splitLines(test::readFile(goldenTrace));
    const std::vector<std::string> replayed = test::splitLines(test::readFile(replayTrace));
    ASSERT_EQ(golden.size(), replayed.size() + 1);
    size_t skipped = 0;
    for (size_t i = 0, j = 0; i < golden.size(); ++i) {
        if (j < replayed.size() && golden[i] == replayed[j]) {
            ++j;
            continue;
        }
        EXPECT_TRUE(simtest::contains(golden[i], "W32 0x0D800060 0x00000008")) << golden[i];
        ++skipped;
    }
    EXPECT_EQ(skipped, 1u);
}

TEST(FaultsCli, TheFaultMapCountsEachLinesRecordsOfItsOutcomes) {
    const std::string image = simtest::bootImagePath();
    test::TempDir dir;
    const std::string map = dir.path() + "/map.info";
    struct Case {
        const char *classes; // --fault-map-class
        std::set<std::string> outcomes;
        const char *name; // the tracefile's test name
    };
    const Case cases[] = {
        {"security", {"security"}, "TN:faults_security"},
        {"corrupt", {"corrupt"}, "TN:faults_corrupt"},
        {"security,hijack", {"security", "hijack"}, "TN:faults_security_hijack"},
        // An outcome given twice is counted once.
        {"refused,crash,refused", {"refused", "crash"}, "TN:faults_refused_crash_refused"},
    };
    for (const Case &k : cases) {
        const Campaign c =
            faults({"--range", RANGE, "--fault-map", map, "--fault-map-class", k.classes}, image);
        ASSERT_NE(c.run.status, 2) << c.run.err;
        std::map<std::string, uint64_t> want, got; // file:line -> faults of those outcomes
        std::set<std::string> seen;                // the outcomes counted
        for (const json &r : parse(c.records)) {
            const std::string line = r["line"];
            const bool counted = k.outcomes.count(r["outcome"]) != 0;
            if (!line.empty())
                want[line] += counted;
            if (counted)
                seen.insert(r["outcome"].get<std::string>());
        }
        EXPECT_EQ(seen, k.outcomes) << k.classes << ": each outcome has faults to count";
        const std::vector<std::string> lines = test::splitLines(test::readFile(map));
        ASSERT_FALSE(lines.empty()) << k.classes;
        EXPECT_EQ(lines.front(), k.name);
        std::string file;
        for (const std::string &l : lines) {
            if (l.rfind("SF:", 0) == 0)
                file = l.substr(3);
            if (l.rfind("DA:", 0) == 0) {
                const size_t comma = l.find(',');
                got[file + ":" + l.substr(3, comma - 3)] = std::stoull(l.substr(comma + 1));
            }
        }
        EXPECT_EQ(got, want) << k.classes;
    }
}

TEST(FaultsCli, TheExitStatusSaysWhetherAResultIsInTheFailOnClasses) {
    const std::string weak = simtest::programPath("weakcheck");
    struct Case {
        std::vector<std::string> options;
        int status;
    };
    const Case cases[] = {
        {{"--models", "skip"}, 1},                            // security
        {{"--models", "skip", "--fail-on", "refused"}, 0},    // none refused
        {{"--models", "skip", "--fail-on", "crash,hang"}, 1}, // bx lr and mov pc
        {{"--models", "skip", "--fail-on", "masked"}, 1},     //
        {{"--models", "skip", "--range", "udelay", "--fail-on", "security"}, 0},
        {{"--models", "skip", "--fail-on", "none"}, 0}, // security, crash and hang, all let be
    };
    for (const Case &c : cases) {
        const Campaign run = faults(c.options, weak);
        EXPECT_EQ(run.run.status, c.status) << c.options.back() << ": " << run.run.err;
    }
}

TEST(FaultsCli, AGoldenRunThatDoesNotHandOffStopsTheCampaign) {
    // The hand-off program in Thumb state (chip identity 1).
    const Campaign c = faults({"--chip-id", "1"}, simtest::programPath("handoff"));
    EXPECT_EQ(c.run.status, 1);
    EXPECT_TRUE(simtest::contains(c.run.err, "the golden run does not hand off correctly"))
        << c.run.err;
    EXPECT_TRUE(simtest::contains(c.run.err, "Thumb")) << c.run.err;
    EXPECT_TRUE(c.records.empty());
}

TEST(FaultsCli, ARecordThatCannotBeWrittenFailsTheCampaign) {
    const simtest::Command c = simtest::runBootsim(
        {"faults", "--range", RANGE, "--out", "/dev/full", simtest::bootImagePath()});
    EXPECT_EQ(c.status, 1);
    EXPECT_TRUE(simtest::contains(c.err, "/dev/full")) << c.err;
    EXPECT_TRUE(simtest::contains(c.err, "No space left on device")) << c.err;
}

// The records on a pipe whose reader stops reading, as "--out - | head -c 100" does: the failed
// write ends the campaign at the chunk it fails on instead of running every run.
TEST(FaultsCli, ARecordsPipeClosedByItsReaderStopsTheCampaign) {
    simtest::BootsimProcess p(
        {"faults", "--out", "-", "--models", "skip", "--jobs", "2", simtest::bootImagePath()},
        false);
    ASSERT_TRUE(p.waitFor(simtest::BootsimProcess::Stream::Out, "{\"id\":"));
    p.close(simtest::BootsimProcess::Stream::Out);
    const simtest::Command c = p.finish();
    EXPECT_EQ(c.status, 1) << c.err;
    EXPECT_EQ(test::splitLines(c.err).back(),
              "bootsim: writing the records to standard output failed: Broken pipe");
    // "runs           N of TOTAL": the runs whose records went out before the write failed.
    const std::string runs = summaryLine(c.err, "runs");
    unsigned long done = 0, total = 0;
    ASSERT_EQ(std::sscanf(runs.c_str(), "runs %lu of %lu", &done, &total), 2) << runs;
    EXPECT_EQ(total, 4933u) << "one skip per executed instruction";
    EXPECT_LT(done, total) << runs;
}

// Each "IMAGE" in a case's text stands for the image's path.
std::string withImage(std::string text, const std::string &image) {
    for (size_t at = text.find("IMAGE"); at != std::string::npos; at = text.find("IMAGE", at))
        text.replace(at, 5, image), at += image.size();
    return text;
}

TEST(FaultsCli, BadInputIsRefusedNamingTheValue) {
    const std::string image = simtest::bootImagePath();
    struct Case {
        std::vector<std::string> args;
        const char *err; // the whole of standard error
    };
    const Case cases[] = {
        {{"--models", "skip,glitch"},
         "--models: \"glitch\" is not a fault model (skip, skip:N, flip, read, reg)"},
        {{"--models", "skip:0"}, "--models: \"skip:0\": skip:N takes N from 1 to 64"},
        {{"--models", "skip:65"}, "--models: \"skip:65\": skip:N takes N from 1 to 64"},
        {{"--models", "flip,flip"}, "--models: \"flip\": flip is in the list already"},
        {{"--models", "skip,skip:2"}, "--models: \"skip:2\": skip is in the list already"},
        {{"--models", "skip,"},
         "--models: \"skip,\": give one or more of skip, skip:N, flip, read, reg, by commas"},
        {{"--range", "noSuchFunction"},
         "--range: \"noSuchFunction\" is no function of IMAGE (give a function's name or "
         "ADDR-ADDR)"},
        {{"--range", "initSecuritySetings"},
         "--range: \"initSecuritySetings\" is no function of IMAGE; did you mean "
         "initSecuritySettings?"},
        {{"--range", "UDELAY"},
         "--range: \"UDELAY\" is no function of IMAGE; did you mean udelay?"},
        {{"--range", "0xFFF00200-0xFFF00100"},
         "--range: \"0xFFF00200-0xFFF00100\" is neither a function nor ADDR-ADDR with the first "
         "below the second"},
        {{"--range", "0xFFF00100-0xFFF00100"},
         "--range: \"0xFFF00100-0xFFF00100\" is neither a function nor ADDR-ADDR with the first "
         "below the second"},
        {{"--range", "0xFFF00100-"},
         "--range: \"0xFFF00100-\" is neither a function nor ADDR-ADDR with the first below the "
         "second"},
        {{"--range", "0x00000000-0x00000004"},
         "faults: the golden run executes no instruction in the range"},
        {{"--shard", "0/3"}, "--shard: \"0/3\" is not K/N with 1 <= K <= N"},
        {{"--shard", "4/3"}, "--shard: \"4/3\" is not K/N with 1 <= K <= N"},
        {{"--shard", "1/0"}, "--shard: \"1/0\" is not K/N with 1 <= K <= N"},
        {{"--shard", "2"}, "--shard: \"2\" is not K/N with 1 <= K <= N"},
        {{"--replay", "lots"},
         "--replay: \"lots\" is not an unsigned 32-bit number (decimal or 0x hex)"},
        {{"--jobs", "0"}, "--jobs: \"0\": from 1 to 1024"},
        {{"--jobs", "1025"}, "--jobs: \"1025\": from 1 to 1024"},
        {{"--fail-on", "secure"},
         "--fail-on: \"secure\" is not an outcome (masked, security, corrupt, "
         "short-wait, hijack, crash, hang, refused)"},
        {{"--fail-on", "security,"},
         "--fail-on: \"security,\": give one or more outcomes, by commas"},
        {{"--fault-map-class", "bad"},
         "--fault-map-class: \"bad\" is not an outcome (masked, security, corrupt, "
         "short-wait, hijack, crash, hang, refused)"},
        {{"--fault-map-class", "security,bad"},
         "--fault-map-class: \"bad\" is not an outcome (masked, security, corrupt, "
         "short-wait, hijack, crash, hang, refused)"},
        {{"--fault-map-class", "security,"},
         "--fault-map-class: \"security,\": give one or more outcomes, by commas"},
        {{"--fail-on", "none,security"}, "--fail-on: \"none,security\": none stands alone"},
        {{"--fail-on", "hang,none"}, "--fail-on: \"hang,none\": none stands alone"},
        {{"--fail-on", "None"},
         "--fail-on: \"None\" is not an outcome (masked, security, corrupt, "
         "short-wait, hijack, crash, hang, refused)"},
        {{"--trace", "t.txt"}, "faults: --trace applies to one run: give --replay ID as well"},
        {{"--timeline", "t.json"},
         "faults: --timeline applies to one run: give --replay ID as well"},
        {{"--profile", "p.txt"}, "faults: --profile applies to one run: give --replay ID as well"},
        {{"--vcd", "w.vcd"}, "faults: --vcd applies to one run: give --replay ID as well"},
        {{"--coverage", "c.info"},
         "faults: --coverage applies to one run: give --replay ID as well"},
        {{"--exec-trace", "e.txt"},
         "faults: --exec-trace applies to one run: give --replay ID as well"},
        {{"--gdb", "1234"}, "faults: --gdb applies to one run: give --replay ID as well"},
        {{"--profile-summary"},
         "faults: --profile-summary applies to one run: give --replay ID as well"},
        {{"--replay", "1", "--out", "r.jsonl"},
         "faults: --out applies to a campaign, not to --replay"},
        {{"--replay", "1", "--fault-map", "m.info"},
         "faults: --fault-map applies to a campaign, not to --replay"},
        {{"--replay", "1", "--shard", "1/2"},
         "faults: --shard applies to a campaign, not to --replay"},
        {{"--replay", "1", "--jobs", "2"}, "faults: --jobs applies to a campaign, not to --replay"},
        {{"--semihost-root", "."},
         "faults: --semihost-root: a checkpoint cannot take back what "
         "a run did to host files"},
        {{"--fault-map", "-"}, "the summary and the fault map cannot both go to standard output"},
        {{"--out", "-", "--fault-map", "-"},
         "the fault map and the records cannot both go to standard output"},
        {{"--out", "IMAGE"}, "the records cannot go to IMAGE: it is the image"},
        {{"--fault-map", "IMAGE"}, "the fault map cannot go to IMAGE: it is the image"},
    };
    for (const Case &c : cases) {
        std::vector<std::string> args = {"faults"};
        for (const std::string &a : c.args)
            args.push_back(withImage(a, image));
        args.push_back(image);
        const simtest::Command run = simtest::runBootsim(args);
        EXPECT_EQ(run.status, 2) << c.err << ": " << run.err;
        EXPECT_EQ(run.err, "bootsim: " + withImage(c.err, image) + "\n");
        EXPECT_TRUE(run.out.empty()) << run.out;
    }
}

// A campaign or a replay refused once its outputs are open: each file that was there keeps its
// bytes, and none is made.
TEST(FaultsCli, ARefusedCampaignOrReplayLeavesEveryOutputAsItWas) {
    const std::string image = simtest::bootImagePath();
    struct Case {
        std::vector<std::string> args;
        std::vector<std::string> outputs; // the options that name a file each, in order
        const char *err;                  // the whole of standard error
    };
    const Case cases[] = {
        {{"--range", "0x1000-0x2000"},
         {"--out", "--fault-map"},
         "faults: the golden run executes no instruction in the range"},
        {{"--replay", "99999999"},
         {"--trace", "--timeline"},
         "faults: --replay: 99999999 is no run of this campaign (its runs are 0 to 95266)"},
        {{"--replay", "1", "--range", "0x1000-0x2000"},
         {"--trace", "--timeline", "--exec-trace"},
         "faults: the golden run executes no instruction in the range"},
    };
    for (const Case &c : cases) {
        test::TempDir dir;
        std::vector<std::string> args = {"faults"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        std::map<std::string, std::string> before; // path -> contents
        for (size_t i = 0; i < c.outputs.size(); ++i) {
            const std::string path = dir.path() + "/output" + std::to_string(i);
            // The first file is not there beforehand.
            if (i != 0) {
                before[path] = "earlier output " + c.outputs[i] + "\n";
                std::ofstream(path) << before[path];
            }
            args.push_back(c.outputs[i]);
            args.push_back(path);
        }
        args.push_back(image);
        const simtest::Command run = simtest::runBootsim(args);
        EXPECT_EQ(run.status, 2) << c.err;
        EXPECT_EQ(run.err, "bootsim: " + std::string(c.err) + "\n");
        EXPECT_EQ(run.out, "");
        std::map<std::string, std::string> after;
        for (size_t i = 0; i < c.outputs.size(); ++i) {
            const std::string path = dir.path() + "/output" + std::to_string(i);
            if (std::ifstream(path))
                after[path] = test::readFile(path);
        }
        EXPECT_EQ(after, before) << c.err;
    }
}

// ---- the command-line test program (tests/sim/programs/campaign.S): ten sites, the guest's
// command line's length in ACR 0x1D8, a line table with one file outside the source tree.

std::string campaignProgram() {
    return simtest::programPath("campaign");
}

// The help of --models names every model's forms, and --permanent the models it keeps, as the
// models line of a permanent campaign's summary does.
TEST(FaultsCli, TheHelpAndTheSummaryNameTheModelsFromTheirRows) {
    const simtest::Command help = simtest::runBootsim({"faults", "--help"});
    EXPECT_EQ(help.status, 0) << help.err;
    const std::string models = summaryLine(help.out, "  --models LIST ");
    EXPECT_EQ(models,
              "  --models LIST               fault models, by commas: skip (an instruction does "
              "nothing), skip:N (N in a row), flip (one bit of the fetched instruction word), "
              "read (a register read returns 0, all ones or one bit flipped), reg (r0-r12, sp or "
              "lr set to 0 or all ones after the instruction); default skip,flip,read");
    for (const sim::faults::ModelTraits *t : sim::faults::allModels()) {
        const std::string name = t->name;
        EXPECT_TRUE(simtest::contains(models, name + " (" + t->help + ")")) << name;
        if (t->maxCount != 0) {
            EXPECT_TRUE(simtest::contains(models, name + ":N (" + t->countHelp + ")")) << name;
        }
    }
    EXPECT_EQ(summaryLine(help.out, "  --permanent "),
              "  --permanent                 skip and flip at every execution of the address "
              "from the first, as if held in a cache line");

    const simtest::Command c =
        simtest::runBootsim({"faults", "--range", RANGE, "--models", "skip:2,read", "--permanent",
                             simtest::bootImagePath()});
    EXPECT_NE(c.status, 2) << c.err;
    EXPECT_EQ(summaryLine(c.out, "models "),
              "models         skip:2, read (skip and flip permanent)");
}

// The names of the options a help lists under a heading, in order.
std::vector<std::string> optionsUnder(const std::string &help, const std::string &heading) {
    std::vector<std::string> names;
    bool in = false;
    for (const std::string &l : test::splitLines(help)) {
        if (l.empty() || l[0] != ' ')
            in = l == heading + ":";
        else if (in && l.rfind("  --", 0) == 0)
            names.push_back(l.substr(2, l.find(' ', 2) - 2));
    }
    return names;
}

// The campaign's help lists the program's options a campaign takes and, apart, those only a
// replay takes; each is checked as the help says: a campaign takes the first, and refuses the
// second, which a replay takes.
TEST(FaultsCli, TheHelpListsTheOptionsACampaignOrAReplayTakes) {
    const simtest::Command help = simtest::runBootsim({"faults", "--help"});
    ASSERT_EQ(help.status, 0) << help.err;
    test::TempDir dir;
    const std::string file = dir.path() + "/output";
    struct Case {
        const char *option;
        std::vector<std::string> args; // the option with its value, and what it needs
    };
    const Case everyRun[] = {
        {"--version", {"--version"}},
        {"--chip-id", {"--chip-id", "0x10"}},
        {"--preset", {"--preset", "plls-started"}},
        {"--set", {"--set", "0x0D800060=0"}},
        {"--timer-start", {"--timer-start", "5"}},
        {"--timer-stuck", {"--timer-stuck"}},
        {"--max-cycles", {"--max-cycles", "100000000"}},
        {"--sp", {"--sp", "0x00103800"}},
        {"--cmdline", {"--cmdline", "abc"}},
        {"--no-idle-skip", {"--no-idle-skip"}},
    };
    // --gdb is not run as a replay here: the core would wait for a debugger.
    const Case replayOnly[] = {
        {"--trace", {"--trace", file}},
        {"--timeline", {"--timeline", file}},
        {"--profile", {"--profile", file}},
        {"--vcd", {"--vcd", file}},
        {"--coverage", {"--coverage", file}},
        {"--exec-trace", {"--exec-trace", file}},
        {"--trace-format", {"--trace-format", "jsonl", "--trace", file}},
        {"--normalized", {"--normalized", "--trace", file}},
        {"--trace-detail", {"--trace-detail", "--trace", file}},
        {"--profile-summary", {"--profile-summary"}},
        {"--vcd-signal", {"--vcd-signal", "a=0x0D800060", "--vcd", file}},
        {"--exec-trace-limit", {"--exec-trace-limit", "5", "--exec-trace", file}},
        {"--gdb", {}},
    };
    std::vector<std::string> wantEveryRun, wantReplay;
    for (const Case &c : everyRun)
        wantEveryRun.push_back(c.option);
    for (const Case &c : replayOnly)
        wantReplay.push_back(c.option);
    EXPECT_EQ(optionsUnder(help.out, "Options of every run"), wantEveryRun) << help.out;
    EXPECT_EQ(optionsUnder(help.out, "Options of a replay (with --replay)"), wantReplay)
        << help.out;

    auto run = [&](std::vector<std::string> args, const std::vector<std::string> &more) {
        args.insert(args.end(), more.begin(), more.end());
        args.push_back(campaignProgram());
        return simtest::runBootsim(args);
    };
    for (const Case &c : everyRun) {
        const simtest::Command r = run({"faults", "--models", "skip"}, c.args);
        EXPECT_NE(r.status, 2) << c.option << ": " << r.err;
    }
    for (const Case &c : replayOnly) {
        const std::vector<std::string> args =
            c.args.empty() ? std::vector<std::string>{c.option, "1234"} : c.args;
        const simtest::Command campaign = run({"faults", "--models", "skip"}, args);
        EXPECT_EQ(campaign.status, 2) << c.option;
        EXPECT_TRUE(simtest::contains(campaign.err, "give --replay ID as well")) << campaign.err;
        if (c.args.empty())
            continue;
        const simtest::Command replay = run({"faults", "--models", "skip", "--replay", "0"}, args);
        EXPECT_EQ(replay.status, 0) << c.option << ": " << replay.err;
    }
}

// Its record of the skipped semihosting call.
json svcSkip(const std::string &records) {
    for (const json &r : parse(records))
        if (r["model"] == "skip" && r["instruction"] == "svc #0x123456")
            return r;
    return json();
}

TEST(FaultsCli, AnEmptyCmdlineIsTheGuestsCommandLine) {
    const std::string image = campaignProgram();
    char length[16];
    std::snprintf(length, sizeof length, "0x%08zX", image.size());
    struct Case {
        std::vector<std::string> options;
        std::string golden; // the length the golden run writes to ACR 0x1D8
    };
    const Case cases[] = {
        {{"--cmdline", ""}, "0x00000000"},
        {{}, length}, // the image's path by default
        {{"--cmdline", "abc"}, "0x00000003"},
    };
    for (const Case &c : cases) {
        std::vector<std::string> options = {"--models", "skip"};
        options.insert(options.end(), c.options.begin(), c.options.end());
        const Campaign run = faults(options, image);
        ASSERT_NE(run.run.status, 2) << run.run.err;
        const json record = svcSkip(run.records);
        ASSERT_FALSE(record.is_null()) << run.records;
        // Without the call the length stays the buffer's size.
        EXPECT_EQ(record["registers"], json::parse(R"([{"register":"ACR 0x1D8 USB PLL",
            "address":"0x0D8001D8","golden":")" + c.golden +
                                                   R"(","faulted":"0x00001000"}])"))
            << c.golden;

        // A replay of that run takes the same command line.
        std::vector<std::string> replay = {"faults", "--replay",
                                           std::to_string(record["id"].get<uint64_t>())};
        replay.insert(replay.end(), options.begin(), options.end());
        replay.push_back(image);
        const simtest::Command r = simtest::runBootsim(replay);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(summaryLine(r.out, "record "),
                  "record         " + test::splitLines(run.records)[record["id"].get<size_t>()])
            << c.golden;
    }
}

TEST(FaultsCli, AReplayIdIsOneOfTheCampaignsRuns) {
    const std::string image = campaignProgram();
    const Campaign c = faults({"--models", "skip"}, image);
    const std::vector<std::string> records = test::splitLines(c.records);
    ASSERT_FALSE(records.empty()) << c.run.err;
    const std::string runs = std::to_string(records.size());
    const std::string last = std::to_string(records.size() - 1);
    struct Case {
        std::string id;
        int status;
        std::string err;    // the whole of standard error
        std::string record; // the record line, when the replay runs
    };
    const std::string refused = " is no run of this campaign (its runs are 0 to " + last + ")\n";
    const Case cases[] = {
        {"0", 0, "", records.front()},
        {last, 1, "", records.back()}, // the skipped jump to the hand-off crashes
        {runs, 2, "bootsim: faults: --replay: " + runs + refused, ""},
        {"100000", 2, "bootsim: faults: --replay: 100000" + refused, ""},
    };
    for (const Case &k : cases) {
        const simtest::Command r =
            simtest::runBootsim({"faults", "--models", "skip", "--replay", k.id, image});
        EXPECT_EQ(r.status, k.status) << k.id << ": " << r.err;
        if (k.record.empty()) {
            EXPECT_EQ(r.err, k.err);
            EXPECT_EQ(r.out, "");
        } else {
            EXPECT_EQ(summaryLine(r.out, "record "), "record         " + k.record) << k.id;
        }
    }
}

TEST(FaultsCli, TheLimitsOfTheOptionsAreTakenAtTheirEdges) {
    const std::string image = campaignProgram();
    struct Case {
        std::vector<std::string> options;
        const char *label;
        const char *line; // the summary's line that shows the option was taken
    };
    const Case cases[] = {
        {{"--models", "skip:64"}, "models", "models         skip:64"},
        {{"--models", "skip", "--jobs", "1024"}, "runs", "runs           10 of 10"},
        {{"--models", "skip", "--shard", "3/3"},
         "runs",
         "runs           4 of 10, shard 3/3 (ids 6 to 9)"},
        // More shards than runs: a shard with none claims no id.
        {{"--models", "skip", "--shard", "1/50"},
         "runs",
         "runs           0 of 10, shard 1/50 (no runs)"},
        {{"--models", "skip", "--shard", "5/50"},
         "runs",
         "runs           1 of 10, shard 5/50 (ids 0 to 0)"},
        {{"--models", "skip", "--shard", "6/50"},
         "runs",
         "runs           0 of 10, shard 6/50 (no runs)"},
        {{"--models", "skip", "--shard", "50/50"},
         "runs",
         "runs           1 of 10, shard 50/50 (ids 9 to 9)"},
    };
    for (const Case &c : cases) {
        const Campaign run = faults(c.options, image);
        EXPECT_NE(run.run.status, 2) << c.line << ": " << run.run.err;
        EXPECT_EQ(summaryLine(run.run.out, c.label), c.line);
    }
}

TEST(FaultsCli, TheFaultMapLeavesOutAndNamesTheOneFileOutsideTheTree) {
    test::TempDir dir;
    const std::string map = dir.path() + "/map.info";
    const Campaign c =
        faults({"--models", "skip", "--fault-map", map, "--fault-map-class", "corrupt"},
               campaignProgram());
    EXPECT_EQ(c.run.status, 1) << "a hijack: " << c.run.err;
    EXPECT_EQ(c.run.err, "bootsim: faults: warning: the fault map leaves out 1 source file(s) "
                         "outside the source tree, the first \"/opt/elsewhere/outside.c\"\n");
    // Skipping the load of sp is masked, skipping the call's number makes it fail.
    EXPECT_EQ(test::readFile(map), "TN:faults_corrupt\n"
                                   "SF:tests/sim/programs/campaign.S\n"
                                   "DA:13,0\n"
                                   "DA:15,1\n"
                                   "LF:2\n"
                                   "LH:1\n"
                                   "end_of_record\n");
}

TEST(FaultsCli, RunsWhoseRecordsWereNotWrittenAreNotCountedNorTakenForAnInterruption) {
    const simtest::Command c = simtest::runBootsim(
        {"faults", "--models", "skip", "--out", "/dev/full", campaignProgram()});
    EXPECT_EQ(c.status, 1);
    EXPECT_EQ(c.err, "bootsim: writing the records to /dev/full failed: No space left on device\n");
    EXPECT_EQ(summaryLine(c.out, "runs"), "runs           0 of 10");
    EXPECT_EQ(summaryLine(c.out, "ended early"),
              "ended early    0 (0.0%) by the golden run's state at a checkpoint");
    EXPECT_EQ(summaryLine(c.out, "skip"), "skip                0          0          0          0 "
                                          "         0          0          0          0          0");
}

TEST(FaultsCli, AnInterruptedCampaignWritesTheRunsThatFinishedInOrder) {
    simtest::BootsimProcess p({"faults", "--out", "-", "--jobs", "2", simtest::bootImagePath()},
                              false);
    ASSERT_TRUE(p.waitFor(simtest::BootsimProcess::Stream::Out, "\n{\"id\":"));
    p.signal(SIGINT);
    const simtest::Command c = p.finish();
    EXPECT_EQ(c.status, 130) << c.err;
    EXPECT_TRUE(simtest::contains(c.err, "interrupted")) << c.err;
    const auto [header, body] = splitHeader(c.out);
    EXPECT_FALSE(header.empty()) << c.out;
    const std::vector<json> records = parse(body);
    ASSERT_FALSE(records.empty());
    for (size_t i = 0; i < records.size(); ++i)
        ASSERT_EQ(records[i]["id"], i);
}

} // namespace

// ---- a campaign's identity: the header of its records, and the replay that takes its options
// from them.

std::string sha256sum(const std::string &path) {
    const test::ProgramRun r = test::runProgram({"sha256sum", path});
    EXPECT_EQ(r.status, 0) << r.err;
    return r.out.substr(0, 64);
}

TEST(FaultsCli, TheHeaderNamesTheImageTheSetUpTheCampaignAndTheBootsim) {
    const std::string image = campaignProgram();
    const Campaign c = faults({"--models",
                               "skip,flip",
                               "--preset",
                               "strap-162",
                               "--set",
                               "0xD800190=2",
                               "--timer-start",
                               "5",
                               "--timer-stuck",
                               "--max-cycles",
                               "5000000",
                               "--sp",
                               "0x00103800",
                               "--cmdline",
                               "a\"b",
                               "--range",
                               "0xFFF00000-0xFFF00100",
                               "--all-passes",
                               "--shard",
                               "2/2"},
                              image);
    ASSERT_NE(c.run.status, 2) << c.run.err;
    EXPECT_EQ(c.header,
              "{\"header\":\"bootsim faults\",\"format\":1,\"image\":\"" + sha256sum(image) +
                  "\",\"chip\":{\"chip-id\":null,\"presets\":[\"strap-162\"],\"set\":["
                  "\"0x0D800190=0x00000002\"],\"timer-start\":5,\"timer-stuck\":true},\"run\":{"
                  "\"max-cycles\":5000000,\"sp\":\"0x00103800\",\"semihost-quota\":67108864,"
                  "\"cmdline\":\"a\\\"b\"},\"models\":\"skip,flip\",\"permanent\":false,"
                  "\"range\":\"0xFFF00000-0xFFF00100\",\"passes\":\"all\",\"runs\":330,"
                  "\"shard\":\"2/2\",\"bootsim\":\"" BOOTSIM_VERSION_TEXT "\"}\n");
    EXPECT_EQ(parse(c.records).front()["id"], 165) << "the records follow it";

    // The defaults, and the chip identity.
    const Campaign d = faults({"--models", "skip", "--chip-id", "0", "--permanent"}, image);
    ASSERT_NE(d.run.status, 2) << d.run.err;
    EXPECT_EQ(
        d.header,
        "{\"header\":\"bootsim faults\",\"format\":1,\"image\":\"" + sha256sum(image) +
            "\",\"chip\":{\"chip-id\":\"0x00000000\",\"presets\":[],\"set\":[],"
            "\"timer-start\":0,\"timer-stuck\":false},\"run\":{\"max-cycles\":100000000,"
            "\"sp\":null,\"semihost-quota\":67108864,\"cmdline\":\"" +
            image +
            "\"},\"models\":\"skip\",\"permanent\":true,\"range\":\"\",\"passes\":\"first, "
            "second and last\",\"runs\":10,\"shard\":\"1/1\",\"bootsim\":\"" BOOTSIM_VERSION_TEXT
            "\"}\n");
}

// A replay --from takes the campaign's range, models and chip from the header: the same record
// as the campaign's, whatever the command line leaves out.
TEST(FaultsCli, AReplayFromTheRecordsIsTheCampaignsRun) {
    const std::string image = simtest::bootImagePath();
    test::TempDir dir;
    const std::string records = dir.path() + "/records.jsonl";
    const simtest::Command campaign = simtest::runBootsim(
        {"faults", "--range", RANGE, "--timer-start", "7", "--out", records, image});
    ASSERT_EQ(campaign.status, 1) << campaign.err;
    const std::vector<std::string> lines = test::splitLines(test::readFile(records));
    const json security = securityRecord(splitHeader(test::readFile(records)).second);
    ASSERT_FALSE(security.is_null());
    struct Case {
        std::string id;
        std::vector<std::string> more; // options after --from FILE
        int status;
        std::string outcome; // the summary's fault run line after the id
    };
    const std::string securityId = std::to_string(security["id"].get<uint64_t>());
    const Case cases[] = {
        {securityId, {}, 1, "security (in --fail-on: exit status 1)"},
        {securityId, {"--fail-on", "hijack"}, 0, "security"},
        {securityId, {"--fail-on", "security"}, 1, "security (in --fail-on: exit status 1)"},
        {"0", {}, 1, "security (in --fail-on: exit status 1)"},
        // The last run, without the range: the id of the campaign's, not of the whole boot's.
        {std::to_string(lines.size() - 2), {}, 0, "corrupt"},
        {std::to_string(lines.size() - 2),
         {"--fail-on", "corrupt"},
         1,
         "corrupt (in --fail-on: exit status 1)"},
    };
    for (const Case &k : cases) {
        std::vector<std::string> args = {"faults", "--replay", k.id, "--from", records};
        args.insert(args.end(), k.more.begin(), k.more.end());
        args.push_back(image);
        const simtest::Command r = simtest::runBootsim(args);
        EXPECT_EQ(r.status, k.status) << k.id << ": " << r.err;
        EXPECT_EQ(summaryLine(r.out, "fault run "), "fault run      " + k.id + ": " + k.outcome);
        EXPECT_EQ(summaryLine(r.out, "record "), "record         " + lines[std::stoul(k.id) + 1])
            << k.id;
    }
}

TEST(FaultsCli, AReplayFromRecordsOfAnotherImageOrWithItsOwnOptionsIsRefused) {
    const std::string image = campaignProgram();
    test::TempDir dir;
    const std::string records = dir.path() + "/records.jsonl";
    ASSERT_NE(simtest::runBootsim({"faults", "--models", "skip", "--out", records, image}).status,
              2);
    const std::string noHeader = dir.path() + "/old.jsonl";
    ASSERT_TRUE(test::writeFile(noHeader, splitHeader(test::readFile(records)).second));
    const std::string other = dir.path() + "/other.elf";
    ASSERT_TRUE(test::writeFile(other, test::readFile(image) + "x"));
    struct Case {
        std::vector<std::string> args; // before the image
        std::string image;
        std::string err; // the whole of standard error
    };
    const std::string taken = ": --from takes the campaign's options from its records\n";
    const Case cases[] = {
        {{"--replay", "1", "--from", records},
         other,
         "bootsim: faults: --from: the campaign of " + records + " ran on an image of SHA-256 " +
             sha256sum(image) + "; " + other + " has SHA-256 " + sha256sum(other) + "\n"},
        {{"--replay", "1", "--from", noHeader},
         image,
         "bootsim: faults: --from: " + noHeader +
             ": its first line is no campaign header (a file of bootsim faults --out has one)\n"},
        {{"--replay", "1", "--from", dir.path() + "/none.jsonl"},
         image,
         "bootsim: faults: --from: " + dir.path() + "/none.jsonl cannot be read or is empty\n"},
        {{"--from", records},
         image,
         "bootsim: faults: --from applies to --replay: give --replay ID as well\n"},
        {{"--replay", "1", "--from", records, "--models", "skip"},
         image,
         "bootsim: faults: --models" + taken},
        {{"--replay", "1", "--from", records, "--range", "_start"},
         image,
         "bootsim: faults: --range" + taken},
        {{"--replay", "1", "--from", records, "--all-passes"},
         image,
         "bootsim: faults: --all-passes" + taken},
        {{"--replay", "1", "--from", records, "--permanent"},
         image,
         "bootsim: faults: --permanent" + taken},
        {{"--replay", "1", "--from", records, "--preset", "strap-162"},
         image,
         "bootsim: faults: --preset" + taken},
        {{"--replay", "1", "--from", records, "--cmdline", ""},
         image,
         "bootsim: faults: --cmdline" + taken},
        {{"--replay", "1", "--from", records, "--max-cycles", "10"},
         image,
         "bootsim: faults: --max-cycles" + taken},
    };
    for (const Case &c : cases) {
        std::vector<std::string> args = {"faults"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        args.push_back(c.image);
        const simtest::Command r = simtest::runBootsim(args);
        EXPECT_EQ(r.status, 2) << c.err;
        EXPECT_EQ(r.err, c.err);
        EXPECT_EQ(r.out, "");
    }
}

// On a terminal the campaign tells its runs and how long they will take before the first
// faulted run; the records are those of a campaign without it.
TEST(FaultsCli, OnATerminalTheRunsAndTheirTimeAreToldBeforeTheFirstFaultedRun) {
    const std::string image = simtest::bootImagePath();
    const std::vector<std::string> args = {"faults", "--range", RANGE, "--jobs",
                                           "2",      "--out",   "-",   image};
    simtest::BootsimProcess p(args, true);
    const simtest::Command c = p.finish();
    EXPECT_EQ(c.status, 1) << c.err;
    const std::regex estimate("bootsim: faults: 135 runs on 2 workers, about [^\r\n]+ \\(the "
                              "golden run [0-9]+\\.[0-9]{2} s, a faulted run [0-9]+\\.[0-9] ms "
                              "on average of 16 timed\\)\r\n");
    EXPECT_TRUE(std::regex_search(c.err, estimate)) << c.err;
    const simtest::Command plain = simtest::runBootsim(args);
    EXPECT_EQ(c.out, plain.out) << "the same records";
    // Where standard error is no terminal, nothing comes before the summary.
    EXPECT_EQ(plain.err.rfind("--- bootsim faults ---\n", 0), 0u) << plain.err;
}

// ---- resuming an interrupted campaign: the file it ends with is the uninterrupted one's.

// The options of the campaign the resume cases interrupt and go on with.
const std::vector<std::string> RESUMED = {"--range", RANGE};

// The summary but its runs and ended early lines, which tell what was resumed.
std::string withoutRunsLines(const std::string &summary) {
    std::string out;
    for (const std::string &l : test::splitLines(summary))
        if (l.rfind("runs ", 0) != 0 && l.rfind("ended early ", 0) != 0)
            out += l + "\n";
    return out;
}

TEST(FaultsCli, AResumedCampaignWritesWhatAnUninterruptedOneWrites) {
    const std::string image = simtest::bootImagePath();
    test::TempDir dir;
    const std::string fullPath = dir.path() + "/full.jsonl";
    std::vector<std::string> args = {"faults"};
    args.insert(args.end(), RESUMED.begin(), RESUMED.end());
    const simtest::Command full = simtest::runBootsim([&] {
        std::vector<std::string> a = args;
        a.insert(a.end(), {"--out", fullPath, image});
        return a;
    }());
    ASSERT_EQ(full.status, 1) << full.err;
    const std::string whole = test::readFile(fullPath);
    const std::vector<std::string> lines = test::splitLines(whole);
    ASSERT_EQ(lines.size(), 136u) << "the header and 135 records";
    // The bytes of the first n lines.
    auto upTo = [&](size_t n) {
        size_t at = 0;
        for (size_t i = 0; i < n; ++i)
            at = whole.find('\n', at) + 1;
        return at;
    };
    struct Case {
        const char *what;
        size_t keep;      // bytes of the file left
        uint64_t resumed; // records it holds whole
    };
    const Case cases[] = {
        {"the header alone", upTo(1), 0},
        {"a partial first record", upTo(1) + 30, 0},
        {"40 records", upTo(41), 40},
        {"40 records and part of the next", upTo(41) + 100, 40},
        {"all but the last's newline", whole.size() - 1, 134},
        {"every record", whole.size(), 135},
    };
    for (const Case &c : cases) {
        const std::string path = dir.path() + "/resumed.jsonl";
        ASSERT_TRUE(test::writeFile(path, whole.substr(0, c.keep)));
        std::vector<std::string> a = args;
        a.insert(a.end(), {"--resume", path, image});
        const simtest::Command r = simtest::runBootsim(a);
        EXPECT_EQ(r.status, full.status) << c.what << ": " << r.err;
        EXPECT_EQ(r.err, "") << c.what;
        EXPECT_EQ(test::readFile(path), whole) << c.what;
        EXPECT_EQ(withoutRunsLines(r.out), withoutRunsLines(full.out)) << c.what;
        EXPECT_EQ(summaryLine(r.out, "runs "), c.resumed ? "runs           135 of 135, " +
                                                               std::to_string(c.resumed) +
                                                               " of them from the records resumed"
                                                         : "runs           135 of 135")
            << c.what;
    }
}

TEST(FaultsCli, ACampaignInterruptedBySigintGoesOnWhereItStopped) {
    const std::string image = simtest::bootImagePath();
    test::TempDir dir;
    const std::vector<std::string> options = {"--range", "udelay", "--shard", "1/8", "--jobs", "2"};
    auto campaign = [&](const std::string &records, const char *how) {
        std::vector<std::string> a = {"faults"};
        a.insert(a.end(), options.begin(), options.end());
        a.insert(a.end(), {how, records, image});
        return a;
    };
    const std::string interrupted = dir.path() + "/interrupted.jsonl";
    simtest::BootsimProcess p(campaign(interrupted, "--out"), false);
    // Interrupted once some records are out.
    for (int i = 0; i < 6000 && test::splitLines(test::readFile(interrupted)).size() < 3; ++i)
        usleep(10000);
    p.signal(SIGINT);
    const simtest::Command stopped = p.finish();
    ASSERT_EQ(stopped.status, 130) << stopped.err;
    EXPECT_TRUE(simtest::contains(stopped.out, ", interrupted\n")) << stopped.out;

    const simtest::Command resumed = simtest::runBootsim(campaign(interrupted, "--resume"));
    const std::string uninterrupted = dir.path() + "/whole.jsonl";
    const simtest::Command whole = simtest::runBootsim(campaign(uninterrupted, "--out"));
    EXPECT_EQ(resumed.status, whole.status) << resumed.err;
    EXPECT_EQ(test::readFile(interrupted), test::readFile(uninterrupted));
    EXPECT_EQ(withoutRunsLines(resumed.out), withoutRunsLines(whole.out));
}

TEST(FaultsCli, AResumeOfAnotherCampaignsRecordsIsRefused) {
    const std::string image = campaignProgram();
    test::TempDir dir;
    const std::string records = dir.path() + "/records.jsonl";
    ASSERT_NE(simtest::runBootsim({"faults", "--models", "skip", "--out", records, image}).status,
              2);
    const std::string whole = test::readFile(records);
    const std::string header = splitHeader(whole).first;
    std::vector<std::string> lines = test::splitLines(whole);
    auto file = [&](const std::string &name, const std::string &text) {
        const std::string path = dir.path() + "/" + name;
        EXPECT_TRUE(test::writeFile(path, text));
        return path;
    };
    // The third record in place of the second.
    const std::string skipped = file("skipped.jsonl", header + lines[1] + "\n" + lines[3] + "\n");
    const std::string noHeader = file("old.jsonl", splitHeader(whole).second);
    const std::string bad = file("bad.jsonl", header + lines[1] + "\n" + "not json\n");
    const std::string kept = file("kept.jsonl", header + lines[1] + "\n");
    struct Case {
        std::vector<std::string> args; // before the image
        std::string err;               // the whole of standard error
    };
    const std::string another = " holds the records of another campaign (its ";
    const std::string giveThem = " differ): give the options it was run with\n";
    const Case cases[] = {
        {{"--models", "flip", "--resume", kept},
         "bootsim: faults: --resume: " + kept + another + "models, runs" + giveThem},
        {{"--models", "skip", "--shard", "1/2", "--resume", kept},
         "bootsim: faults: --resume: " + kept + another + "shard" + giveThem},
        {{"--models", "skip", "--cmdline", "x", "--resume", kept},
         "bootsim: faults: --resume: " + kept + another + "run" + giveThem},
        {{"--models", "skip", "--resume", skipped},
         "bootsim: faults: --resume: " + skipped +
             ": record 2 has id 2 where the campaign's is 1\n"},
        {{"--models", "skip", "--resume", noHeader},
         "bootsim: faults: --resume: " + noHeader +
             ": its first line is no campaign header (a file of bootsim faults --out has one)\n"},
        {{"--models", "skip", "--resume", bad},
         "bootsim: faults: --resume: " + bad + ": line 3 is no record of a campaign\n"},
        {{"--models", "skip", "--resume", kept, "--out", records},
         "bootsim: faults: --resume FILE writes on to FILE: leave out --out\n"},
        {{"--models", "skip", "--resume", kept, "--replay", "1"},
         "bootsim: faults: --resume applies to a campaign, not to --replay\n"},
    };
    for (const Case &c : cases) {
        std::vector<std::string> args = {"faults"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        args.push_back(image);
        const simtest::Command r = simtest::runBootsim(args);
        EXPECT_EQ(r.status, 2) << c.err;
        EXPECT_EQ(r.err, c.err);
        EXPECT_EQ(r.out, "");
    }
    EXPECT_EQ(test::readFile(kept), header + lines[1] + "\n") << "left as it was";
}
