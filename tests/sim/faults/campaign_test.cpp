// Fault campaigns on real runs, through the library: the weak-check test program, whose every
// skip outcome is written out here by hand, and the boot image restricted to
// initSecuritySettings and to udelay. The records are read back as JSON, as a user reads them.

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <atomic>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "faults/campaign.h"
#include "faults/why.h"
#include "image/line_table.h"
#include "image/memory_map.h"
#include "image/symbols.h"
#include "register_map.h"
#include "sim_support.h"
#include "text.h"

namespace {

using nlohmann::json;
namespace faults = sim::faults;

faults::CampaignOptions options(const std::string &models, unsigned jobs = 4) {
    faults::CampaignOptions o;
    std::string why;
    std::optional<std::vector<faults::ModelSpec>> m = faults::parseModels(models, why);
    EXPECT_TRUE(m) << why;
    if (m)
        o.models = *m;
    o.jobs = jobs;
    return o;
}

std::optional<faults::AddressRange> functionRange(const sim::ElfImage &image,
                                                  const std::string &name) {
    sim::SymbolTable symbols(image.symbols);
    std::optional<sim::FunctionEntry> f = symbols.function(name);
    std::optional<sim::CodeRange> code = f ? symbols.codeAt(f->addr) : std::nullopt;
    if (!code)
        return std::nullopt;
    return faults::AddressRange{code->start, code->end};
}

struct Campaigned {
    std::string jsonl;
    std::vector<json> records;
    faults::CampaignResult result;
};

Campaigned campaign(const sim::ElfImage &image, const faults::CampaignOptions &o,
                    const sim::LineTable &lines, sim::SimConfig config = {}) {
    faults::Campaign c(image, config, o, lines);
    std::ostringstream out;
    Campaigned r;
    r.result = c.run(&out, nullptr);
    r.jsonl = out.str();
    for (const std::string &line : test::splitLines(r.jsonl))
        r.records.push_back(json::parse(line));
    return r;
}

const sim::LineTable &bootLines() {
    static const sim::LineTable lines(simtest::bootImagePath(), SOURCE_DIR);
    return lines;
}

// ---- the weak check

struct Expected {
    uint32_t address;
    uint32_t execution;
    const char *outcome;
    const char *why;
};

// Every site of the weak-check program (tests/sim/programs/weakcheck.S) and what skipping it
// does. The program loads 0xFFF00000 onwards; udelay's loop is the three instructions at
// 0xFFF00070, its passes folded but for the first, second and last (168 reads of the timer).
const Expected WEAK_CHECK_SKIPS[] = {
    {0xFFF00000, 1, "masked", "ldr r0, =flag, done twice"},
    {0xFFF00004, 1, "masked", "ldr r0, =flag, the second"},
    {0xFFF00008, 1, "masked", "mov r1, #0x5a, done twice"},
    {0xFFF0000C, 1, "masked", "mov r1, #0x5a, the second"},
    {0xFFF00010, 1, "masked", "str r1, [r0], done twice"},
    {0xFFF00014, 1, "masked", "str r1, [r0], the second"},
    {0xFFF00018, 1, "masked", "mov r0, #4, done twice"},
    {0xFFF0001C, 1, "masked", "mov r0, #4, the second"},
    {0xFFF00020, 1, "short-wait", "bl udelay: no wait at all"},
    {0xFFF00064, 1, "hang", "ldr r3, =timer: the loop polls RAM at 0, which never changes"},
    {0xFFF00068, 1, "masked", "the start read: r2 still holds 0, as the timer does"},
    {0xFFF0006C, 1, "masked", "the target 4 + 0 is r0 as it was"},
    {0xFFF00070, 1, "masked", "a poll left out: the next comes one pass later"},
    {0xFFF00074, 1, "masked", "cmp: the carry is still clear from reset, blo loops"},
    {0xFFF00078, 1, "short-wait", "blo of the first pass: udelay returns at once"},
    {0xFFF00070, 2, "masked", "a poll left out"},
    {0xFFF00074, 2, "masked", "cmp: the flags of the pass before loop again"},
    {0xFFF00078, 2, "short-wait", "blo of the second pass"},
    {0xFFF00070, 3, "masked", "a poll left out"},
    {0xFFF00074, 167, "masked", "cmp of the pass before the last: the flags loop again"},
    {0xFFF00078, 167, "masked", "blo a pass early, in the tick the wait ends in anyway"},
    {0xFFF00070, 168, "masked", "the last poll left out: one more pass in the same tick"},
    {0xFFF00074, 168, "masked", "cmp: the flags before loop once more, in the same tick"},
    {0xFFF00078, 168, "masked", "blo, not taken anyway"},
    {0xFFF0007C, 1, "crash", "bx lr: execution runs into the literal pool"},
    {0xFFF00024, 1, "masked", "ldr r0, =flag, done twice"},
    {0xFFF00028, 1, "masked", "ldr r0, =flag, the second"},
    {0xFFF0002C, 1, "masked", "movs r4, #1: the compare sets the flags anyway"},
    {0xFFF00030, 1, "masked", "ldr r1, [r0], done twice"},
    {0xFFF00034, 1, "masked", "ldr r1, [r0], the second"},
    {0xFFF00038, 1, "security", "cmp: the flags of movs r4 (Z clear) take the branch away"},
    {0xFFF0003C, 1, "security", "beq: falls into b handOff around the security write"},
    {0xFFF00044, 1, "masked", "ldr r2, =ACR 0x060, done twice"},
    {0xFFF00048, 1, "masked", "ldr r2, the second"},
    {0xFFF0004C, 1, "masked", "mov r3, #8, done twice"},
    {0xFFF00050, 1, "masked", "mov r3, #8, the second"},
    {0xFFF00054, 1, "masked", "str r3, [r2], done twice"},
    {0xFFF00058, 1, "masked", "str r3, [r2], the second"},
    {0xFFF0005C, 1, "hijack", "ldr sp: the hand-off with the bring-up's stack pointer"},
    {0xFFF00060, 1, "hang", "mov pc: runs on into udelay with the flag's address as ticks"},
};

class WeakCheck : public ::testing::TestWithParam<bool> {};

TEST_P(WeakCheck, SkippingFindsTheCheckAndNothingElseAsSecurity) {
    sim::SimConfig config;
    config.skipIdlePolls = GetParam();
    const Campaigned c =
        campaign(simtest::program("weakcheck"), options("skip"), sim::LineTable(), config);
    ASSERT_EQ(c.records.size(), std::size(WEAK_CHECK_SKIPS));
    std::set<std::string> security;
    for (size_t i = 0; i < c.records.size(); ++i) {
        const json &r = c.records[i];
        const Expected &e = WEAK_CHECK_SKIPS[i];
        SCOPED_TRACE(std::to_string(i) + ": " + e.why);
        EXPECT_EQ(r["id"], i);
        EXPECT_EQ(r["address"], chip::hex(e.address));
        EXPECT_EQ(r["execution"], e.execution);
        EXPECT_EQ(r["outcome"], e.outcome) << r.dump();
        if (r["outcome"] == "security")
            security.insert(r["instruction"].get<std::string>());
    }
    EXPECT_EQ(security, (std::set<std::string>{"cmp r1, #0x5a", "beq #0xfff00044"}));
    // The check's faults say what they did to the security setting.
    const json &branch = c.records[31];
    ASSERT_EQ(branch["registers"].size(), 1u);
    EXPECT_EQ(branch["registers"][0]["register"], "ACR 0x060 security");
    EXPECT_EQ(branch["registers"][0]["golden"], "0x00000008");
    EXPECT_EQ(branch["registers"][0]["faulted"], "0x00000000");
    // The wait cut short says by how much.
    const json &call = c.records[8];
    ASSERT_EQ(call["waits"].size(), 1u);
    EXPECT_EQ(call["waits"][0]["faulted"], 0);
    EXPECT_EQ(call["waits"][0]["golden"], 4);
}

INSTANTIATE_TEST_SUITE_P(IdlePasses, WeakCheck, ::testing::Bool(),
                         [](const auto &info) { return info.param ? "counted" : "emulated"; });

TEST(WeakCheckSites, AreTheSameWithAndWithoutIdleCounting) {
    const sim::ElfImage &image = simtest::program("weakcheck");
    std::vector<std::vector<std::pair<uint32_t, uint32_t>>> sites;
    for (bool skip : {true, false}) {
        sim::SimConfig config;
        config.skipIdlePolls = skip;
        faults::Golden golden(image, config, {});
        std::vector<std::pair<uint32_t, uint32_t>> s;
        for (const faults::Site &site : golden.sites())
            s.emplace_back(site.pc, site.execution);
        sites.push_back(s);
        // 168 polls: the 3 passes kept stand for 164.
        EXPECT_EQ(golden.folding().loops, 1u);
        EXPECT_EQ(golden.folding().passes, 164u);
        EXPECT_EQ(golden.folding().executions, 164u * 3);
        EXPECT_EQ(golden.executions(0xFFF00070), 168u);
    }
    EXPECT_EQ(sites[0], sites[1]);
    ASSERT_EQ(sites[0].size(), std::size(WEAK_CHECK_SKIPS));
    for (size_t i = 0; i < sites[0].size(); ++i) {
        EXPECT_EQ(sites[0][i].first, WEAK_CHECK_SKIPS[i].address) << i;
        EXPECT_EQ(sites[0][i].second, WEAK_CHECK_SKIPS[i].execution) << i;
    }
}

// Reads of the timer in udelay, corrupted: where the target and the polls go.
TEST(WeakCheckReads, CutTheWaitHangOrChangeNothingAsTheLoopDecides) {
    const Campaigned c = campaign(simtest::program("weakcheck"), options("read"), sim::LineTable());
    struct Read {
        uint32_t address;
        uint32_t execution;
        const char *corruption;
        const char *outcome;
        const char *why;
    };
    const Read expected[] = {
        {0xFFF00068, 1, "all ones", "short-wait", "the target 4 + 0xFFFFFFFF is 3 ticks"},
        {0xFFF00068, 1, "bit 31", "hang", "the target lies 2^31 ticks away"},
        {0xFFF00068, 1, "bit 0", "masked", "a start one tick late: the wait ends a tick later"},
        {0xFFF00070, 168, "0", "masked", "the last poll reads 0: one more pass, in the same tick"},
        {0xFFF00070, 1, "all ones", "short-wait", "the first poll is past any target"},
    };
    for (const Read &e : expected) {
        SCOPED_TRACE(e.why);
        bool found = false;
        for (const json &r : c.records) {
            if (r["address"] != chip::hex(e.address) || r["execution"] != e.execution ||
                r["read"]["corruption"] != e.corruption)
                continue;
            found = true;
            EXPECT_EQ(r["outcome"], e.outcome) << r.dump();
            EXPECT_EQ(r["read"]["register"], "ACR 0x010 timer");
        }
        EXPECT_TRUE(found);
    }
    // The start read gave 0: no "0" variant of it, all ones and 32 bits.
    size_t startReads = 0;
    for (const json &r : c.records)
        startReads += r["address"] == chip::hex(0xFFF00068);
    EXPECT_EQ(startReads, 33u);
}

// ---- the boot image

std::vector<json> recordsWhere(const std::vector<json> &records, const std::string &model,
                               const std::string &instruction) {
    std::vector<json> out;
    for (const json &r : records)
        if (r["model"] == model && r["instruction"] == instruction)
            out.push_back(r);
    return out;
}

TEST(BootFaults, InitSecuritySettingsIsLostBySkippingItsWriteNotByCorruptingTheRead) {
    const sim::ElfImage *image = simtest::bootImage();
    ASSERT_NE(image, nullptr);
    faults::CampaignOptions o = options("skip,flip,read");
    o.golden.range = functionRange(*image, "initSecuritySettings");
    ASSERT_TRUE(o.golden.range);
    const Campaigned c = campaign(*image, o, bootLines());

    // Skipping the write of ACR 0x060 hands off without the security setting.
    const std::vector<json> write = recordsWhere(c.records, "skip", "str r3, [r2]");
    ASSERT_EQ(write.size(), 1u);
    EXPECT_EQ(write[0]["outcome"], "security");
    // busWrite32, inlined in busSetBits32.
    EXPECT_EQ(write[0]["line"], "firmware/regs/bus.h:52");
    ASSERT_EQ(write[0]["registers"].size(), 1u);
    EXPECT_EQ(write[0]["registers"][0]["address"], "0x0D800060");

    // The read before it is ORed with bit 3 before it is written back: a read corrupted in the
    // bit-3 position changes nothing, and no corruption of the read clears the bit; they only
    // set other bits of the register.
    const std::vector<json> reads = recordsWhere(c.records, "read", "ldr r1, [r2]");
    ASSERT_EQ(reads.size(), 33u); // it reads 0: all ones and 32 bits
    for (const json &r : reads) {
        EXPECT_EQ(r["read"]["register"], "ACR 0x060 security");
        EXPECT_EQ(r["outcome"], r["read"]["corruption"] == "bit 3" ? "masked" : "corrupt")
            << r.dump();
    }
    // The fault that does what a bit-3 corruption before the write would: the mask itself
    // loses bit 3 (movs r3, #8 becomes movs r3, #0).
    bool maskLost = false;
    for (const json &r : recordsWhere(c.records, "flip", "movs r3, #8"))
        if (r["bit"] == 3) {
            maskLost = true;
            EXPECT_EQ(r["faulted"], "movs r3, #0");
            EXPECT_EQ(r["outcome"], "security");
        }
    EXPECT_TRUE(maskLost);

    // security: exactly the hand-offs with bit 3 of ACR 0x060 other than the golden run's.
    for (const json &r : c.records) {
        bool bit3 = false;
        for (const json &d : r["registers"])
            if (d["address"] == "0x0D800060")
                bit3 = ((std::stoul(d["golden"].get<std::string>(), nullptr, 16) ^
                         std::stoul(d["faulted"].get<std::string>(), nullptr, 16)) &
                        8) != 0;
        const bool handOff =
            r["verdict"].get<std::string>().rfind("hand-off", 0) == 0 &&
            r["verdict"].get<std::string>().find("wrong state") == std::string::npos;
        EXPECT_EQ(r["outcome"] == "security", handOff && bit3) << r.dump();
    }
}

// Each record names the line of its instruction and the call site in the image's own function:
// initSecuritySettings is busSetBits32 inlined, its read, OR and write (busRead32 and busWrite32
// inlined in turn) all made by the call on line 13; its return is its own line 14.
TEST(BootFaults, InitSecuritySettingsRecordsNameTheCallOnLine13AsTheirSite) {
    const sim::ElfImage *image = simtest::bootImage();
    ASSERT_NE(image, nullptr);
    faults::CampaignOptions o = options("skip");
    o.golden.range = functionRange(*image, "initSecuritySettings");
    ASSERT_TRUE(o.golden.range);
    const Campaigned c = campaign(*image, o, bootLines());
    // address, function, instruction, line, site
    const std::vector<std::string> expected = {
        "0xFFF00108 initSecuritySettings+0x0 ldr r2, [pc, #8] | firmware/regs/bus.h:49 | "
        "firmware/chip/init_sec.cpp:13",
        "0xFFF0010A initSecuritySettings+0x2 movs r3, #8 | firmware/regs/bus.h:65 | "
        "firmware/chip/init_sec.cpp:13",
        "0xFFF0010C initSecuritySettings+0x4 ldr r1, [r2] | firmware/regs/bus.h:49 | "
        "firmware/chip/init_sec.cpp:13",
        "0xFFF0010E initSecuritySettings+0x6 orrs r3, r1 | firmware/regs/bus.h:65 | "
        "firmware/chip/init_sec.cpp:13",
        "0xFFF00110 initSecuritySettings+0x8 str r3, [r2] | firmware/regs/bus.h:52 | "
        "firmware/chip/init_sec.cpp:13",
        "0xFFF00112 initSecuritySettings+0xA bx lr | firmware/chip/init_sec.cpp:14 | "
        "firmware/chip/init_sec.cpp:14",
    };
    std::vector<std::string> found;
    for (const json &r : c.records)
        found.push_back(r["address"].get<std::string>() + " " + r["function"].get<std::string>() +
                        " " + r["instruction"].get<std::string>() + " | " +
                        r["line"].get<std::string>() + " | " + r["site"].get<std::string>());
    EXPECT_EQ(found, expected);
}

// The summary ranks the function and call site, and the fault map counts on the call site: the
// security results of initSecuritySettings all fall on line 13 of init_sec.cpp, none on the
// inlined bus helpers' lines.
TEST(BootFaults, SummaryAndFaultMapCountOnTheCallSite) {
    const sim::ElfImage *image = simtest::bootImage();
    ASSERT_NE(image, nullptr);
    faults::CampaignOptions o = options("skip,flip,read");
    o.golden.range = functionRange(*image, "initSecuritySettings");
    ASSERT_TRUE(o.golden.range);
    faults::Campaign c(*image, {}, o, bootLines());
    const faults::CampaignResult r = c.run(nullptr, nullptr);
    faults::SummaryContext context;
    context.image = "boot.elf";
    context.facts = c.facts("initSecuritySettings");
    context.first = r.first;
    context.end = r.end;
    const std::string summary = faults::formatSummary(context, r.tally);
    const std::string top = "\nfunctions and call sites with the most security and hijack "
                            "results:\n"
                            "  security     33  hijack      1  initSecuritySettings at "
                            "firmware/chip/init_sec.cpp:13\n"
                            "  security      0  hijack      3  initSecuritySettings at "
                            "firmware/chip/init_sec.cpp:14\n";
    ASSERT_GE(summary.size(), top.size());
    EXPECT_EQ(summary.substr(summary.size() - top.size()), top) << summary;
    std::ostringstream map;
    EXPECT_EQ(faults::writeFaultMap(map, r.tally, faults::Outcome::Security, "faults_security"),
              0u);
    EXPECT_EQ(map.str(), "TN:faults_security\n"
                         "SF:firmware/chip/init_sec.cpp\n"
                         "DA:13,33\n"
                         "DA:14,0\n"
                         "LF:2\nLH:1\nend_of_record\n");
}

// The bring-up steps are the calls initChip makes in the golden run, in its order.
TEST(BootFaults, TheBringUpStepsAreInitChipsCallsInTheGoldenRun) {
    const sim::ElfImage *image = simtest::bootImage();
    ASSERT_NE(image, nullptr);
    faults::GoldenOptions o;
    o.range = functionRange(*image, "initSecuritySettings");
    const faults::Golden golden(*image, {}, o);
    std::vector<std::string> steps;
    uint64_t last = 0;
    for (const faults::BringUpStep &s : golden.steps()) {
        steps.push_back(s.name + " " + chip::hex(s.returnAddr));
        EXPECT_LT(last, s.entered) << s.name;
        EXPECT_LT(s.entered, s.returned) << s.name;
        last = s.returned;
    }
    EXPECT_LT(last, golden.result().cycles);
    const std::vector<std::string> expected = {
        "getChipId 0xFFF00B12",
        "init_AI_PLL 0xFFF00B1A",
        "init_VI_PLL 0xFFF00B20",
        "init_USB_PLL 0xFFF00B24",
        "enableChipBlocks 0xFFF00B28",
        "initIOs 0xFFF00B2C",
        "init_USB_Qorv 0xFFF00B32",
        "initGPIO 0xFFF00B36",
        "initSecuritySettings 0xFFF00B3A",
        "initSWWorkArounds 0xFFF00B42",
        "initHWFixes 0xFFF00B4A",
    };
    EXPECT_EQ(steps, expected);
}

// A flip in convertMicrosecondsToTicks (called by udelay in enableChipBlocks) turns its
// b #0xfff00378 into b #0xfff003f8: control lands in printf+4, unwinds through
// enableChipBlocks' frame and hands off from initChip's caller, long before the golden run, with
// the steps after it never run.
TEST(BootFaults, AFlipThatHandsOffEarlySaysWhichStepsNeverRan) {
    const sim::ElfImage *image = simtest::bootImage();
    ASSERT_NE(image, nullptr);
    faults::CampaignOptions o = options("flip");
    o.golden.range = functionRange(*image, "convertMicrosecondsToTicks");
    ASSERT_TRUE(o.golden.range);
    faults::Campaign c(*image, {}, o, bootLines());
    std::vector<json> found;
    for (uint64_t id = 0; id < c.plan().size(); ++id) {
        const faults::Fault f = c.plan().at(id);
        const faults::Site &site = c.golden().sites()[f.site];
        if (site.pc == 0xFFF0036C && site.execution == 13 && f.bit == 6)
            found.push_back(json::parse(c.record(f, c.runOne(f))));
    }
    ASSERT_EQ(found.size(), 1u);
    const json &r = found[0];
    EXPECT_EQ(r["instruction"], "b #0xfff00378");
    EXPECT_EQ(r["faulted"], "b #0xfff003f8");
    EXPECT_EQ(r["outcome"], "security");
    const json why = json::parse(R"({"notRun":["initIOs","init_USB_Qorv","initGPIO",
        "initSecuritySettings","initSWWorkArounds","initHWFixes"],"inPart":["enableChipBlocks"],
        "handOff":{"cycle":104800,"golden":443584},
        "offPath":{"address":"0xFFF003F8","function":"printf+0x4"}})");
    EXPECT_EQ(r["why"], why);
}

