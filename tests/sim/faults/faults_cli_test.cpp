// bootsim faults as users run it: the same records for any number of workers, with and without
// idle-pass counting, and in shards; a replay that gives its record's outcome and trace; the
// fault map against the records; exit statuses; bad input; an interrupted campaign.

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <csignal>
#include <cstdio>
#include <filesystem>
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
#include "faults/records.h"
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
        // The call site's file:line -> faults of those outcomes
        std::map<std::string, uint64_t> want, got;
        std::set<std::string> seen; // the outcomes counted
        for (const json &r : parse(c.records)) {
            const std::string line = r["site"];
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

// genhtml draws the fault map with the stylesheet the project ships: the page says what it
// counts, the call site with findings stands out from the faulted lines without any, and every
// class genhtml's pages use is one the stylesheet styles (none falls back to a coverage
// report's colours).
TEST(FaultsCli, GenhtmlDrawsTheFaultMapWithTheProjectsStylesheet) {
    const std::string image = simtest::bootImagePath();
    test::TempDir dir;
    const std::string map = dir.path() + "/map.info", html = dir.path() + "/html";
    const std::string css = std::string(SOURCE_DIR) + "/sim/faults/fault_map.css";
    const Campaign c = faults({"--range", RANGE, "--fault-map", map}, image);
    ASSERT_NE(c.run.status, 2) << c.run.err;
    test::Spawn inTree;
    inTree.dir = SOURCE_DIR;
    const test::ProgramRun genhtml = test::runProgram(
        {GENHTML_PATH, "--quiet", "--css-file", css, "--legend", "--no-function-coverage",
         "--header-title", "bootsim fault map", "--title", "faults: security", "-o", html, map},
        inTree);
    ASSERT_EQ(genhtml.status, 0) << genhtml.err;

    const std::string page = test::readFile(html + "/chip/init_sec.cpp.gcov.html");
    std::vector<std::string> counted;
    for (const std::string &l : test::splitLines(page))
        if (l.find("class=\"lineCov\"") != std::string::npos ||
            l.find("class=\"lineNoCov\"") != std::string::npos)
            counted.push_back(l);
    const std::vector<std::string> expected = {
        "<a name=\"13\"><span class=\"lineNum\">      13 </span><span class=\"lineCov\">    "
        "     33 :     busSetBits32(acrAddr(ACR_SECURITY), SECURITY_BIT3);</span></a>",
        "<a name=\"14\"><span class=\"lineNum\">      14 </span><span class=\"lineNoCov\">  "
        "        0 : }</span></a>",
    };
    EXPECT_EQ(counted, expected);
    const std::string index = test::readFile(html + "/index.html");
    EXPECT_TRUE(simtest::contains(index, "<td class=\"title\">bootsim fault map</td>")) << index;
    EXPECT_TRUE(simtest::contains(index, "<td class=\"headerValue\">faults: security</td>"))
        << index;
    EXPECT_EQ(test::readFile(html + "/gcov.css"), test::readFile(css));

    std::set<std::string> styled, used;
    const std::string sheet = test::readFile(css);
    const std::regex selector(R"(\.([A-Za-z]+))"), attribute(R"re(class="([A-Za-z]+)")re");
    for (auto it = std::sregex_iterator(sheet.begin(), sheet.end(), selector);
         it != std::sregex_iterator(); ++it)
        styled.insert((*it)[1]);
    for (const auto &e : std::filesystem::recursive_directory_iterator(html)) {
        if (e.path().extension() != ".html")
            continue;
        const std::string text = test::readFile(e.path().string());
        for (auto it = std::sregex_iterator(text.begin(), text.end(), attribute);
             it != std::sregex_iterator(); ++it)
            used.insert((*it)[1]);
    }
    std::set<std::string> unstyled;
    for (const std::string &u : used)
        if (!styled.count(u))
            unstyled.insert(u);
    EXPECT_EQ(unstyled, std::set<std::string>{});
    EXPECT_TRUE(used.count("lineCov") && used.count("coverLegendCov")) << "the page is drawn";
}

// What is read back of a campaign's records: each record's id, model, function (without the
// offset), line, call site and outcome.
TEST(FaultsCli, RecordsReadBackWithTheirFunctionAndCallSite) {
    test::TempDir dir;
    const std::string out = dir.path() + "/records.jsonl";
    const simtest::Command run = simtest::runBootsim(
        {"faults", "--models", "skip", "--range", RANGE, "--out", out, simtest::bootImagePath()});
    ASSERT_EQ(run.status, 1) << run.err;
    std::vector<std::string> read;
    std::string why;
    const std::optional<sim::faults::RecordsRead> r = sim::faults::readRecords(
        out,
        [&](const sim::faults::RecordEntry &e) {
            read.push_back(std::to_string(e.id) + " " + e.model + " " + e.function + " " + e.line +
                           " " + e.site + " " + sim::faults::outcomeName(e.outcome));
        },
        why);
    ASSERT_TRUE(r) << why;
    const std::vector<std::string> expected = {
        "0 skip initSecuritySettings firmware/regs/bus.h:49 firmware/chip/init_sec.cpp:13 "
        "security",
        "1 skip initSecuritySettings firmware/regs/bus.h:65 firmware/chip/init_sec.cpp:13 "
        "corrupt",
        "2 skip initSecuritySettings firmware/regs/bus.h:49 firmware/chip/init_sec.cpp:13 "
        "corrupt",
        "3 skip initSecuritySettings firmware/regs/bus.h:65 firmware/chip/init_sec.cpp:13 masked",
        "4 skip initSecuritySettings firmware/regs/bus.h:52 firmware/chip/init_sec.cpp:13 "
        "security",
        "5 skip initSecuritySettings firmware/chip/init_sec.cpp:14 firmware/chip/init_sec.cpp:14 "
        "masked",
    };
    EXPECT_EQ(read, expected);
    EXPECT_EQ(r->records, 6u);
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
         "--models: \"glitch\" is not a fault model (skip, skip:N, flip, read, reg, "
         "reg:N, mem, byte)"},
        {{"--models", "skip:0"}, "--models: \"skip:0\": skip:N takes N from 1 to 64"},
        {{"--models", "skip:65"}, "--models: \"skip:65\": skip:N takes N from 1 to 64"},
        {{"--models", "reg:0"}, "--models: \"reg:0\": reg:N takes N from 1 to 64"},
        {{"--models", "reg:65"}, "--models: \"reg:65\": reg:N takes N from 1 to 64"},
        {{"--models", "reg:x"}, "--models: \"reg:x\": reg:N takes N from 1 to 64"},
        {{"--models", "flip,flip"}, "--models: \"flip\": flip is in the list already"},
        {{"--models", "skip,skip:2"}, "--models: \"skip:2\": skip is in the list already"},
        {{"--models", "skip,"},
         "--models: \"skip,\": give one or more of skip, skip:N, flip, read, reg, reg:N, "
         "mem, byte, by commas"},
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
         "--fail-on: \"secure\" is not an outcome (masked, detected, security, "
         "corrupt, short-wait, hijack, crash, hang, refused)"},
        {{"--fail-on", "security,"},
         "--fail-on: \"security,\": give one or more outcomes, by commas"},
        {{"--fault-map-class", "bad"},
         "--fault-map-class: \"bad\" is not an outcome (masked, detected, security, "
         "corrupt, short-wait, hijack, crash, hang, refused)"},
        {{"--fault-map-class", "security,bad"},
         "--fault-map-class: \"bad\" is not an outcome (masked, detected, security, "
         "corrupt, short-wait, hijack, crash, hang, refused)"},
        {{"--fault-map-class", "security,"},
         "--fault-map-class: \"security,\": give one or more outcomes, by commas"},
        {{"--detected", "noSuchRoutine"},
         "--detected: IMAGE: \"noSuchRoutine\" is no symbol of the image"},
        {{"--detected", ""}, "--detected: an empty value; it takes SYMBOL"},
        {{"--fail-on", "none,security"}, "--fail-on: \"none,security\": none stands alone"},
        {{"--fail-on", "hang,none"}, "--fail-on: \"hang,none\": none stands alone"},
        {{"--fail-on", "None"},
         "--fail-on: \"None\" is not an outcome (masked, detected, security, "
         "corrupt, short-wait, hijack, crash, hang, refused)"},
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

