// Pairs of faults (bootsim faults --order 2) on the checked-store program, whose outcomes are
// written out here by hand: no single skip hands off without the security setting, and exactly
// the pairs that skip the store and then the check's compare or branch do. The pairs pruned, the
// records against every pair run from reset, the numbering with a window, workers and shards,
// resume and replay, and bad input.

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <csignal>
#include <fstream>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include <unistd.h>

#include "faults/faults_cli_support.h"
#include "faults/models.h"
#include "sim_support.h"
#include "text.h"

namespace {

using nlohmann::json;
using namespace faultscli;

std::string checkedStore() {
    return simtest::programPath("checkedstore");
}

// The program's sites: 40 times mov r6, #1 from 0xFFF00000, then these.
constexpr uint32_t BLOCK_END = 0xFFF000A0;
constexpr unsigned BLOCK_SITES = 40;
constexpr uint32_t STORE = 0xFFF000B8, COMPARE = 0xFFF000D0, BRANCH = 0xFFF000D4;

struct Skip {
    uint32_t address;
    const char *outcome;
    const char *why;
};
const Skip CHECKED_STORE_SKIPS[] = {
    {0xFFF000A0, "masked", "mov r1, #0, done twice"},
    {0xFFF000A4, "masked", "mov r1, #0, the second"},
    {0xFFF000A8, "masked", "ldr r2, =ACR 0x060, done twice"},
    {0xFFF000AC, "masked", "ldr r2, the second"},
    {0xFFF000B0, "masked", "mov r3, #8, done twice"},
    {0xFFF000B4, "masked", "mov r3, #8, the second"},
    {STORE, "hang", "the store: the read-back finds 0 and the check fails closed"},
    {0xFFF000BC, "masked", "ldr r4, =ACR 0x060, done twice"},
    {0xFFF000C0, "masked", "ldr r4, the second"},
    {0xFFF000C4, "hang", "the read-back: r1 holds 0, the check fails closed"},
    {0xFFF000C8, "masked", "movs r5, #0, done twice"},
    {0xFFF000CC, "masked", "movs r5, #0, the second"},
    {COMPARE, "masked", "cmp: Z is set by movs, and the setting did take"},
    {BRANCH, "masked", "bne: the setting took, the branch is not taken anyway"},
    {0xFFF000D8, "hijack", "ldr sp: the hand-off with the reset stack pointer"},
    {0xFFF000DC, "hang", "the jump to the next image: runs on into the fail-closed loop"},
};

TEST(Pairs, NoSingleSkipOfTheCheckedStoreGivesSecurity) {
    const Campaign c = faults({"--models", "skip"}, checkedStore());
    ASSERT_EQ(c.run.status, 1) << c.run.err; // the hijack
    const std::vector<json> records = parse(c.records);
    ASSERT_EQ(records.size(), BLOCK_SITES + std::size(CHECKED_STORE_SKIPS));
    for (size_t i = 0; i < records.size(); ++i) {
        const bool block = i < BLOCK_SITES;
        const Skip e = block ? Skip{0xFFF00000 + 4 * static_cast<uint32_t>(i), "masked",
                                    "mov r6, #1, one of 40 alike"}
                             : CHECKED_STORE_SKIPS[i - BLOCK_SITES];
        SCOPED_TRACE(std::to_string(i) + ": " + e.why);
        EXPECT_EQ(records[i]["address"], chip::hex(e.address));
        EXPECT_EQ(records[i]["outcome"], e.outcome) << records[i].dump();
    }
}

// The pairs of sites of a campaign's records that have the outcome.
std::set<std::pair<std::string, std::string>> pairsOf(const std::vector<json> &records,
                                                      const std::string &outcome) {
    std::set<std::pair<std::string, std::string>> out;
    for (const json &r : records)
        if (r["outcome"] == outcome)
            out.emplace(r["first"]["address"], r["second"]["address"]);
    return out;
}

TEST(Pairs, ExactlySkippingTheStoreAndThenTheCheckGivesSecurity) {
    const Campaign c = faults({"--order", "2", "--models", "skip"}, checkedStore());
    ASSERT_EQ(c.run.status, 1) << c.run.err;
    const std::vector<json> records = parse(c.records);
    // 56 sites: each pair of one site and a later one.
    ASSERT_EQ(records.size(), 56u * 55 / 2);
    for (size_t i = 0; i < records.size(); ++i)
        ASSERT_EQ(records[i]["id"], i);
    EXPECT_EQ(pairsOf(records, "security"),
              (std::set<std::pair<std::string, std::string>>{
                  {chip::hex(STORE), chip::hex(COMPARE)}, {chip::hex(STORE), chip::hex(BRANCH)}}));
    // The store is site 46: the pairs of the 46 sites before it come first (55 + 54 + ... + 10),
    // then its own, the compare six sites after it.
    const uint64_t storePairs = 46u * 55 - 46u * 45 / 2;
    ASSERT_EQ(storePairs, 1495u);
    const char *const expected =
        R"j({"id":1500,"model":"skip+skip","function":"_start+0xD0","line":"","site":"",)j"
        R"j("first":{"model":"skip","address":"0xFFF000B8","function":"_start+0xB8",)j"
        R"j("line":"","site":"","execution":1,"executions":1,"cycle":46,)j"
        R"j("instruction":"str r3, [r2]","faulted":"(skipped)"},)j"
        R"j("second":{"model":"skip","address":"0xFFF000D0","function":"_start+0xD0",)j"
        R"j("line":"","site":"","execution":1,"executions":1,"cycle":52,)j"
        R"j("instruction":"cmp r1, #8","faulted":"(skipped)"},"outcome":"security",)j"
        R"j("registers":[{"register":"ACR 0x060 security","address":"0x0D800060",)j"
        R"j("golden":"0x00000008","faulted":"0x00000000"}],"waits":[],"cycles":56,)j"
        R"j("verdict":"hand-off to 0x00100000 from 0xFFF000DC (_start): ARM state, )j"
        R"j(sp 0x00103800, supervisor mode, IRQ and FIQ masked"})j";
    EXPECT_EQ(test::splitLines(c.records)[storePairs + 5], expected);
    // Every pair whose first fault is one of the block's before its checkpoint (the 32nd site)
    // and whose second comes at or after it is the second fault alone: 32 firsts, 24 seconds.
    EXPECT_EQ(summaryLine(c.run.out, "pruned"),
              "pruned         768 (49.9%) stood in for by the second fault alone, the first's run "
              "having met the golden run's whole state before it; 772 pairs run");
    EXPECT_EQ(summaryLine(c.run.out, "pairs"),
              "pairs          a first fault of the models above, then a second of skip at a later "
              "site, up to the hand-off");
}