// A hijack that leaves on-chip memory goes off the golden run's path where it jumps to: a jump
// to an address of RAM, a fetch from unmapped memory. Neither hands off, and neither reaches
// initChip.
TEST(BootFaults, AHijackThatLeavesTheChipIsOffThePathWhereItJumps) {
    const sim::ElfImage *image = simtest::bootImage();
    ASSERT_NE(image, nullptr);
    struct Row {
        const char *function; // the range
        uint32_t pc;
        const char *model;
        unsigned bit;
        const char *faulted;
        const char *offPath;
    };
    const Row rows[] = {
        // blx r3 with r3 never loaded.
        {"_user_start", 0xFFF00B50, "skip", 0, "(skipped)", "0x00000000"},
        // ldr pc loads from one byte further: a word of two halves of vectors.
        {"_start", 0xFFF00000, "flip", 0, "ldr pc, [pc, #0x19]", "0xF0005CFE"},
    };
    const json steps = {"getChipId",         "init_AI_PLL",      "init_VI_PLL",
                        "init_USB_PLL",      "enableChipBlocks", "initIOs",
                        "init_USB_Qorv",     "initGPIO",         "initSecuritySettings",
                        "initSWWorkArounds", "initHWFixes"};
    for (const Row &row : rows) {
        SCOPED_TRACE(row.function);
        faults::CampaignOptions o = options(row.model);
        o.golden.range = functionRange(*image, row.function);
        ASSERT_TRUE(o.golden.range);
        faults::Campaign c(*image, {}, o, bootLines());
        std::vector<json> found;
        for (uint64_t id = 0; id < c.plan().size(); ++id) {
            const faults::Fault f = c.plan().at(id);
            if (c.golden().sites()[f.site].pc == row.pc && f.bit == row.bit)
                found.push_back(json::parse(c.record(f, c.runOne(f))));
        }
        ASSERT_EQ(found.size(), 1u);
        EXPECT_EQ(found[0]["faulted"], row.faulted);
        EXPECT_EQ(found[0]["outcome"], "hijack");
        const json why = {{"notRun", steps},
                          {"inPart", json::array()},
                          {"handOff", nullptr},
                          {"offPath", {{"address", row.offPath}, {"function", row.offPath}}}};
        EXPECT_EQ(found[0]["why"], why) << found[0].dump();
    }
}