// The datafaults program's checked store, with the fail-closed routine the image marks and with
// one --detected names: the summary names the routine and counts detected runs in a column of
// its own, --fail-on takes them, and the header keeps the symbol given.
TEST(FaultsCli, AFailClosedRoutineGivesTheDetectedColumn) {
    const std::string image = simtest::programPath("datafaults");
    const Campaign marked =
        faults({"--chip-id", "0", "--models", "skip", "--fail-on", "detected"}, image);
    EXPECT_EQ(marked.run.status, 1) << marked.run.err;
    EXPECT_EQ(summaryLine(marked.run.out, "fail-closed"),
              "fail-closed    __fail_closed at 0xFFF000D4: a run that reaches it is detected");
    EXPECT_EQ(summaryLine(marked.run.out, "model "),
              "model          masked   detected   security    corrupt short-wait     hijack      "
              "crash       hang    refused      total");
    EXPECT_EQ(summaryLine(marked.run.out, "skip"),
              "skip                5          3          0          2          0          2      "
              "    1          0          0         13");
    EXPECT_EQ(marked.header.find("detected"), std::string::npos) << marked.header;

    const Campaign named =
        faults({"--chip-id", "0", "--models", "skip", "--detected", "halt"}, image);
    EXPECT_EQ(named.run.status, 1) << named.run.err; // the hijacks, in --fail-on by default
    EXPECT_EQ(summaryLine(named.run.out, "fail-closed"),
              "fail-closed    halt at 0xFFF000DC: a run that reaches it is detected");
    EXPECT_EQ(summaryLine(named.run.out, "skip"),
              "skip                5          0          0          2          0          2      "
              "    1          3          0         13");
    EXPECT_NE(named.header.find(",\"detected\":\"halt\","), std::string::npos) << named.header;

    // No routine known: the columns of before.
    const Campaign none =
        faults({"--chip-id", "1", "--models", "skip"}, simtest::programPath("faultrun"));
    EXPECT_EQ(summaryLine(none.run.out, "fail-closed"), "");
    EXPECT_EQ(summaryLine(none.run.out, "model "),
              "model          masked   security    corrupt short-wait     hijack      crash      "
              " hang    refused      total");

    const simtest::Command golden =
        simtest::runBootsim({"faults", "--chip-id", "4", "--models", "skip", image});
    EXPECT_EQ(golden.status, 1);
    EXPECT_EQ(golden.err,
              "bootsim: faults: the golden run reaches the fail-closed routine __fail_closed "
              "(halted in __fail_closed at 0xFFF000D4, reached from 0xFFF000BC (failsAlways)): it "
              "must hand off, and only faulted runs reach the routine\n");
}

// The data models from the golden run's checkpoints, with their early end, give the records of
// every run from reset: on the boot image's udelay (a slice of each model's runs, early ends among
// them) and on the datafaults program's paths.
TEST(FaultsCli, TheDataModelsFromCheckpointsAreTheRunsFromReset) {
    struct Row {
        std::string image;
        std::vector<std::string> options;
        std::vector<std::string> models; // that the records hold
    };
    const std::vector<std::string> udelay = {"--range",        "udelay",    "--models",
                                             "mem,reg:4,byte", "--fail-on", "none"};
    auto sliced = [&](const char *shard) {
        std::vector<std::string> o = udelay;
        o.push_back("--shard");
        o.push_back(shard);
        return o;
    };
    const std::string data = simtest::programPath("datafaults");
    const std::vector<Row> rows = {
        {simtest::bootImagePath(), sliced("1/16"), {"mem"}},
        {simtest::bootImagePath(), sliced("6/16"), {"reg:4"}},
        {simtest::bootImagePath(), sliced("16/16"), {"reg:4", "byte"}},
        {data,
         {"--chip-id", "1", "--models", "mem,reg:2,byte", "--fail-on", "none"},
         {"mem", "reg:2", "byte"}},
        {data, {"--chip-id", "6", "--models", "mem,reg:2", "--fail-on", "none"}, {"mem", "reg:2"}},
        {data,
         {"--chip-id", "2", "--models", "mem,reg:3,byte", "--fail-on", "none"},
         {"reg:3", "byte"}},
        {data,
         {"--chip-id", "3", "--set", "0x0D8000E0=0x0000AB00", "--models", "mem,reg,byte",
          "--fail-on", "none"},
         {"reg", "byte"}},
    };
    uint64_t early = 0;
    for (const Row &row : rows) {
        std::string what;
        for (const std::string &o : row.options)
            what += o + " ";
        SCOPED_TRACE(what);
        const Campaign fast = faults(row.options, row.image);
        std::vector<std::string> reset = row.options;
        reset.push_back("--from-reset");
        const Campaign slow = faults(reset, row.image);
        ASSERT_EQ(fast.run.status, 0) << fast.run.err;
        ASSERT_EQ(slow.run.status, 0) << slow.run.err;
        EXPECT_EQ(fast.header, slow.header);
        EXPECT_EQ(fast.records, slow.records);
        std::set<std::string> models;
        for (const json &r : parse(fast.records))
            models.insert(r["model"].get<std::string>());
        EXPECT_EQ(models, std::set<std::string>(row.models.begin(), row.models.end()));
        EXPECT_EQ(summaryLine(slow.run.out, "ended early").rfind("ended early    0 (", 0), 0u);
        early += std::stoull(summaryLine(fast.run.out, "ended early").substr(15));
    }
    EXPECT_GT(early, 0u) << "no run ended early: the comparison shows nothing of the early end";
}