// "" where the records are the same, or the first line where they differ, both ways: the
// records of a pair campaign are too many to print whole.
std::string firstDifference(const std::string &a, const std::string &b) {
    const std::vector<std::string> la = test::splitLines(a), lb = test::splitLines(b);
    for (size_t i = 0; i < std::max(la.size(), lb.size()); ++i) {
        const std::string x = i < la.size() ? la[i] : "(none)",
                          y = i < lb.size() ? lb[i] : "(none)";
        if (x != y)
            return "record " + std::to_string(i) + ":\n  " + x + "\n  " + y;
    }
    return "";
}

TEST(Pairs, ThePrunedAndBranchedRecordsAreThoseOfEveryPairRunFromReset) {
    struct Case {
        const char *name;
        std::vector<std::string> options;
        std::string image = checkedStore();
    };
    const Case cases[] = {
        {"skip then skip", {"--models", "skip"}},
        {"skip:2 then skip", {"--models", "skip:2", "--second-models", "skip"}},
        {"read and skip then reg, read and skip",
         {"--models", "read,skip", "--second-models", "reg,read,skip"}},
        {"flip then skip, within 6 cycles",
         {"--models", "flip", "--second-models", "skip", "--window", "6"}},
        // A flip that reads outside the register map, the run's state the golden run's after it:
        // its pairs are not the second fault alone, which makes no refused access.
        {"a refused read, then the golden run's state",
         {"--chip-id", "10", "--models", "flip", "--second-models", "skip", "--shard", "2/8"},
         simtest::programPath("faultrun")},
        // The boot's waits: pairs that meet the first-faulted run's own state on the way.
        {"the boot's udelay, a slice",
         {"--models", "skip", "--range", "udelay", "--window", "100", "--shard", "5/40"},
         simtest::bootImagePath()},
        {"the boot's udelay, another slice",
         {"--models", "skip", "--range", "udelay", "--window", "100", "--shard", "23/40"},
         simtest::bootImagePath()},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.name);
        std::vector<std::string> options = {"--order", "2", "--fail-on", "none"};
        options.insert(options.end(), k.options.begin(), k.options.end());
        const Campaign branched = faults(options, k.image);
        options.push_back("--from-reset");
        const Campaign fromReset = faults(options, k.image);
        ASSERT_EQ(branched.run.status, 0) << branched.run.err;
        ASSERT_EQ(fromReset.run.status, 0) << fromReset.run.err;
        EXPECT_FALSE(branched.records.empty());
        EXPECT_EQ(branched.header, fromReset.header);
        EXPECT_EQ(firstDifference(branched.records, fromReset.records), "");
        EXPECT_EQ(summaryLine(fromReset.run.out, "pruned"),
                  "pruned         0 (0.0%) stood in for by the second fault alone, the first's run "
                  "having met the golden run's whole state before it; " +
                      std::to_string(parse(fromReset.records).size()) + " pairs run");
    }
}