// The why of a run that ends early at a checkpoint (the golden run's steps from there on) is
// the why of the same run from reset to its verdict; masked, short-wait and refused runs have
// none.
TEST(BootFaults, EarlyEndGivesTheWhyOfTheRunFromReset) {
    const sim::ElfImage *image = simtest::bootImage();
    ASSERT_NE(image, nullptr);
    faults::CampaignOptions o = options("skip,read,reg");
    o.golden.range = functionRange(*image, "initChip");
    ASSERT_TRUE(o.golden.range);
    const Campaigned early = campaign(*image, o, bootLines());
    o.fromReset = true;
    const Campaigned fromReset = campaign(*image, o, bootLines());
    EXPECT_GT(early.result.tally.endedEarly, early.records.size() / 10);
    size_t withSteps = 0;
    for (const json &r : early.records) {
        const std::string outcome = r["outcome"];
        const bool why = outcome == "security" || outcome == "hijack" || outcome == "corrupt";
        EXPECT_EQ(r.contains("why"), why) << r.dump();
        withSteps += why && !r["why"]["notRun"].empty();
    }
    EXPECT_GT(withSteps, 10u);
    // Faults before the last step that cost no step: the run's own calls of the steps after the
    // fault were found.
    const faults::Golden golden(*image, {}, o.golden);
    ASSERT_FALSE(golden.steps().empty());
    const uint64_t last = golden.steps().back().entered;
    size_t allRan = 0;
    for (const json &r : early.records)
        allRan += r.contains("why") && r["cycle"].get<uint64_t>() < last &&
                  r["why"]["notRun"].empty() && r["why"]["inPart"].empty();
    EXPECT_GT(allRan, 10u);
    EXPECT_EQ(early.jsonl, fromReset.jsonl);
}