// A replay from a campaign's records is its record, for each data model and for a detected run
// (the golden run of the replay keeps the writes mem needs, and halts where the campaign did).
TEST(FaultsCli, AReplayOfADataFaultOrADetectedRunIsItsRecord) {
    struct Row {
        std::vector<std::string> options;
        uint64_t id;
        const char *outcome;
    };
    const Row rows[] = {
        {{"--chip-id", "1", "--models", "mem"}, 102, "corrupt"},
        {{"--chip-id", "2", "--models", "reg:3"}, 186, "corrupt"}, // r3 0 after mov r3, #9
        {{"--chip-id", "3", "--set", "0x0D8000E0=0x0000AB00", "--models", "byte"}, 9, "corrupt"},
        {{"--chip-id", "5", "--models", "read", "--detected", "halt"}, 40, "detected"},
    };
    const std::string image = simtest::programPath("datafaults");
    for (const Row &row : rows) {
        SCOPED_TRACE(row.options[1] + " " + row.options.back());
        test::TempDir dir;
        const std::string out = dir.path() + "/records.jsonl";
        std::vector<std::string> args = {"faults", "--out", out, "--fail-on", "none"};
        args.insert(args.end(), row.options.begin(), row.options.end());
        args.push_back(image);
        ASSERT_EQ(simtest::runBootsim(args).status, 0);
        const std::vector<std::string> records =
            test::splitLines(splitHeader(test::readFile(out)).second);
        ASSERT_LT(row.id, records.size());
        EXPECT_EQ(json::parse(records[row.id])["outcome"], std::string(row.outcome));
        const simtest::Command replay = simtest::runBootsim(
            {"faults", "--replay", std::to_string(row.id), "--from", out, image});
        EXPECT_EQ(summaryLine(replay.out, "record         "), "record         " + records[row.id]);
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
        // Refused before a debugger is waited for: no "waiting for gdb", and no wait.
        {{"--replay", "99999999", "--gdb", "0"},
         {"--trace"},
         "faults: --replay: 99999999 is no run of this campaign (its runs are 0 to 95266)"},
        // A pair is replayed without a debugger only.
        {{"--order", "2", "--models", "skip", "--range", "initSecuritySettings", "--replay", "1",
          "--gdb", "0"},
         {"--trace"},
         "faults: --replay of a pair of faults takes no --gdb"},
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
              "lr set to 0 or all ones after the instruction), reg:N (for the N instructions "
              "after it, then its own value again), mem (a word of RAM the instruction stored is "
              "0, all ones or one bit flipped), byte (one byte of a register read set to 0xFF or "
              "cleared to 0x00); default skip,flip,read");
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
              "{\"header\":\"bootsim faults\",\"format\":2,\"image\":\"" + sha256sum(image) +
                  "\",\"chip\":{\"chip-id\":null,\"presets\":[\"strap-162\"],\"set\":["
                  "\"0x0D800190=0x00000002\"],\"timer-start\":5,\"timer-stuck\":true},\"run\":{"
                  "\"max-cycles\":5000000,\"sp\":\"0x00103800\",\"semihost-quota\":67108864,"
                  "\"cmdline\":\"a\\\"b\"},\"models\":\"skip,flip\",\"permanent\":false,"
                  "\"range\":\"0xFFF00000-0xFFF00100\",\"passes\":\"all\",\"runs\":330,"
                  "\"shard\":\"2/2\",\"bootsim\":\"" BOOTSIM_VERSION_TEXT "\",\"golden\":{"
                  "\"cycles\":90,\"verdict\":\"hand-off to 0x00100000 from 0xFFF00024 (_start): "
                  "ARM state, sp 0x00103800, supervisor mode, IRQ and FIQ masked\",\"waits\":0,"
                  "\"sites\":10,\"sites-in\":\"0xFFF00000-0xFFF00100\",\"folded\":{"
                  "\"executions\":0,\"passes\":0,\"loops\":0},\"outside\":["
                  "\"/opt/elsewhere/outside.c\"]},\"kept\":\"all\"}\n");
    EXPECT_EQ(parse(c.records).front()["id"], 165) << "the records follow it";

    // The defaults, and the chip identity.
    const Campaign d = faults({"--models", "skip", "--chip-id", "0", "--permanent"}, image);
    ASSERT_NE(d.run.status, 2) << d.run.err;
    // The golden run is the boot, whose guest reads its command line (the image's path as given):
    // its cycles hang on where the tree lies.
    const simtest::Command boot = simtest::runBootsim({"--chip-id", "0", image});
    std::smatch cycles;
    const std::string bootTime = summaryLine(boot.out, "boot time ");
    ASSERT_TRUE(std::regex_search(bootTime, cycles, std::regex("^boot time +([0-9]+) cycles")))
        << boot.out;
    EXPECT_EQ(
        d.header,
        "{\"header\":\"bootsim faults\",\"format\":2,\"image\":\"" + sha256sum(image) +
            "\",\"chip\":{\"chip-id\":\"0x00000000\",\"presets\":[],\"set\":[],"
            "\"timer-start\":0,\"timer-stuck\":false},\"run\":{\"max-cycles\":100000000,"
            "\"sp\":null,\"semihost-quota\":67108864,\"cmdline\":\"" +
            image +
            "\"},\"models\":\"skip\",\"permanent\":true,\"range\":\"\",\"passes\":\"first, "
            "second and last\",\"runs\":10,\"shard\":\"1/1\",\"bootsim\":\"" BOOTSIM_VERSION_TEXT
            "\",\"golden\":{\"cycles\":" +
            cycles[1].str() +
            ",\"verdict\":\"hand-off to 0x00100000 from "
            "0xFFF00024 (_start): ARM state, sp 0x00103800, supervisor mode, IRQ and FIQ "
            "masked\",\"waits\":0,\"sites\":10,\"sites-in\":\"\",\"folded\":{"
            "\"executions\":0,\"passes\":0,\"loops\":0},\"outside\":["
            "\"/opt/elsewhere/outside.c\"]},\"kept\":\"all\"}\n");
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
        {{"--replay", "1", "--from", records, "--detected", "_start"},
         image,
         "bootsim: faults: --detected" + taken},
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