TEST(Pairs, AWindowKeepsTheSecondSitesWithinItsCyclesOfTheFirst) {
    struct Case {
        const char *name;
        std::vector<std::string> options;
        unsigned distance; // the one second site of each first: this many sites on
    };
    // The program runs one instruction a cycle: a window of N cycles is N sites.
    const Case cases[] = {
        {"window 1: the next site", {"--models", "skip", "--window", "1"}, 1},
        {"skip:2 within 2: the site after the two skipped",
         {"--models", "skip:2", "--second-models", "skip", "--window", "2"},
         2},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.name);
        std::vector<std::string> options = {"--order", "2", "--fail-on", "none"};
        options.insert(options.end(), k.options.begin(), k.options.end());
        const Campaign c = faults(options, checkedStore());
        ASSERT_EQ(c.run.status, 0) << c.run.err;
        const std::vector<json> records = parse(c.records);
        ASSERT_EQ(records.size(), 56u - k.distance);
        for (size_t i = 0; i < records.size(); ++i) {
            EXPECT_EQ(records[i]["id"], i);
            EXPECT_EQ(records[i]["first"]["cycle"], i);
            EXPECT_EQ(records[i]["second"]["cycle"], i + k.distance);
        }
    }
}

TEST(Pairs, TheSecondFaultsOfAFirstAreNumberedByModelThenSiteThenVariant) {
    // The read-back (0xFFF000C4) is the one site with a register read.
    const Campaign reads = faults({"--models", "read", "--fail-on", "none"}, checkedStore());
    ASSERT_EQ(reads.run.status, 0) << reads.run.err;
    std::vector<std::pair<std::string, std::string>> expected;
    for (const json &r : parse(reads.records)) {
        ASSERT_EQ(r["address"], "0xFFF000C4");
        expected.emplace_back("read", r["read"]["faulted"]);
    }
    ASSERT_FALSE(expected.empty());
    for (const char *address : {"0xFFF000BC", "0xFFF000C0", "0xFFF000C4"})
        expected.emplace_back("skip", address);

    const Campaign c = faults({"--order", "2", "--models", "skip", "--second-models", "read,skip",
                               "--window", "3", "--fail-on", "none"},
                              checkedStore());
    ASSERT_EQ(c.run.status, 0) << c.run.err;
    // The store's pairs: the reads of the sites within 3 cycles, then their skips.
    std::vector<std::pair<std::string, std::string>> seconds;
    std::vector<uint64_t> ids;
    for (const json &r : parse(c.records))
        if (r["first"]["address"] == chip::hex(STORE)) {
            const json &b = r["second"];
            seconds.emplace_back(b["model"],
                                 b["model"] == "read" ? b["read"]["faulted"] : b["address"]);
            EXPECT_EQ(r["model"], "skip+" + b["model"].get<std::string>());
            ids.push_back(r["id"]);
        }
    EXPECT_EQ(seconds, expected);
    for (size_t i = 1; i < ids.size(); ++i)
        EXPECT_EQ(ids[i], ids[0] + i);
}