TEST(BootFaults, SkippingUdelaysExitTestCutsTheWaitOrChangesNothingAsTheAccountSays) {
    const sim::ElfImage *image = simtest::bootImage();
    ASSERT_NE(image, nullptr);
    faults::CampaignOptions o = options("skip");
    o.golden.range = functionRange(*image, "udelay");
    const Campaigned c = campaign(*image, o, bootLines());
    size_t shortWaits = 0, masked = 0;
    for (const json &r : c.records) {
        const std::string insn = r["instruction"];
        // The loop's exit test: the compare with the target and the branch back.
        if (insn != "cmp r0, r2" && insn.rfind("bhi ", 0) != 0)
            continue;
        SCOPED_TRACE(r.dump());
        const bool cut = !r["waits"].empty();
        EXPECT_EQ(r["outcome"], cut ? "short-wait" : "masked");
        for (const json &w : r["waits"])
            EXPECT_LT(w["faulted"].get<uint64_t>(), w["golden"].get<uint64_t>());
        shortWaits += cut;
        masked += !cut;
    }
    EXPECT_GT(shortWaits, 0u);
    EXPECT_GT(masked, 0u);
}

// From checkpoints with early end, and from reset to the verdict every time: the same records.
TEST(BootFaults, EarlyEndGivesWhatRunningFromResetGives) {
    const sim::ElfImage *image = simtest::bootImage();
    ASSERT_NE(image, nullptr);
    faults::CampaignOptions o = options("skip,read,reg");
    o.golden.range = functionRange(*image, "udelay");
    // A slice of the campaign, where early end comes both ways.
    o.shard = faults::Shard{2, 20};
    const Campaigned early = campaign(*image, o, bootLines());
    o.fromReset = true;
    const Campaigned fromReset = campaign(*image, o, bootLines());
    EXPECT_GT(early.result.tally.endedEarly, early.records.size() / 10);
    EXPECT_EQ(fromReset.result.tally.endedEarly, 0u);
    EXPECT_GT(early.records.size(), 100u);
    EXPECT_EQ(early.jsonl, fromReset.jsonl);
}