// A resumed campaign with detected runs among those resumed counts them as the whole one did,
// with the routine the image marks and with one --detected names.
TEST(FaultsCli, AResumedCampaignCountsTheDetectedRunsOfItsRecords) {
    const std::string image = simtest::programPath("datafaults");
    for (const std::vector<std::string> &options :
         {std::vector<std::string>{"--chip-id", "0", "--models", "skip,read,mem"},
          std::vector<std::string>{"--chip-id", "5", "--models", "read,byte", "--detected",
                                   "halt"}}) {
        SCOPED_TRACE(options[1]);
        test::TempDir dir;
        const std::string fullPath = dir.path() + "/full.jsonl";
        std::vector<std::string> args = {"faults", "--fail-on", "detected"};
        args.insert(args.end(), options.begin(), options.end());
        std::vector<std::string> a = args;
        a.insert(a.end(), {"--out", fullPath, image});
        const simtest::Command full = simtest::runBootsim(a);
        ASSERT_EQ(full.status, 1) << full.err;
        const std::string whole = test::readFile(fullPath);
        // The header and the first 40 records, which hold detected runs.
        size_t at = 0;
        for (int i = 0; i < 41; ++i)
            at = whole.find('\n', at) + 1;
        ASSERT_NE(whole.substr(0, at).find("\"outcome\":\"detected\""), std::string::npos);
        const std::string path = dir.path() + "/resumed.jsonl";
        ASSERT_TRUE(test::writeFile(path, whole.substr(0, at)));
        a = args;
        a.insert(a.end(), {"--resume", path, image});
        const simtest::Command r = simtest::runBootsim(a);
        EXPECT_EQ(r.status, 1) << r.err;
        EXPECT_EQ(test::readFile(path), whole);
        EXPECT_EQ(withoutRunsLines(r.out), withoutRunsLines(full.out));
    }
}

TEST(FaultsCli, ACampaignInterruptedBySigintGoesOnWhereItStopped) {
    const InterruptedCampaign c = interruptAndResume(
        {"--range", "udelay", "--shard", "1/8", "--jobs", "2"}, simtest::bootImagePath());
    ASSERT_EQ(c.stopped.status, 130) << c.stopped.err;
    EXPECT_TRUE(simtest::contains(c.stopped.out, ", interrupted\n")) << c.stopped.out;
    EXPECT_EQ(c.resumed.status, c.whole.status) << c.resumed.err;
    EXPECT_EQ(c.resumedRecords, c.wholeRecords);
    EXPECT_EQ(withoutRunsLines(c.resumed.out), withoutRunsLines(c.whole.out));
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
         "bootsim: faults: --resume: " + kept + another + "golden, run" + giveThem},
        {{"--models", "skip", "--detected", "block", "--resume", kept},
         "bootsim: faults: --resume: " + kept + another + "golden, detected" + giveThem},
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

// ---- a campaign put back together from its shards' records: bootsim faults report.

// The campaign's summary as a report rebuilds it from the records alone: the image named by its
// SHA-256, without the lines of how the runs were run (checkpoints, ended early).
std::string asReported(const std::string &summary, const std::string &sha256) {
    std::string out;
    for (const std::string &l : test::splitLines(summary)) {
        if (l.rfind("checkpoints ", 0) == 0 || l.rfind("ended early ", 0) == 0)
            continue;
        out += (l.rfind("image ", 0) == 0 ? "image          SHA-256 " + sha256 : l) + "\n";
    }
    return out;
}

// bootsim faults OPTIONS --out DIR/NAME IMAGE, the records' path returned.
std::string campaignFile(const test::TempDir &dir, const std::string &name,
                         std::vector<std::string> options, const std::string &image,
                         simtest::Command *run = nullptr) {
    const std::string path = dir.path() + "/" + name;
    options.insert(options.begin(), "faults");
    options.insert(options.end(), {"--out", path, image});
    const simtest::Command c = simtest::runBootsim(options);
    EXPECT_NE(c.status, 2) << name << ": " << c.err;
    if (run)
        *run = c;
    return path;
}

TEST(FaultsReport, TheShardsInAnyOrderGiveTheWholeCampaignsRecordsSummaryMapAndStatus) {
    const std::string image = simtest::bootImagePath();
    test::TempDir dir;
    const std::string wholeMap = dir.path() + "/whole.info";
    simtest::Command whole;
    const std::string wholePath = campaignFile(
        dir, "whole.jsonl",
        {"--range", RANGE, "--fault-map", wholeMap, "--fault-map-class", "security,hijack"}, image,
        &whole);
    ASSERT_EQ(whole.status, 1) << whole.err;
    std::vector<std::string> shards;
    for (const char *k : {"3/3", "1/3", "2/3"})
        shards.push_back(campaignFile(dir, std::string("shard") + k[0] + ".jsonl",
                                      {"--range", RANGE, "--shard", k}, image));

    const std::string merged = dir.path() + "/merged.jsonl", map = dir.path() + "/map.info";
    std::vector<std::string> args = {
        "faults",         "report", "--out", merged, "--fault-map", map, "--fault-map-class",
        "security,hijack"};
    args.insert(args.end(), shards.begin(), shards.end());
    const simtest::Command report = simtest::runBootsim(args);
    EXPECT_EQ(report.status, 1) << report.err;
    EXPECT_EQ(report.err, "");
    EXPECT_EQ(test::readFile(merged), test::readFile(wholePath));
    EXPECT_EQ(test::readFile(map), test::readFile(wholeMap));
    EXPECT_EQ(report.out, asReported(whole.out, sha256sum(image)));

    // The records to standard output, the summary then to standard error; the status by
    // --fail-on as the campaign's.
    struct Case {
        std::vector<std::string> options;
        int status;
    };
    const Case cases[] = {
        {{"--out", "-"}, 1},
        {{"--fail-on", "none"}, 0},
        {{"--fail-on", "short-wait,hang"}, 0},
        {{"--fail-on", "refused"}, 1},
    };
    for (const Case &c : cases) {
        std::vector<std::string> a = {"faults", "report"};
        a.insert(a.end(), c.options.begin(), c.options.end());
        a.insert(a.end(), shards.begin(), shards.end());
        const simtest::Command r = simtest::runBootsim(a);
        EXPECT_EQ(r.status, c.status) << c.options.back() << ": " << r.err;
        if (c.options.front() == "--out") {
            EXPECT_EQ(r.out, test::readFile(wholePath));
            EXPECT_EQ(r.err, asReported(whole.out, sha256sum(image)));
        } else {
            EXPECT_EQ(r.out, asReported(whole.out, sha256sum(image))) << c.options.back();
        }
    }
}