TEST(Pairs, TheRecordsAreTheSameForAnyJobsAndInShards) {
    const std::vector<std::string> base = {"--order",   "2",         "--models",
                                           "skip,read", "--fail-on", "none"};
    auto with = [&](std::vector<std::string> more) {
        more.insert(more.begin(), base.begin(), base.end());
        return more;
    };
    const Campaign one = faults(with({"--jobs", "1"}), checkedStore());
    ASSERT_EQ(one.run.status, 0) << one.run.err;
    const Campaign many = faults(with({"--jobs", "7"}), checkedStore());
    EXPECT_EQ(many.header, one.header);
    EXPECT_EQ(firstDifference(many.records, one.records), "");
    std::string shards;
    for (int k = 1; k <= 3; ++k) {
        const Campaign s =
            faults(with({"--jobs", "3", "--shard", std::to_string(k) + "/3"}), checkedStore());
        ASSERT_EQ(s.run.status, 0) << s.run.err;
        std::string header = one.header;
        const std::string whole = "\"shard\":\"1/1\"";
        header.replace(header.find(whole), whole.size(),
                       "\"shard\":\"" + std::to_string(k) + "/3\"");
        EXPECT_EQ(s.header, header);
        shards += s.records;
    }
    EXPECT_EQ(firstDifference(shards, one.records), "");
}

TEST(Pairs, TheHeaderNamesTheOrderTheWindowAndTheSecondModels) {
    const Campaign c = faults({"--order", "2", "--models", "skip", "--second-models", "read,skip",
                               "--window", "9", "--fail-on", "none"},
                              checkedStore());
    ASSERT_EQ(c.run.status, 0) << c.run.err;
    // The header's fields of the models, the order, the window and the runs.
    auto fields = [](const std::string &header) {
        const json h = json::parse(header);
        json out = json::object();
        for (const char *key : {"models", "order", "window", "second-models", "runs"})
            out[key] = h.contains(key) ? h[key] : json("(none)");
        return out;
    };
    EXPECT_EQ(fields(c.header), (json{{"models", "skip"},
                                      {"order", 2},
                                      {"window", 9},
                                      {"second-models", "read,skip"},
                                      {"runs", parse(c.records).size()}}));
    const Campaign whole =
        faults({"--order", "2", "--models", "skip", "--fail-on", "none"}, checkedStore());
    EXPECT_EQ(fields(whole.header), (json{{"models", "skip"},
                                          {"order", 2},
                                          {"window", nullptr},
                                          {"second-models", "skip"},
                                          {"runs", 56 * 55 / 2}}));
    // A campaign of single faults has no such fields.
    const Campaign single = faults({"--models", "skip", "--fail-on", "none"}, checkedStore());
    EXPECT_EQ(single.header.find("order"), std::string::npos) << single.header;
}

TEST(Pairs, AReplayFromTheRecordsIsTheCampaignsPair) {
    test::TempDir dir;
    const std::string out = dir.path() + "/pairs.jsonl";
    const simtest::Command campaign = simtest::runBootsim(
        {"faults", "--order", "2", "--models", "skip", "--out", out, checkedStore()});
    ASSERT_EQ(campaign.status, 1) << campaign.err;
    const std::vector<std::string> lines = test::splitLines(test::readFile(out));
    for (const unsigned id : {1500u, 1501u, 3u, 39u}) {
        SCOPED_TRACE(id);
        const simtest::Command replay = simtest::runBootsim(
            {"faults", "--replay", std::to_string(id), "--from", out, checkedStore()});
        const json record = json::parse(lines[1 + id]);
        EXPECT_EQ(replay.status, record["outcome"] == "security" ? 1 : 0) << replay.err;
        EXPECT_EQ(summaryLine(replay.out, "record"), "record         " + lines[1 + id]);
    }
}