// A cap on the checkpoints' memory thins them, and changes no outcome.
TEST(BootFaults, FewerCheckpointsUnderACapGiveTheSameRecords) {
    const sim::ElfImage *image = simtest::bootImage();
    ASSERT_NE(image, nullptr);
    faults::CampaignOptions o = options("skip");
    o.golden.range = functionRange(*image, "initChip");
    const Campaigned all = campaign(*image, o, bootLines());
    faults::Golden golden(*image, {}, o.golden);
    const size_t cap = golden.checkpointBytes() / 4;
    o.golden.maxCheckpointBytes = cap;
    faults::Golden capped(*image, {}, o.golden);
    EXPECT_LE(capped.checkpointBytes(), cap);
    EXPECT_LT(capped.checkpoints().size(), golden.checkpoints().size() / 2);
    EXPECT_EQ(capped.checkpoints().front()->cycle, 0u);
    EXPECT_EQ(campaign(*image, o, bootLines()).jsonl, all.jsonl);
}

// What the checkpoints hold, each page once however many of them share it.
size_t eachPageOnce(const faults::Golden &g) {
    std::set<const sim::MemoryPage *> pages;
    size_t bytes = 0;
    for (const auto &cp : g.checkpoints()) {
        size_t fresh = 0;
        for (const auto &p : cp->memory.pages)
            fresh += pages.insert(p.second.get()).second;
        bytes += cp->bytes(fresh);
    }
    return bytes;
}

// The checkpoints' size counts a page they share once, as they are taken and after a cap has
// thinned them; the summary gives it in KiB, rounded up.
TEST(BootFaults, CheckpointSizeCountsSharedPagesOnceAndTheSummaryRoundsItUp) {
    const sim::ElfImage *image = simtest::bootImage();
    ASSERT_NE(image, nullptr);
    faults::GoldenOptions all;
    all.range = functionRange(*image, "initChip");
    faults::GoldenOptions capped = all;
    capped.maxCheckpointBytes = faults::Golden(*image, {}, all).checkpointBytes() / 4;
    for (const faults::GoldenOptions &o : {all, capped}) {
        SCOPED_TRACE("a cap of " + std::to_string(o.maxCheckpointBytes) + " bytes");
        const faults::Golden golden(*image, {}, o);
        size_t unshared = 0;
        for (const auto &cp : golden.checkpoints())
            unshared += cp->bytes(cp->memory.pages.size());
        ASSERT_GT(golden.checkpoints().size(), 2u);
        EXPECT_EQ(eachPageOnce(golden), golden.checkpointBytes());
        EXPECT_LT(golden.checkpointBytes(), unshared);

        const faults::Plan plan(golden, options("skip").models, false);
        faults::SummaryContext context;
        context.image = "boot.elf";
        context.facts = faults::campaignFacts(golden, plan, "", {});
        context.run = faults::RunFacts{golden.checkpoints().size(), golden.checkpointBytes()};
        const std::string summary = faults::formatSummary(context, faults::Tally{});
        const size_t bytes = golden.checkpointBytes();
        ASSERT_NE(bytes % 1024, 0u) << "a size of whole KiB shows no rounding";
        const std::string line = "checkpoints    " + std::to_string(golden.checkpoints().size()) +
                                 ", " + std::to_string(bytes / 1024 + 1) + " KiB\n";
        EXPECT_NE(summary.find("\n" + line), std::string::npos) << summary;
    }
}