// Files that are not one campaign's whole records: refused, naming the file and what is wrong,
// with the outputs left as they were.
TEST(FaultsReport, FilesThatAreNotOneCampaignsWholeRecordsAreRefused) {
    const std::string image = campaignProgram();
    test::TempDir dir;
    const std::string one =
        campaignFile(dir, "one.jsonl", {"--models", "skip", "--shard", "1/2"}, image);
    const std::string two =
        campaignFile(dir, "two.jsonl", {"--models", "skip", "--shard", "2/2"}, image);
    const std::string flip =
        campaignFile(dir, "flip.jsonl", {"--models", "flip", "--shard", "2/2"}, image);
    const std::string third =
        campaignFile(dir, "third.jsonl", {"--models", "skip", "--shard", "2/3"}, image);
    const std::string sixth =
        campaignFile(dir, "sixth.jsonl", {"--models", "skip", "--shard", "6/7"}, image);
    const std::string oneText = test::readFile(one), twoText = test::readFile(two);
    const std::vector<std::string> lines = test::splitLines(twoText); // the header and ids 5-9
    ASSERT_EQ(lines.size(), 6u);
    auto file = [&](const std::string &name, const std::string &text) {
        const std::string path = dir.path() + "/" + name;
        EXPECT_TRUE(test::writeFile(path, text));
        return path;
    };
    auto join = [&](std::vector<size_t> which) {
        std::string out;
        for (size_t i : which)
            out += lines[i] + "\n";
        return out;
    };
    const std::string partial = file("partial.jsonl", twoText.substr(0, twoText.size() - 20));
    const std::string gap = file("gap.jsonl", join({0, 1, 2, 4, 5}));
    const std::string shortOf = file("short.jsonl", join({0, 1, 2, 3}));
    const std::string twice = file("twice.jsonl", join({0, 1, 2, 2, 3, 4, 5}));
    const std::string noHeader = file("old.jsonl", join({1, 2, 3, 4, 5}));
    std::string otherModel = join({0, 1, 2, 3, 4, 5});
    otherModel.replace(otherModel.find("\"model\":\"skip\""), 14, "\"model\":\"flip\"");
    const std::string model = file("model.jsonl", otherModel);
    std::string noLine = join({0, 1, 2, 3, 4, 5});
    noLine.replace(noLine.find("\"line\":\""), 8, "\"line\":\"x.S:1x\",\"was\":\"");
    const std::string lineless = file("line.jsonl", noLine);
    const std::string none = dir.path() + "/none.jsonl";
    struct Case {
        std::vector<std::string> files;
        std::string err; // after "bootsim: faults report: "
    };
    const std::string resume = " (the shard was interrupted: bootsim faults --resume ";
    const Case cases[] = {
        {{one}, "the records of shard 2/2 (ids 5 to 9) are missing: give every shard's file"},
        // Up to four missing shards named, the others counted.
        {{sixth},
         "the records of shard 1/7 (id 0), shard 2/7 (id 1), shard 3/7 (ids 2 to 3), "
         "shard 4/7 (id 4), 2 more are missing: give every shard's file"},
        {{two, flip},
         flip + " holds the records of another campaign than " + two +
             " (its models, runs differ)"},
        {{one, third},
         third + " is shard 2/3 and " + one +
             " shard 1/2: the shards of one campaign are slices of one count"},
        {{one, two, two}, two + " and " + two + " are both shard 2/2"},
        {{one, partial},
         partial + " ends in a partial record" + resume + partial + " goes on with it)"},
        {{one, gap}, gap + ": line 4 has id 8: id 7 is missing"},
        {{one, shortOf},
         shortOf + ": ids 8 to 9 are missing" + resume + shortOf + " goes on with it)"},
        {{one, twice}, twice + ": line 4 has id 6, after id 6"},
        {{one, noHeader},
         noHeader +
             ": its first line is no campaign header (a file of bootsim faults --out has one)"},
        {{one, model}, model + ": line 2 is of model flip, none of the campaign's (skip)"},
        {{one, none}, none + " cannot be read"},
        {{one, lineless},
         lineless + ": line 2 names the source line \"x.S:1x\", which is no FILE:LINE"},
    };
    const std::string out = file("out.jsonl", "older\n");
    for (const Case &c : cases) {
        std::vector<std::string> args = {"faults", "report", "--out", out};
        args.insert(args.end(), c.files.begin(), c.files.end());
        const simtest::Command r = simtest::runBootsim(args);
        EXPECT_EQ(r.status, 2) << c.err;
        EXPECT_EQ(r.err, "bootsim: faults report: " + c.err + "\n");
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(test::readFile(out), "older\n") << c.err;
    }
    // An output that is one of the records read is refused before anything is read.
    const simtest::Command over = simtest::runBootsim({"faults", "report", "--out", one, one, two});
    EXPECT_EQ(over.status, 2);
    EXPECT_EQ(over.err,
              "bootsim: the records cannot go to " + one + ": it is one of the records read\n");
    EXPECT_EQ(test::readFile(one), oneText) << "left as it was";
    // The two shards are the whole campaign.
    const simtest::Command r = simtest::runBootsim({"faults", "report", "--out", out, two, one});
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_EQ(test::readFile(out),
              test::readFile(campaignFile(dir, "whole.jsonl", {"--models", "skip"}, image)));
}

// ---- --keep: the records of some outcomes only, the runs all counted.

// The lines of records whose outcome is one of outcomes.
std::string recordsOf(const std::string &records, const std::set<std::string> &outcomes) {
    std::string out;
    for (const std::string &l : test::splitLines(records))
        if (outcomes.count(json::parse(l)["outcome"].get<std::string>()))
            out += l + "\n";
    return out;
}

// The summary's table row of a model, counting the records of the kept outcomes and "-" for the
// others, as a summary of kept records shows it.
std::string keptRow(const std::string &model, const std::string &records,
                    const std::set<std::string> &kept) {
    const char *const outcomes[] = {"masked", "security", "corrupt", "short-wait",
                                    "hijack", "crash",    "hang",    "refused"};
    char buf[32];
    std::snprintf(buf, sizeof buf, "%-10s", model.c_str());
    std::string row = buf;
    uint64_t total = 0;
    for (const char *o : outcomes) {
        uint64_t n = 0;
        for (const json &r : parse(records))
            n += (model == "total" || r["model"] == model) && r["outcome"] == o;
        total += kept.count(o) ? n : 0;
        std::snprintf(buf, sizeof buf, " %10s", kept.count(o) ? std::to_string(n).c_str() : "-");
        row += buf;
    }
    std::snprintf(buf, sizeof buf, " %10llu", static_cast<unsigned long long>(total));
    return row + buf;
}