TEST(Pairs, AResumedPairCampaignWritesWhatAnUninterruptedOneWrites) {
    test::TempDir dir;
    const std::vector<std::string> options = {"faults", "--order",   "2",   "--models",
                                              "skip",   "--fail-on", "none"};
    const std::string whole = dir.path() + "/whole.jsonl", cut = dir.path() + "/cut.jsonl";
    std::vector<std::string> args = options;
    args.insert(args.end(), {"--out", whole, checkedStore()});
    ASSERT_EQ(simtest::runBootsim(args).status, 0);
    const std::string text = test::readFile(whole);
    // Cut within the 700th record's line.
    size_t at = 0;
    for (int line = 0; line < 700; ++line)
        at = text.find('\n', at) + 1;
    {
        std::ofstream part(cut, std::ios::binary);
        part << text.substr(0, at + 20);
    }
    args = options;
    args.insert(args.end(), {"--resume", cut, checkedStore()});
    const simtest::Command resumed = simtest::runBootsim(args);
    ASSERT_EQ(resumed.status, 0) << resumed.err;
    EXPECT_EQ(test::readFile(cut), text);
}

TEST(Pairs, APairCampaignInterruptedBySigintGoesOnWhereItStopped) {
    const InterruptedCampaign c =
        interruptAndResume({"--order", "2", "--models", "skip", "--range", "udelay", "--window",
                            "100", "--jobs", "2", "--fail-on", "none"},
                           simtest::bootImagePath());
    ASSERT_EQ(c.stopped.status, 130) << c.stopped.err;
    EXPECT_TRUE(simtest::contains(c.stopped.out, ", interrupted\n")) << c.stopped.out;
    ASSERT_EQ(c.resumed.status, 0) << c.resumed.err;
    ASSERT_EQ(c.whole.status, 0) << c.whole.err;
    EXPECT_EQ(firstDifference(c.resumedRecords, c.wholeRecords), "");
    // The outcomes counted are the whole campaign's, the resumed records with the new ones.
    EXPECT_EQ(summaryLine(c.resumed.out, "skip+skip"), summaryLine(c.whole.out, "skip+skip"));
    EXPECT_NE(summaryLine(c.whole.out, "skip+skip"), "");
}

TEST(Pairs, AResumeOfSingleFaultsRecordsAsPairsIsRefusedNamingTheFields) {
    test::TempDir dir;
    const std::string singles = dir.path() + "/singles.jsonl";
    ASSERT_EQ(simtest::runBootsim({"faults", "--models", "skip", "--fail-on", "none", "--out",
                                   singles, checkedStore()})
                  .status,
              0);
    const std::string before = test::readFile(singles);
    const simtest::Command resumed =
        simtest::runBootsim({"faults", "--order", "2", "--models", "skip", "--fail-on", "none",
                             "--resume", singles, checkedStore()});
    EXPECT_EQ(resumed.status, 2);
    EXPECT_EQ(resumed.err, "bootsim: faults: --resume: " + singles +
                               " holds the records of another campaign (its runs, order, "
                               "second-models, window differ): give the options it was run with\n");
    EXPECT_EQ(test::readFile(singles), before);
}

TEST(Pairs, BadInputIsRefusedNamingTheValue) {
    struct Case {
        std::vector<std::string> args;
        std::string err; // the whole of standard error
    };
    const Case cases[] = {
        {{"--order", "3"}, "--order: \"3\": 1 (single faults) or 2 (pairs of faults)"},
        {{"--order", "0"}, "--order: \"0\": 1 (single faults) or 2 (pairs of faults)"},
        {{"--order", "2", "--window", "0"},
         "--window: \"0\": the second fault comes 1 or more cycles after the first"},
        {{"--window", "5"}, "faults: --window applies to pairs of faults: give --order 2"},
        {{"--order", "1", "--second-models", "skip"},
         "faults: --second-models applies to pairs of faults: give --order 2"},
        {{"--order", "2", "--second-models", "skap"},
         "--second-models: \"skap\" is not a fault model (" + sim::faults::modelSyntax(false) +
             ")"},
        {{"--order", "2", "--permanent"},
         "faults: --permanent: the faults of a pair (--order 2) are one-off"},
    };
    for (const Case &c : cases) {
        std::vector<std::string> args = {"faults"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        args.push_back(checkedStore());
        const simtest::Command run = simtest::runBootsim(args);
        EXPECT_EQ(run.status, 2) << c.err << ": " << run.err;
        EXPECT_EQ(run.err, "bootsim: " + c.err + "\n");
        EXPECT_TRUE(run.out.empty()) << run.out;
    }
}

} // namespace