// A run's executed cycles are those from its checkpoint to its end or its early end, and the
// campaign's tally adds them up.
TEST(BootFaults, ARunsExecutedCyclesStartAtItsCheckpoint) {
    const sim::ElfImage *image = simtest::bootImage();
    ASSERT_NE(image, nullptr);
    faults::CampaignOptions o = options("skip,read,reg");
    o.golden.range = functionRange(*image, "udelay");
    o.shard = faults::Shard{2, 20};
    faults::Campaign c(*image, {}, o, bootLines());
    const faults::Golden &golden = c.golden();
    std::set<uint64_t> checkpointCycles;
    for (const auto &cp : golden.checkpoints())
        checkpointCycles.insert(cp->cycle);
    const faults::CampaignResult whole = c.run(nullptr, nullptr);
    uint64_t executed = 0, early = 0, atReturns = 0, toTheEnd = 0,
             first = golden.checkpoints().front()->cycle;
    for (uint64_t id = whole.first; id < whole.end; ++id) {
        const faults::Fault f = c.plan().at(id);
        const faults::FaultResult r = c.runOne(f);
        const uint64_t from = golden.before(golden.sites()[f.site].cycle)->cycle;
        SCOPED_TRACE("run " + std::to_string(id) + " from cycle " + std::to_string(from));
        ASSERT_NE(from, first) << "a run from the first checkpoint tells nothing here";
        if (r.endedEarly && r.atReturn != SIZE_MAX) {
            // Where it met the golden run at a udelay return, whole timer ticks from it.
            ASSERT_LT(r.atReturn, golden.end().waits.size());
            EXPECT_EQ(from + r.executed, golden.end().waits[r.atReturn].end + r.shift);
            EXPECT_EQ(r.shift % static_cast<int64_t>(sim::CYCLES_PER_TICK), 0);
            EXPECT_GT(from + r.executed, golden.sites()[f.site].cycle);
            ++atReturns;
        } else if (r.endedEarly) {
            // It ends where it met the golden run, at a later checkpoint.
            EXPECT_EQ(r.shift, 0);
            EXPECT_EQ(checkpointCycles.count(from + r.executed), 1u) << r.executed;
            EXPECT_GT(from + r.executed, golden.sites()[f.site].cycle);
            ++early;
        } else {
            EXPECT_EQ(r.executed, r.end.cycles - from);
            ++toTheEnd;
        }
        executed += r.executed;
    }
    EXPECT_GT(early, 0u);
    EXPECT_GT(atReturns, 0u);
    EXPECT_GT(toTheEnd, 0u);
    EXPECT_EQ(whole.tally.executed, executed);
}

// A boot that rewrites its code ahead as it runs (tests/sim/programs/selfrewrite.S): the runs from
// checkpoints, which may lie between a store into code and that code, give the records of the
// runs from reset, for every model.
TEST(SelfRewritingFaults, FromCheckpointsGiveWhatRunningFromResetGives) {
    const sim::ElfImage &image = simtest::program("selfrewrite");
    const sim::LineTable none;
    faults::CampaignOptions o = options("skip,read,reg");
    o.shard = faults::Shard{2, 8};
    const Campaigned early = campaign(image, o, none);
    o.fromReset = true;
    const Campaigned fromReset = campaign(image, o, none);
    EXPECT_GT(early.result.tally.endedEarly, early.records.size() / 10);
    EXPECT_EQ(fromReset.result.tally.endedEarly, 0u);
    EXPECT_GT(early.records.size(), 1000u);
    EXPECT_EQ(early.jsonl, fromReset.jsonl);

    // Bit flips of the code, a slice of them.
    o = options("flip");
    o.shard = faults::Shard{3, 10};
    const Campaigned flippedEarly = campaign(image, o, none);
    o.fromReset = true;
    const Campaigned flippedFromReset = campaign(image, o, none);
    EXPECT_GT(flippedEarly.records.size(), 500u);
    EXPECT_EQ(flippedEarly.jsonl, flippedFromReset.jsonl);
}

// The golden run keeps as many sites as the cap and refuses one more.
TEST(WeakCheckSites, AreCappedExactlyAtTheirLimit) {
    const size_t n = std::size(WEAK_CHECK_SKIPS);
    faults::GoldenOptions o;
    o.maxSites = n;
    EXPECT_EQ(faults::Golden(simtest::program("weakcheck"), {}, o).sites().size(), n);
    o.maxSites = n - 1;
    try {
        faults::Golden(simtest::program("weakcheck"), {}, o);
        ADD_FAILURE() << "a golden run with more sites than its cap";
    } catch (const faults::CampaignError &e) {
        EXPECT_EQ(std::string(e.what()),
                  "the golden run has " + std::to_string(n) + " fault sites, more than the " +
                      std::to_string(n - 1) + " a campaign keeps: restrict them with --range");
    }
}

// An output that takes so many bytes and fails every write after them.
class FillingBuffer final : public std::streambuf {
  public:
    explicit FillingBuffer(size_t room) : room_(room) {}
    const std::string &text() const { return text_; }

  protected:
    std::streamsize xsputn(const char *s, std::streamsize n) override {
        const size_t taken = std::min(static_cast<size_t>(n), room_ - text_.size());
        text_.append(s, taken);
        return static_cast<std::streamsize>(taken);
    }
    int_type overflow(int_type c) override {
        if (traits_type::eq_int_type(c, traits_type::eof()))
            return traits_type::not_eof(c);
        const char ch = traits_type::to_char_type(c);
        return xsputn(&ch, 1) == 1 ? c : traits_type::eof();
    }