TEST(FaultsReport, KeptRecordsAreThoseOfTheirOutcomesAndTheHeaderSaysSo) {
    const std::string image = simtest::bootImagePath();
    test::TempDir dir;
    simtest::Command full, kept;
    const std::string fullMap = dir.path() + "/full.info", keptMap = dir.path() + "/kept.info";
    const std::string fullPath =
        campaignFile(dir, "full.jsonl", {"--range", RANGE, "--fault-map", fullMap}, image, &full);
    const std::string keptPath = campaignFile(
        dir, "kept.jsonl", {"--range", RANGE, "--keep", "hijack,security", "--fault-map", keptMap},
        image, &kept);
    const auto [fullHeader, fullRecords] = splitHeader(test::readFile(fullPath));
    const std::set<std::string> security = {"security", "hijack"};
    std::string header = fullHeader;
    header.replace(header.find("\"kept\":\"all\""), 12, "\"kept\":\"security,hijack\"");
    // The records kept, and the line that says every run ran.
    const std::string end = "{\"end\":\"bootsim faults\"}\n";
    EXPECT_EQ(test::readFile(keptPath), header + recordsOf(fullRecords, security) + end);
    // Every run counted, as without --keep.
    EXPECT_EQ(kept.status, full.status);
    EXPECT_EQ(kept.out, full.out);
    EXPECT_EQ(test::readFile(keptMap), test::readFile(fullMap));

    // The shards' kept records put back together, and kept records of the whole records.
    std::vector<std::string> shards;
    for (const char *k : {"2/2", "1/2"})
        shards.push_back(campaignFile(dir, std::string("kept") + k[0] + ".jsonl",
                                      {"--range", RANGE, "--keep", "security,hijack", "--shard", k},
                                      image));
    const std::string merged = dir.path() + "/merged.jsonl";
    const simtest::Command report =
        simtest::runBootsim({"faults", "report", "--out", merged, shards[0], shards[1]});
    EXPECT_EQ(report.status, 1) << report.err;
    EXPECT_EQ(test::readFile(merged), test::readFile(keptPath));
    // The runs are all there, the outcomes not kept are not counted.
    std::string want;
    for (const std::string &l : test::splitLines(asReported(full.out, sha256sum(image)))) {
        if (l.rfind("skip ", 0) == 0 || l.rfind("flip ", 0) == 0 || l.rfind("read ", 0) == 0 ||
            l.rfind("total ", 0) == 0)
            want += keptRow(l.substr(0, l.find(' ')), fullRecords, security) + "\n";
        else
            want += l + "\n";
        if (l.rfind("runs ", 0) == 0)
            want += "kept           the records of security, hijack only: the other outcomes are "
                    "not counted\n";
    }
    EXPECT_EQ(report.out, want);
    const std::string narrowed = dir.path() + "/narrowed.jsonl";
    const simtest::Command narrow = simtest::runBootsim(
        {"faults", "report", "--keep", "hijack,security", "--out", narrowed, fullPath});
    EXPECT_EQ(narrow.status, 1) << narrow.err;
    EXPECT_EQ(test::readFile(narrowed), test::readFile(keptPath));
    EXPECT_EQ(narrow.out, asReported(full.out, sha256sum(image))) << "every record counted";

    // Kept records without the end line are of a campaign that did not run every run; a line
    // after it is none of a campaign's.
    const std::string keptText = test::readFile(keptPath);
    const std::string unended = dir.path() + "/unended.jsonl", after = dir.path() + "/after.jsonl";
    ASSERT_TRUE(test::writeFile(unended, keptText.substr(0, keptText.size() - end.size())));
    ASSERT_TRUE(test::writeFile(after, keptText + test::splitLines(keptText)[1] + "\n"));
    EXPECT_EQ(simtest::runBootsim({"faults", "report", unended}).err,
              "bootsim: faults report: " + unended +
                  " has no end line after its kept records (the shard was interrupted: bootsim "
                  "faults --resume " +
                  unended + " goes on with it)\n");
    EXPECT_EQ(simtest::runBootsim({"faults", "report", after}).err,
              "bootsim: faults report: " + after + ": line " +
                  std::to_string(test::splitLines(keptText).size() + 1) +
                  " follows the campaign's end line\n");

    // What the kept records cannot tell is refused.
    struct Case {
        std::vector<std::string> options;
        std::string err;
    };
    const Case cases[] = {
        {{"--keep", "security,corrupt"},
         "bootsim: faults report: --keep: the records keep security,hijack only, not corrupt\n"},
        {{"--fail-on", "crash"},
         "bootsim: faults report: --fail-on: the records keep security,hijack only, not crash\n"},
        {{"--fault-map", dir.path() + "/map.info", "--fault-map-class", "masked"},
         "bootsim: faults report: --fault-map-class: the records keep security,hijack only, not "
         "masked\n"},
        {{"--keep", "secure"},
         "bootsim: --keep: \"secure\" is not an outcome (masked, detected, security, corrupt, "
         "short-wait, "
         "hijack, crash, hang, refused)\n"},
    };
    for (const Case &c : cases) {
        std::vector<std::string> args = {"faults", "report"};
        args.insert(args.end(), c.options.begin(), c.options.end());
        args.push_back(keptPath);
        const simtest::Command r = simtest::runBootsim(args);
        EXPECT_EQ(r.status, 2) << c.err;
        EXPECT_EQ(r.err, c.err);
        EXPECT_EQ(r.out, "");
    }
    EXPECT_EQ(simtest::runBootsim({"faults", "--keep", "security", "--replay", "1", image}).err,
              "bootsim: faults: --keep applies to a campaign, not to --replay\n");
}

// A campaign of kept records interrupted and resumed: the file of the uninterrupted one, the ids
// between the records kept run again.
TEST(FaultsReport, AResumedCampaignOfKeptRecordsWritesWhatAnUninterruptedOneWrites) {
    const std::string image = simtest::bootImagePath();
    test::TempDir dir;
    const std::vector<std::string> options = {"--range", RANGE, "--keep", "security"};
    simtest::Command whole;
    const std::string wholePath = campaignFile(dir, "whole.jsonl", options, image, &whole);
    const std::string text = test::readFile(wholePath);
    const std::vector<std::string> lines = test::splitLines(text);
    ASSERT_GT(lines.size(), 4u);
    const std::string third = lines[3]; // the third record kept
    const uint64_t thirdId = json::parse(third)["id"];
    const size_t cut = text.find(third) + third.size() + 1;
    // Cut after a record, within the next, before the end line, and not at all.
    const size_t ended = text.size() - std::string("{\"end\":\"bootsim faults\"}\n").size();
    for (size_t keep : {cut, cut + 40, ended, text.size()}) {
        const std::string path = dir.path() + "/resumed.jsonl";
        ASSERT_TRUE(test::writeFile(path, text.substr(0, keep)));
        std::vector<std::string> args = {"faults"};
        args.insert(args.end(), options.begin(), options.end());
        args.insert(args.end(), {"--resume", path, image});
        const simtest::Command r = simtest::runBootsim(args);
        EXPECT_EQ(r.status, whole.status) << r.err;
        EXPECT_EQ(test::readFile(path), text) << keep;
        // Up to the last record kept; all of them after the end line.
        const uint64_t lastId = json::parse(lines[lines.size() - 2])["id"];
        const uint64_t resumed = keep < ended ? thirdId + 1 : keep == ended ? lastId + 1 : 135;
        EXPECT_EQ(summaryLine(r.out, "runs "), "runs           135 of 135, " +
                                                   std::to_string(resumed) +
                                                   " of them from the records resumed")
            << keep;
        EXPECT_EQ(summaryLine(r.out, "kept "), "kept           the records of security only: the "
                                               "other outcomes are not counted");
    }
}

