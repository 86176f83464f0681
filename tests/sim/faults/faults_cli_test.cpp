// bootsim faults as users run it: the same records for any number of workers, with and without
// idle-pass counting, and in shards; a replay that gives its record's outcome and trace; the
// fault map against the records; exit statuses; bad input; an interrupted campaign.

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <csignal>
#include <map>
#include <string>
#include <vector>

#include "sim_support.h"

namespace {

using nlohmann::json;

// The boot image's campaign over one function: a few hundred runs.
const char *const RANGE = "initSecuritySettings";

// What one finished bootsim faults process left behind. The summary and the messages are in run;
// records is the text of the --out file, kept unparsed so that two campaigns can be compared byte
// for byte.
struct Campaign {
    simtest::Command run;
    std::string records;
};

// Runs a campaign to its end and collects its result. Sending the records to a file keeps them out
// of run.out. The status is not checked here: a caller must tell 2, refused input, from 0 and 1,
// which a completed campaign may return.
Campaign faults(const std::vector<std::string> &options, const std::string &image) {
    test::TempDir dir;
    const std::string out = dir.path() + "/records.jsonl";
    std::vector<std::string> args = {"faults", "--out", out};
    args.insert(args.end(), options.begin(), options.end());
    args.push_back(image);
    Campaign c{simtest::runBootsim(args), ""};
    c.records = test::readFile(out);
    return c;
}

// One JSON document a line, in file order. json::parse throws on a malformed or cut-off line,
// which fails the calling test.
std::vector<json> parse(const std::string &jsonl) {
    std::vector<json> out;
    for (const std::string &line : test::splitLines(jsonl))
        out.push_back(json::parse(line));
    return out;
}

TEST(FaultsCli, TheRecordsAreTheSameForAnyJobsWithoutIdleCountingAndInShards) {
    const std::string image = simtest::bootImagePath();
    const std::vector<std::string> base = {"--range", "udelay", "--models", "skip"};
    // Takes its list by value, so base can go in front without being changed: {"--jobs", "1"}
    // becomes --range udelay --models skip --jobs 1.
    auto with = [&](std::vector<std::string> more) {
        more.insert(more.begin(), base.begin(), base.end());
        return more;
    };
    const Campaign one = faults(with({"--jobs", "1"}), image);
    ASSERT_NE(one.run.status, 2) << one.run.err;
    // Without this, campaigns that wrote nothing would compare equal below.
    ASSERT_FALSE(one.records.empty());
    const Campaign eight = faults(with({"--jobs", "8"}), image);
    EXPECT_EQ(eight.run.status, one.run.status);
    EXPECT_EQ(eight.records, one.records);
    EXPECT_EQ(eight.run.out, one.run.out) << "the summary too";
    const Campaign emulated = faults(with({"--jobs", "8", "--no-idle-skip"}), image);
    EXPECT_EQ(emulated.records, one.records);

    std::string shards;
    // Joining the shards in order must rebuild the whole file, so each holds a consecutive part of
    // the runs with the ids of the full campaign. Were 1/3 to take runs 0, 3, 6, the joined text
    // would differ.
    for (const char *k : {"1/3", "2/3", "3/3"}) {
        const Campaign shard = faults(with({"--shard", k}), image);
        EXPECT_NE(shard.run.status, 2) << shard.run.err;
        EXPECT_TRUE(simtest::contains(shard.run.out, std::string("shard ") + k));
        // The joined text alone would still match if one shard did all the work and the others
        // none.
        EXPECT_FALSE(shard.records.empty()) << k;
        shards += shard.records;
    }
    EXPECT_EQ(shards, one.records);
}

// The fault that skips the write of ACR 0x060: its record, then its replay.
json securityRecord(const std::string &records) {
    // The first match wins. If there is none the result is a null json, which the caller must test
    // before reading fields.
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
    // The id numbers a run within its campaign, so the replay has to be given the same --range as
    // the campaign that produced it.
    const simtest::Command replay = simtest::runBootsim(
        {"faults", "--range", RANGE, "--replay", id, "--trace", replayTrace, image});
    // A replay's status is a boot's: this one hands off correctly.
    EXPECT_EQ(replay.status, 0) << replay.err;
    EXPECT_TRUE(simtest::contains(replay.out, "fault run      " + id + ": security"));
    // The same record, byte for byte.
    const std::vector<std::string> lines = test::splitLines(c.records);
    // Ids count from 0 in file order, so the id is also the index of the record's line; the bound
    // is checked before it is used as one.
    ASSERT_LT(record["id"].get<size_t>(), lines.size());
    EXPECT_EQ(test::splitLines(replay.out).back(), "record         " + lines[record["id"]]);
    ASSERT_EQ(simtest::runBootsim({"--trace", goldenTrace, image}).status, 0);

    // The golden trace less the write the fault skipped is the replay's trace.
    std::vector<std::string> golden = test::splitLines(test::readFile(goldenTrace));
    const std::vector<std::string> replayed = test::splitLines(test::readFile(replayTrace));
    ASSERT_EQ(golden.size(), replayed.size() + 1);
    size_t skipped = 0;
    // Walks both traces at once; j moves only on a match. With golden A B C and replay A C, A
    // matches, B differs from C and counts as skipped, then C matches. The test of j covers a
    // skipped write that is the last golden line.
    for (size_t i = 0, j = 0; i < golden.size(); ++i) {
        if (j < replayed.size() && golden[i] == replayed[j]) {
            ++j;
            continue;
        }
        EXPECT_TRUE(simtest::contains(golden[i], "W32 0x0D800060 0x00000008")) << golden[i];
        ++skipped;
    }
    // With the sizes one apart, exactly one skipped line means that every replayed line found its
    // partner in order.
    EXPECT_EQ(skipped, 1u);
}

TEST(FaultsCli, TheFaultMapCountsEachLinesRecordsOfItsOutcome) {
    const std::string image = simtest::bootImagePath();
    test::TempDir dir;
    const std::string map = dir.path() + "/map.info";
    for (const char *outcome : {"security", "corrupt"}) {
        const Campaign c =
            faults({"--range", RANGE, "--fault-map", map, "--fault-map-class", outcome}, image);
        ASSERT_NE(c.run.status, 2) << c.run.err;
        std::map<std::string, uint64_t> want, got; // file:line -> faults of that outcome
        for (const json &r : parse(c.records)) {
            const std::string line = r["line"];
            // A record with no source line has no place in the map. For the others the comparison
            // adds 0 or 1, so a line whose faults all ended otherwise still gets an entry of 0,
            // and the map must list it too.
            if (!line.empty())
                want[line] += r["outcome"] == outcome;
        }
        std::string file;
        // The map is in lcov's format: a DA line belongs to the SF line before it. SF:a.cpp
        // followed by DA:12,3 gives got["a.cpp:12"] = 3.
        for (const std::string &l : test::splitLines(test::readFile(map))) {
            if (l.rfind("SF:", 0) == 0)
                file = l.substr(3);
            if (l.rfind("DA:", 0) == 0) {
                const size_t comma = l.find(',');
                got[file + ":" + l.substr(3, comma - 3)] = std::stoull(l.substr(comma + 1));
            }
        }
        EXPECT_EQ(got, want) << outcome;
        uint64_t total = 0;
        for (const auto &w : want)
            total += w.second;
        // Equal maps of nothing but zeros would prove nothing.
        EXPECT_GT(total, 0u) << outcome;
    }
}

TEST(FaultsCli, TheExitStatusSaysWhetherAResultIsInTheFailOnClasses) {
    const std::string weak = simtest::programPath("weakcheck");
    struct Case {
        std::vector<std::string> options;
        int status;
    };
    // Status 1 means that at least one result is in a listed class, 0 that none is. The last row
    // gets 0 because the range leaves only faults in udelay, none of which ends in security.
    const Case cases[] = {
        {{"--models", "skip"}, 1},                            // security
        {{"--models", "skip", "--fail-on", "refused"}, 0},    // none refused
        {{"--models", "skip", "--fail-on", "crash,hang"}, 1}, // bx lr and mov pc
        {{"--models", "skip", "--fail-on", "masked"}, 1},     //
        {{"--models", "skip", "--range", "udelay", "--fail-on", "security"}, 0},
    };
    for (const Case &c : cases) {
        const Campaign run = faults(c.options, weak);
        EXPECT_EQ(run.run.status, c.status) << c.options.back() << ": " << run.run.err;
    }
}

TEST(FaultsCli, AGoldenRunThatDoesNotHandOffStopsTheCampaign) {
    // The hand-off program in Thumb state (chip identity 1).
    const Campaign c = faults({"--chip-id", "1"}, simtest::programPath("handoff"));
    // Status 1, not 2: the options were valid, but the run without a fault failed, so there is
    // nothing to compare faults with.
    EXPECT_EQ(c.run.status, 1);
    EXPECT_TRUE(simtest::contains(c.run.err, "the golden run does not hand off correctly"))
        << c.run.err;
    EXPECT_TRUE(simtest::contains(c.run.err, "Thumb")) << c.run.err;
    EXPECT_TRUE(c.records.empty());
}

TEST(FaultsCli, ARecordThatCannotBeWrittenFailsTheCampaign) {
    // /dev/full opens normally and fails each write with ENOSPC, so the error comes from writing
    // and not from opening. The command is built here because faults() would add an --out of its
    // own.
    const simtest::Command c = simtest::runBootsim(
        {"faults", "--range", RANGE, "--out", "/dev/full", simtest::bootImagePath()});
    EXPECT_EQ(c.status, 1);
    EXPECT_TRUE(simtest::contains(c.err, "/dev/full")) << c.err;
    EXPECT_TRUE(simtest::contains(c.err, "No space left on device")) << c.err;
}

TEST(FaultsCli, BadInputIsRefusedNamingTheValue) {
    const std::string image = simtest::bootImagePath();
    struct Case {
        std::vector<std::string> args;
        const char *message;
    };
    // Each row is wrong in one way. For shards, 0/3 and 4/3 lie just outside K = 1 to N at either
    // end.
    const Case cases[] = {
        {{"--models", "skip,glitch"}, "\"glitch\" is not a fault model"},
        {{"--models", "skip:0"}, "\"skip:0\": skip:N takes N from 1"},
        {{"--models", "flip,flip"}, "flip is in the list already"},
        {{"--range", "noSuchFunction"}, "\"noSuchFunction\" is no function"},
        {{"--range", "0xFFF00200-0xFFF00100"}, "\"0xFFF00200-0xFFF00100\" is neither"},
        {{"--shard", "0/3"}, "\"0/3\" is not K/N"},
        {{"--shard", "4/3"}, "\"4/3\" is not K/N"},
        {{"--shard", "2"}, "\"2\" is not K/N"},
        {{"--replay", "lots"}, "--replay: \"lots\""},
        {{"--range", RANGE, "--replay", "100000"}, "100000 is no run of this campaign"},
        {{"--jobs", "0"}, "--jobs: \"0\""},
        {{"--fail-on", "secure"}, "\"secure\" is not an outcome"},
        {{"--fault-map-class", "bad"}, "\"bad\" is not an outcome"},
        {{"--trace", "t.txt"}, "--trace applies to one run"},
        {{"--replay", "1", "--out", "r.jsonl"}, "--out applies to a campaign"},
        {{"--semihost-root", "."}, "--semihost-root"},
    };
    for (const Case &c : cases) {
        // Not built with faults(), whose --out would itself be refused beside --replay.
        std::vector<std::string> args = {"faults"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        args.push_back(image);
        const simtest::Command run = simtest::runBootsim(args);
        EXPECT_EQ(run.status, 2) << c.message << ": " << run.err;
        EXPECT_TRUE(simtest::contains(run.err, c.message)) << run.err;
        // The refusal comes before anything is printed on standard output.
        EXPECT_TRUE(run.out.empty()) << run.out;
    }
}

TEST(FaultsCli, AnInterruptedCampaignWritesTheRunsThatFinishedInOrder) {
    simtest::BootsimProcess p({"faults", "--out", "-", "--jobs", "2", simtest::bootImagePath()},
                              false);
    // The newline before the brace means a whole line is already out when the signal is sent, so
    // the list below cannot be empty merely because the interrupt came early.
    ASSERT_TRUE(p.waitFor(simtest::BootsimProcess::Stream::Out, "\n{\"id\":"));
    p.signal(SIGINT);
    const simtest::Command c = p.finish();
    // 128 plus SIGINT's number, 2.
    EXPECT_EQ(c.status, 130) << c.err;
    EXPECT_TRUE(simtest::contains(c.err, "interrupted")) << c.err;
    // Parsing the whole output also shows that the interrupt left no half-written record and that
    // only records went to standard output.
    const std::vector<json> records = parse(c.out);
    ASSERT_FALSE(records.empty());
    // Ids must run 0, 1, 2 without a gap, though two workers may finish out of order: if run 5
    // ends and run 4 does not, 5 must not appear.
    for (size_t i = 0; i < records.size(); ++i)
        ASSERT_EQ(records[i]["id"], i);
}

} // namespace