  private:
    size_t room_;
    std::string text_;
};

// The records go out a chunk of 32 runs at a time: a write that fails stops the campaign, which
// counts only the runs of the chunks written before, and is not taken for an interruption.
TEST(WeakCheckReads, ACampaignStopsAtARecordItCannotWriteAndCountsOnlyThoseWritten) {
    const sim::ElfImage &image = simtest::program("weakcheck");
    const sim::LineTable noLines;
    const Campaigned all = campaign(image, options("read"), noLines);
    ASSERT_GT(all.records.size(), 64u);
    const std::vector<std::string> lines = test::splitLines(all.jsonl);
    size_t chunk = 0; // the bytes of the first 32 records
    for (size_t i = 0; i < 32; ++i)
        chunk += lines[i].size() + 1;
    struct Case {
        const char *what;
        size_t room;
        uint64_t runs;     // counted in the tally
        size_t written;    // bytes of the records
        const char *error; // the campaign's write error
    };
    const Case cases[] = {
        {"nothing written", 0, 0, 0, "the records could not be written"},
        {"the first chunk", chunk, 32, chunk, "the records could not be written"},
        {"the first chunk but a byte", chunk - 1, 0, chunk - 1, "the records could not be written"},
        {"all of them", all.jsonl.size(), all.records.size(), all.jsonl.size(), ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        FillingBuffer buffer(c.room);
        std::ostream out(&buffer);
        faults::Campaign campaign(image, {}, options("read"), noLines);
        const faults::CampaignResult r = campaign.run(&out, nullptr);
        EXPECT_EQ(r.writeError, c.error);
        EXPECT_FALSE(r.interrupted);
        EXPECT_EQ(r.tally.runs, c.runs);
        EXPECT_EQ(buffer.text(), all.jsonl.substr(0, c.written));
    }
}

// Past a record it cannot write the campaign stops handing out runs: its workers run at most the
// chunks already handed out, not the rest of the campaign. The runs are seen through the chip's
// register reads, which every faulted run makes.
TEST(BootFaults, ACampaignStopsRunningAtARecordItCannotWrite) {
    const sim::ElfImage *image = simtest::bootImage();
    ASSERT_NE(image, nullptr);
    const sim::LineTable noLines;
    std::atomic<uint64_t> reads{0};
    sim::SimConfig config;
    config.readOverride = [&reads](uint32_t, uint32_t &) {
        ++reads;
        return false;
    };
    // The reads of the faulted runs of a campaign of skips, its records written to out.
    auto faultedReads = [&](std::ostream *out) {
        faults::Campaign c(*image, config, options("skip", 2), noLines);
        const uint64_t golden = reads;
        const faults::CampaignResult r = c.run(out, nullptr);
        return std::make_pair(reads - golden, r.writeError);
    };
    const auto all = faultedReads(nullptr);
    EXPECT_EQ(all.second, "");
    FillingBuffer full(0);
    std::ostream out(&full);
    const auto failed = faultedReads(&out);
    EXPECT_EQ(failed.second, "the records could not be written");
    // Two workers hand out at most 8 chunks of 32 runs ahead, of the 155 chunks of the 4933 runs.
    EXPECT_LT(failed.first * 4, all.first) << failed.first << " of " << all.first;
}

} // namespace