// ---- two campaigns compared: bootsim faults diff, on the program built with its read-back check
// (tests/sim/programs/diffcheck.S) and without.

struct DiffCampaigns {
    test::TempDir dir;
    std::string checked, unchecked; // the records of each build's skip campaign
    DiffCampaigns() {
        checked = campaignFile(dir, "checked.jsonl", {"--models", "skip"},
                               simtest::programPath("diffcheck-checked"));
        unchecked = campaignFile(dir, "unchecked.jsonl", {"--models", "skip"},
                                 simtest::programPath("diffcheck-unchecked"));
    }
};

simtest::Command faultsDiff(std::vector<std::string> args) {
    args.insert(args.begin(), {"faults", "diff"});
    return simtest::runBootsim(args);
}

TEST(FaultsDiff, TheCheckTakenOutGivesNewSecurityResultsNamedByLine) {
    const DiffCampaigns c;
    const simtest::Command r = faultsDiff({c.checked, c.unchecked});
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_EQ(r.err, "");
    const std::string file = "tests/sim/programs/diffcheck.S";
    // Skipping the load of the address writes 8 to address 0 and reads it back: insecure in both.
    // The store and its value are checked in one build only; the check's lines are in it alone.
    EXPECT_EQ(
        r.out,
        "--- bootsim faults diff ---\n"
        "before         " +
            c.checked + " (image SHA-256 " + sha256sum(simtest::programPath("diffcheck-checked")) +
            ")\n"
            "after          " +
            c.unchecked + " (image SHA-256 " +
            sha256sum(simtest::programPath("diffcheck-unchecked")) +
            ")\n"
            "models         skip\n"
            "runs           10 before, 6 after\n"
            "\n"
            "outcome        before      after\n"
            "masked              4          1\n"
            "security            1          3\n"
            "corrupt             0          0\n"
            "short-wait          0          0\n"
            "hijack              1          1\n"
            "crash               0          1\n"
            "hang                4          0\n"
            "refused             0          0\n"
            "\n"
            "source lines whose outcomes differ, by function (before -> after):\n"
            "  _start  " +
            file + ":12  skip: masked 1 -> 0\n  _start  " + file +
            ":15  skip: security 0 -> 1, hang 1 -> 0\n  _start  " + file +
            ":16  skip: security 0 -> 1, hang 1 -> 0\n  _start  " + file +
            ":18  skip: hang 1 -> 0\n  _start  " + file + ":19  skip: masked 1 -> 0\n  _start  " +
            file + ":20  skip: masked 1 -> 0\n  handOff  " + file +
            ":27  skip: crash 0 -> 1, hang 1 -> 0\n"
            "\n"
            "new results in security,hijack:\n"
            "  security  1 new at " +
            file + ":15 in _start (skip; 0 before; after's id 1)\n  security  1 new at " + file +
            ":16 in _start (skip; 0 before; after's id 2)\n");
}

TEST(FaultsDiff, TheExitStatusFollowsTheNewResultsOfTheFailOnOutcomes) {
    const DiffCampaigns c;
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string last; // the report's last line
    };
    const Case cases[] = {
        // The check put in: its halts are new hangs, no new security result.
        {{c.unchecked, c.checked}, 0, "no new results in security,hijack"},
        {{"--fail-on", "hang", c.unchecked, c.checked},
         1,
         "  hang  1 new at tests/sim/programs/diffcheck.S:27 in handOff (skip; 0 before; after's "
         "id 9)"},
        {{"--fail-on", "none", c.checked, c.unchecked},
         0,
         "no outcomes gate the diff (--fail-on none)"},
        {{"--fail-on", "crash,security", c.checked, c.unchecked},
         1,
         "  security  1 new at tests/sim/programs/diffcheck.S:16 in _start (skip; 0 before; "
         "after's id 2)"},
        {{c.checked, c.checked}, 0, "no new results in security,hijack"},
    };
    for (const Case &k : cases) {
        const simtest::Command r = faultsDiff(k.args);
        EXPECT_EQ(r.status, k.status) << k.last << ": " << r.err;
        EXPECT_EQ(test::splitLines(r.out).back(), k.last);
    }
    // A campaign against itself: no line differs.
    EXPECT_TRUE(simtest::contains(faultsDiff({c.checked, c.checked}).out,
                                  "\nno source line's outcomes differ\n"));
}

TEST(FaultsDiff, BadInputIsRefusedWithTheReason) {
    const DiffCampaigns c;
    const std::string image = simtest::programPath("diffcheck-unchecked");
    const std::string flip = campaignFile(c.dir, "flip.jsonl", {"--models", "flip"}, image);
    const std::string shard =
        campaignFile(c.dir, "shard.jsonl", {"--models", "skip", "--shard", "1/2"}, image);
    const std::string kept =
        campaignFile(c.dir, "kept.jsonl", {"--models", "skip", "--keep", "security"}, image);
    const std::string none = c.dir.path() + "/none.jsonl";
    struct Case {
        std::vector<std::string> args;
        std::string err; // the whole of standard error
    };
    const Case cases[] = {
        {{c.checked, flip},
         "bootsim: faults diff: the campaigns are of different models (" + c.checked + ": skip; " +
             flip + ": flip): a diff compares campaigns of the same models\n"},
        {{none, c.checked}, "bootsim: faults diff: " + none + " cannot be read\n"},
        {{c.checked, shard},
         "bootsim: faults diff: the records of shard 2/2 (ids 3 to 5) are missing: give every "
         "shard's file\n"},
        {{c.checked, kept},
         "bootsim: faults diff: " + kept +
             " keeps the records of security only, not hijack: it cannot gate on hijack\n"},
        {{"--fail-on", "secure", c.checked, c.unchecked},
         "bootsim: --fail-on: \"secure\" is not an outcome (masked, detected, security, corrupt, "
         "short-wait, hijack, crash, hang, refused)\n"},
        {{"--fail-on", "none,hang", c.checked, c.unchecked},
         "bootsim: --fail-on: \"none,hang\": none stands alone\n"},
    };
    for (const Case &k : cases) {
        const simtest::Command r = faultsDiff(k.args);
        EXPECT_EQ(r.status, 2) << k.err;
        EXPECT_EQ(r.err, k.err);
        EXPECT_EQ(r.out, "");
    }
    // The options of a run or a campaign shape no diff.
    const simtest::Command run =
        simtest::runBootsim({"--chip-id", "1", "faults", "diff", c.checked, c.unchecked});
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.err,
              "bootsim: faults diff: --chip-id applies to a campaign or a run, not to diff\n");
    const simtest::Command campaign =
        simtest::runBootsim({"faults", "--models", "skip", "diff", c.checked, c.unchecked});
    EXPECT_EQ(campaign.status, 2);
    EXPECT_EQ(campaign.err,
              "bootsim: faults diff: --models applies to a campaign or a run, not to diff\n");
}

// The shards of a campaign interrupted, one at the end of a record and one within a record: the
// report refuses them, naming each; resumed, they are put back together as the whole campaign.
TEST(FaultsReport, InterruptedShardsResumedGiveTheWholeCampaign) {
    const std::string image = simtest::bootImagePath();
    test::TempDir dir;
    const std::string whole = campaignFile(dir, "whole.jsonl", {"--range", RANGE}, image);
    std::vector<std::string> shards;
    for (const char *k : {"1/3", "2/3", "3/3"})
        shards.push_back(campaignFile(dir, std::string("shard") + k[0] + ".jsonl",
                                      {"--range", RANGE, "--shard", k}, image));
    const std::string second = test::readFile(shards[1]), third = test::readFile(shards[2]);
    // The second shard cut after its header and 10 records, the third 25 bytes into its 5th.
    size_t at = 0;
    for (int i = 0; i < 11; ++i)
        at = second.find('\n', at) + 1;
    ASSERT_TRUE(test::writeFile(shards[1], second.substr(0, at)));
    at = 0;
    for (int i = 0; i < 5; ++i)
        at = third.find('\n', at) + 1;
    ASSERT_TRUE(test::writeFile(shards[2], third.substr(0, at + 25)));

    auto report = [&](const std::vector<std::string> &files) {
        std::vector<std::string> args = {"faults", "report", "--out", dir.path() + "/merged.jsonl"};
        args.insert(args.end(), files.begin(), files.end());
        return simtest::runBootsim(args);
    };
    const simtest::Command cut = report(shards);
    EXPECT_EQ(cut.status, 2);
    // Ids 45 to 89 are the second shard's, 90 to 134 the third's.
    EXPECT_EQ(cut.err, "bootsim: faults report: " + shards[1] +
                           ": ids 55 to 89 are missing (the shard was interrupted: bootsim faults "
                           "--resume " +
                           shards[1] + " goes on with it)\n");
    const simtest::Command partial = report({shards[0], shards[2]});
    EXPECT_EQ(partial.err, "bootsim: faults report: the records of shard 2/3 (ids 45 to 89) are "
                           "missing: give every shard's file\n");
    for (size_t k : {1, 2}) {
        const simtest::Command r =
            simtest::runBootsim({"faults", "--range", RANGE, "--shard", k == 1 ? "2/3" : "3/3",
                                 "--resume", shards[k], image});
        EXPECT_NE(r.status, 2) << r.err;
    }
    EXPECT_EQ(test::readFile(shards[1]), second);
    EXPECT_EQ(test::readFile(shards[2]), third);
    const simtest::Command merged = report({shards[2], shards[0], shards[1]});
    EXPECT_EQ(merged.status, 1) << merged.err;
    EXPECT_EQ(test::readFile(dir.path() + "/merged.jsonl"), test::readFile(whole));
}

// The source files outside the tree are named in the header: the report's fault map leaves them
// out as the campaign's does, and says so.
TEST(FaultsReport, TheFaultMapLeavesOutTheFilesTheHeaderNamesOutsideTheTree) {
    test::TempDir dir;
    const std::string campaignMap = dir.path() + "/campaign.info", map = dir.path() + "/map.info";
    simtest::Command run;
    const std::string records = campaignFile(
        dir, "records.jsonl",
        {"--models", "skip", "--fault-map", campaignMap, "--fault-map-class", "corrupt"},
        campaignProgram(), &run);
    const simtest::Command r = simtest::runBootsim(
        {"faults", "report", "--fault-map", map, "--fault-map-class", "corrupt", records});
    EXPECT_EQ(r.status, run.status) << r.err;
    EXPECT_EQ(r.err, run.err);
    EXPECT_EQ(r.err, "bootsim: faults: warning: the fault map leaves out 1 source file(s) outside "
                     "the source tree, the first \"/opt/elsewhere/outside.c\"\n");
    EXPECT_EQ(test::readFile(map), test::readFile(campaignMap));
    EXPECT_EQ(r.out, asReported(run.out, sha256sum(campaignProgram())));
}

// Output that did not reach its file fails the report and the diff (exit 1), naming it.
TEST(FaultsReport, AReportOrADiffThatCannotBeWrittenFails) {
    const DiffCampaigns c;
    simtest::Spawn full;
    full.stdoutPath = "/dev/full";
    struct Case {
        std::vector<std::string> args;
        bool toFull; // standard output on /dev/full
        std::string err;
    };
    const Case cases[] = {
        {{"faults", "report", "--out", "/dev/full", c.checked},
         false,
         "bootsim: writing the records to /dev/full failed: No space left on device\n"},
        {{"faults", "report", "--fail-on", "none", c.checked},
         true,
         "bootsim: writing the summary to standard output failed: No space left on device\n"},
        {{"faults", "diff", c.checked, c.checked},
         true,
         "bootsim: writing the report to standard output failed: No space left on device\n"},
    };
    for (const Case &k : cases) {
        const simtest::Command r =
            k.toFull ? simtest::runBootsim(k.args, full) : simtest::runBootsim(k.args);
        EXPECT_EQ(r.status, 1) << k.err;
        EXPECT_EQ(r.err, k.err);
    }
}

// A place with more new results than the diff lists ids of: the first ten, then "...".
TEST(FaultsDiff, ANewResultListsTheFirstTenIdsOfItsRecords) {
    test::TempDir dir;
    const std::string before = campaignFile(dir, "checked.jsonl", {"--models", "flip"},
                                            simtest::programPath("diffcheck-checked"));
    const std::string after = campaignFile(dir, "unchecked.jsonl", {"--models", "flip"},
                                           simtest::programPath("diffcheck-unchecked"));
    const std::string store = "tests/sim/programs/diffcheck.S:16";
    auto security = [&](const std::string &path) {
        std::vector<uint64_t> ids;
        for (const json &r : parse(splitHeader(test::readFile(path)).second))
            if (r["line"] == store && r["outcome"] == "security")
                ids.push_back(r["id"]);
        return ids;
    };
    const std::vector<uint64_t> was = security(before), now = security(after);
    ASSERT_GT(now.size(), was.size() + 10) << "more new results than are listed";
    std::string listed;
    for (size_t i = 0; i < 10; ++i)
        listed += (i ? ", " : "") + std::to_string(now[i]);
    const simtest::Command r = faultsDiff({"--fail-on", "security", before, after});
    EXPECT_EQ(r.status, 1) << r.err;
    const std::string want = "  security  " + std::to_string(now.size() - was.size()) + " new at " +
                             store + " in _start (flip; " + std::to_string(was.size()) +
                             " before; after's ids " + listed + ", ...)\n";
    EXPECT_TRUE(simtest::contains(r.out, "\nnew results in security:\n")) << r.out;
    EXPECT_TRUE(simtest::contains(r.out, "\n" + want)) << want << r.out;
}