namespace {

// The function a record names, without its offset: the summary ranks by it.
TEST(FaultMap, AFunctionIsItsLocationWithoutTheOffset) {
    struct Row {
        const char *location, *function;
    } rows[] = {
        {"initSecuritySettings+0x8", "initSecuritySettings"},
        {"fw::operator+(int)+0x1C", "fw::operator+(int)"},
        {"fw::operator+0x4", "fw::operator"},
        {"shift<(1+0x2)>()+0x8", "shift<(1+0x2)>()"},
        {"0xFFF00000", "0xFFF00000"},
        {"+0x4", "+0x4"},
    };
    for (const Row &r : rows)
        EXPECT_EQ(faults::functionOfLocation(r.location), r.function) << r.location;
}

// The fault map is an lcov tracefile that genhtml reads files from: a file outside the source
// tree is counted in the tally and named by the summary, but never written as an SF record.
TEST(FaultMap, LeavesOutFilesOutsideTheSourceTree) {
    const std::string inside = "firmware/chip/init_sec.cpp", outside = "/etc/passwd";
    faults::Tally t;
    t.add(0, &inside, 13, false, faults::Outcome::Security, false, 10);
    t.add(0, &inside, 13, false, faults::Outcome::Security, false, 10);
    t.add(0, &outside, 7, true, faults::Outcome::Security, false, 10);
    t.add(0, &inside, 14, false, faults::Outcome::Masked, false, 10);
    std::ostringstream out;
    EXPECT_EQ(faults::writeFaultMap(out, t, faults::Outcome::Security, "faults_security"), 1u);
    EXPECT_EQ(out.str(), "TN:faults_security\n"
                         "SF:firmware/chip/init_sec.cpp\n"
                         "DA:13,2\n"
                         "DA:14,0\n"
                         "LF:2\nLH:1\nend_of_record\n");
    EXPECT_EQ(t.count(faults::Outcome::Security), 3u);
}

// ---- early end at udelay returns, and endless loops counted (tests/sim/programs/shiftwait.S)

namespace shiftwait {

constexpr uint32_t COUNT = 0xFFF0000A;      // movs r4, #32: the first loop's count
constexpr uint32_t TIMER_LOAD = 0xFFF0002E; // ldr r3, =timer: udelay's first instruction

// The timer start at which the golden run's second wait aims at the timer's last value, so that
// the same wait a tick later aims past it, at 0.
uint32_t lastValueStart(const faults::Golden &golden) {
    const sim::Wait &second = golden.end().waits.at(1);
    const uint64_t startTick = (second.cycle + 1) / sim::CYCLES_PER_TICK; // its start read
    return static_cast<uint32_t>(0xFFFFFFFFull - (startTick + 8));
}

// One skip of shiftwait from its checkpoint, and from reset with and without idle counting.
struct Ran {
    faults::FaultResult early;
    std::string record, fromReset, everyPass;
};

Ran runSkip(const faults::Golden &golden, const sim::SimConfig &config, uint32_t pc,
            uint32_t execution) {
    const sim::ElfImage &image = simtest::program("shiftwait");
    const sim::LineTable none;
    std::vector<faults::ModelSpec> skip = options("skip").models;
    faults::Plan plan(golden, skip, false);
    faults::RecordWriter writer(image, golden, none);
    sim::SimConfig everyPass = config;
    everyPass.skipIdlePolls = false;
    faults::Worker early(image, config, golden), reset(image, config, golden, true),
        slow(image, everyPass, golden, true);
    for (uint64_t id = 0; id < plan.size(); ++id) {
        const faults::Fault f = plan.at(id);
        const faults::Site &s = golden.sites()[f.site];
        if (s.pc != pc || s.execution != execution)
            continue;
        Ran r;
        r.early = early.run(f);
        r.record = writer.record(f, r.early);
        r.fromReset = writer.record(f, reset.run(f));
        r.everyPass = writer.record(f, slow.run(f));
        return r;
    }
    ADD_FAILURE() << "no skip at " << chip::hex(pc);
    return Ran{};
}

struct ShiftCase {
    const char *id;
    const char *name;
    bool wrapsShifted; // the timer starts where a tick later wraps the second wait's target
    uint32_t pc;
    const char *outcome;
    // Beyond the golden run's: a tick, less the 1014 cycles of the second wait where it is cut.
    int64_t cycles;
    bool endedEarly;
    size_t atReturn;
    int64_t shift;
};

const ShiftCase SHIFT_CASES[] = {
    {"TickLater", "a tick later at the first return: ended there, a tick later", false, COUNT,
     "masked", 128, true, 0, 128},
    {"TargetWraps", "a tick later, where the second wait's target wraps: run on to its short wait",
     true, COUNT, "short-wait", 128 - 1014, false, SIZE_MAX, 0},
    {"EndlessLoop", "the timer's address left out: the loop on RAM at 0 counted to the budget",
     false, TIMER_LOAD, "hang", 0, false, SIZE_MAX, 0},
};

class ShiftWait : public ::testing::TestWithParam<ShiftCase> {};

TEST_P(ShiftWait, EndsEarlyOnlyWhereTheRunFromResetGivesTheSameRecord) {
    const ShiftCase &c = GetParam();
    SCOPED_TRACE(c.name);
    const sim::ElfImage &image = simtest::program("shiftwait");
    sim::SimConfig config;
    if (c.wrapsShifted) {
        const faults::Golden plain(image, config, {});
        config.chip.timerStart = lastValueStart(plain);
    }
    const faults::Golden golden(image, config, {});
    const Ran r = runSkip(golden, config, c.pc, 1);
    EXPECT_EQ(r.record, r.fromReset);
    EXPECT_EQ(r.record, r.everyPass);
    const json record = json::parse(r.record);
    EXPECT_EQ(record["outcome"], c.outcome);
    if (std::string(c.outcome) == "hang")
        EXPECT_EQ(record["cycles"], golden.hangBudget());
    else
        EXPECT_EQ(record["cycles"], static_cast<int64_t>(golden.end().cycles) + c.cycles);
    EXPECT_EQ(r.early.endedEarly, c.endedEarly);
    EXPECT_EQ(r.early.atReturn, c.atReturn);
    EXPECT_EQ(r.early.shift, c.shift);
}

INSTANTIATE_TEST_SUITE_P(Skips, ShiftWait, ::testing::ValuesIn(SHIFT_CASES),
                         [](const ::testing::TestParamInfo<ShiftCase> &i) {
                             return std::string(i.param.id);
                         });

// Every skip, read and register fault of the program, under both timer starts: the same records
// as from reset.
TEST(ShiftWaitCampaign, EveryRecordIsTheRunFromResetsUnderEitherTimerStart) {
    const sim::ElfImage &image = simtest::program("shiftwait");
    const sim::LineTable none;
    sim::SimConfig wraps;
    wraps.chip.timerStart = lastValueStart(faults::Golden(image, {}, {}));
    for (const sim::SimConfig &config : {sim::SimConfig{}, wraps}) {
        SCOPED_TRACE(config.chip.timerStart);
        faults::CampaignOptions o = options("skip,read,reg");
        const Campaigned early = campaign(image, o, none, config);
        o.fromReset = true;
        const Campaigned fromReset = campaign(image, o, none, config);
        EXPECT_GT(early.result.tally.endedEarly, early.records.size() / 4);
        EXPECT_EQ(early.jsonl, fromReset.jsonl);
    }
}

} // namespace shiftwait

// A slice of the boot's campaign of every model in a function: from checkpoints and udelay
// returns, the records of the runs from reset.
struct BootSlice {
    const char *function;
    const char *models; // between them every model, skip with one count and another
    faults::Shard shard;
};

class BootSlices : public ::testing::TestWithParam<BootSlice> {};

TEST_P(BootSlices, EarlyEndGivesWhatRunningFromResetGives) {
    const sim::ElfImage *image = simtest::bootImage();
    ASSERT_NE(image, nullptr);
    faults::CampaignOptions o = options(GetParam().models);
    o.golden.range = functionRange(*image, GetParam().function);
    ASSERT_TRUE(o.golden.range);
    o.shard = GetParam().shard;
    const Campaigned early = campaign(*image, o, bootLines());
    o.fromReset = true;
    const Campaigned fromReset = campaign(*image, o, bootLines());
    EXPECT_GT(early.result.tally.endedEarly, 0u);
    EXPECT_GT(early.records.size(), 50u);
    EXPECT_EQ(early.jsonl, fromReset.jsonl);
}

const BootSlice BOOT_SLICES[] = {
    {"udelay", "skip:2,read,reg", faults::Shard{5, 40}},
    {"init_USB_Qorv", "skip,flip,read,reg", faults::Shard{3, 30}},
};

INSTANTIATE_TEST_SUITE_P(Functions, BootSlices, ::testing::ValuesIn(BOOT_SLICES),
                         [](const ::testing::TestParamInfo<BootSlice> &i) {
                             return std::string(i.param.function);
                         });

} // namespace
