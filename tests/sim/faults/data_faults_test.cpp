// Faulted runs on the datafaults test program (tests/sim/programs/datafaults.S), whose chip
// identity selects a path: the fail-closed routine and the detected outcome, and the data fault
// models (mem, reg:N, byte), each fault's outcome known from the path. Every record is checked
// against the same run from reset to its verdict.

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdio>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "fault_run_support.h"
#include "faults/faulted_run.h"
#include "faults/plan.h"
#include "faults/report.h"
#include "image/line_table.h"
#include "image/symbols.h"
#include "sim_support.h"
#include "text.h"

namespace {

using nlohmann::json;
namespace faults = sim::faults;

// The paths of datafaults.S, by the chip identity that selects them.
enum PathId : uint32_t {
    CHECKED = 0,
    STACKED = 1,
    LIFESPAN = 2,
    BYTES = 3,
    FAILS_ALWAYS = 4,
    HALTING = 5,
    POLLING = 6,
};

constexpr uint32_t USB_CONTROL = 0x0D800088;
constexpr uint32_t GPIO_OUTPUT = 0x0D8000E0;
const char *const USB = "ACR 0x088 USB control";
const char *const GPIO = "ACR 0x0E0 IOP GPIO output";

const char *const HAND_OFF =
    "hand-off to 0x00100000 from 0xFFF00030 (handoff): ARM state, sp 0x00103800, supervisor "
    "mode, IRQ and FIQ masked";

using faulttest::configFor;
using faulttest::models;
using faulttest::Values;

faults::GoldenOptions halting(const std::string &symbol, bool allPasses = false) {
    faults::GoldenOptions o;
    o.writes = true;
    o.allPasses = allPasses;
    o.failClosed = faults::failClosedOf(simtest::program("datafaults"), symbol);
    return o;
}

// One path: its golden run (halting at the routine `detected` names, by default the image's
// mark) and plan, and a worker from checkpoints and one from reset.
class Guest {
  public:
    explicit Guest(PathId id, const std::string &modelList, const std::string &detected = "",
                   const Values &values = {}, bool allPasses = false)
        : image_(simtest::program("datafaults")), symbols_(image_.symbols),
          config_(configFor(id, values)), golden_(image_, config_, halting(detected, allPasses)),
          plan_(golden_, models(modelList), false), writer_(image_, golden_, lines_),
          early_(image_, config_, golden_), fromReset_(image_, config_, golden_, true) {}

    const faults::Golden &golden() const { return golden_; }
    const faults::Plan &plan() const { return plan_; }

    uint32_t at(const std::string &function, uint32_t offset) const {
        std::optional<sim::FunctionEntry> f = symbols_.function(function);
        EXPECT_TRUE(f) << function;
        return f ? f->addr + offset : 0;
    }

    // The plan's faults of the instruction at pc (its first execution), in id order.
    std::vector<faults::Fault> faultsAt(uint32_t pc) const {
        std::vector<faults::Fault> out;
        for (uint64_t id = 0; id < plan_.size(); ++id) {
            const faults::Fault f = plan_.at(id);
            const faults::Site &s = golden_.sites()[f.site];
            if (s.pc == pc && s.execution == 1)
                out.push_back(f);
        }
        return out;
    }

    // The faulted run from its checkpoint; its record must be the run's from reset and the
    // replay's.
    json run(const faults::Fault &f) {
        const faults::FaultResult early = early_.run(f);
        const faults::FaultResult reset = fromReset_.run(f);
        const std::string record = writer_.record(f, early);
        EXPECT_EQ(record, writer_.record(f, reset));
        EXPECT_EQ(record, writer_.record(f, faults::replay(image_, config_, golden_, f).fault));
        return json::parse(record);
    }

  private:
    const sim::ElfImage &image_;
    sim::SymbolTable symbols_;
    sim::SimConfig config_;
    sim::LineTable lines_;
    faults::Golden golden_;
    faults::Plan plan_;
    faults::RecordWriter writer_;
    faults::Worker early_;
    faults::Worker fromReset_;
};

json record(json head, json registers, uint64_t cycles, const std::string &verdict) {
    // These programs inline nothing: a site is its own line.
    if (head.contains("line") && !head.contains("site"))
        head["site"] = head["line"];
    head["registers"] = std::move(registers);
    head["waits"] = json::array();
    head["cycles"] = cycles;
    head["verdict"] = verdict;
    // These programs have no bring-up steps, and each of their faults that hands off does so at
    // the golden run's cycle.
    const std::string outcome = head.value("outcome", "");
    if ((outcome == "security" || outcome == "corrupt" || outcome == "hijack") &&
        !head.contains("why"))
        head["why"] = {{"notRun", json::array()},
                       {"inPart", json::array()},
                       {"handOff", verdict.rfind("hand-off", 0) == 0
                                       ? json{{"cycle", cycles}, {"golden", cycles}}
                                       : json(nullptr)},
                       {"offPath", nullptr}};
    return head;
}

json difference(const char *name, uint32_t addr, uint32_t golden, uint32_t faulted) {
    return json{{"register", name},
                {"address", chip::hex(addr)},
                {"golden", chip::hex(golden)},
                {"faulted", chip::hex(faulted)}};
}

// "0x1C", as a function+offset names the offset.
std::string offsetText(uint32_t offset) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "0x%X", offset);
    return buf;
}

// A corruption of a 32-bit value as the records name it, and the value it makes of golden: 0,
// all ones (each unless golden is that), then each bit from bit 0.
struct Corrupted {
    std::string corruption;
    uint32_t value;
};
std::vector<Corrupted> corruptionsOf(uint32_t golden) {
    std::vector<Corrupted> out;
    if (golden != 0)
        out.push_back({"0", 0});
    if (golden != 0xFFFFFFFF)
        out.push_back({"all ones", 0xFFFFFFFF});
    for (unsigned b = 0; b < 32; ++b)
        out.push_back({"bit " + std::to_string(b), golden ^ (1u << b)});
    return out;
}

// ---- the fail-closed routine

struct FailClosedRow {
    const char *program;
    const char *symbol; // --detected's; "" for the image's mark
    std::optional<uint32_t> addr;
    const char *name;
    const char *error; // what failClosedOf throws, or nullptr
};

TEST(FailClosed, IsTheSymbolNamedOrTheImagesMarkAndARoutineOfOnChipMemory) {
    const FailClosedRow rows[] = {
        {"datafaults", "", 0xFFF000D4, "__fail_closed", nullptr},
        {"datafaults", "halt", 0xFFF000DC, "halt", nullptr},
        {"datafaults", "failClosed", 0xFFF000D4, "failClosed", nullptr},
        {"datafaults", "NOSUCH", std::nullopt, "", "\"NOSUCH\" is no symbol of the image"},
        {"datafaults", "_stack", std::nullopt, "",
         "\"_stack\" lies at 0x00080000, outside on-chip memory, where no routine of the image "
         "runs"},
        {"faultrun", "", std::nullopt, "", nullptr},
    };
    for (const FailClosedRow &r : rows) {
        SCOPED_TRACE(std::string(r.program) + " " + r.symbol);
        try {
            const std::optional<faults::FailClosed> got =
                faults::failClosedOf(simtest::program(r.program), r.symbol);
            EXPECT_EQ(r.error, nullptr);
            EXPECT_EQ(got.has_value(), r.addr.has_value());
            if (got && r.addr) {
                EXPECT_EQ(chip::hex(got->addr), chip::hex(*r.addr));
                EXPECT_EQ(got->name, r.name);
            }
        } catch (const faults::CampaignError &e) {
            ASSERT_NE(r.error, nullptr) << e.what();
            EXPECT_EQ(std::string(e.what()), r.error);
        }
    }
}

// The image's mark is a global symbol (a local __fail_closed is some file's own name), and the
// symbol of a Thumb routine has bit 0 set; data is no routine.
TEST(FailClosed, TheMarkIsAGlobalSymbolAndARoutinesAddressHasBitZeroClear) {
    using Kind = sim::Symbol::Kind;
    struct Row {
        const char *what;
        std::vector<sim::Symbol> symbols;
        const char *symbol;
        std::optional<uint32_t> addr;
        const char *error;
    };
    const Row rows[] = {
        {"a local mark",
         {{"__fail_closed", 0xFFF00100, 4, Kind::Function, false}},
         "",
         std::nullopt,
         nullptr},
        {"a local and a global mark",
         {{"__fail_closed", 0xFFF00100, 4, Kind::Function, false},
          {"__fail_closed", 0xFFF00200, 0, Kind::Label, true}},
         "",
         0xFFF00200,
         nullptr},
        {"a local routine named",
         {{"stop", 0xFFF00100, 4, Kind::Function, false}},
         "stop",
         0xFFF00100,
         nullptr},
        {"a Thumb routine",
         {{"__fail_closed", 0xFFF00101, 4, Kind::Function, true}},
         "",
         0xFFF00100,
         nullptr},
        {"data",
         {{"table", 0xFFF00100, 4, Kind::Object, true}},
         "table",
         std::nullopt,
         "\"table\" is data, not a routine"},
        {"undefined",
         {{"stop", 0, 0, Kind::Other, true, false}},
         "stop",
         std::nullopt,
         "\"stop\" is no symbol of the image"},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        sim::ElfImage image;
        image.symbols = r.symbols;
        try {
            const std::optional<faults::FailClosed> got = faults::failClosedOf(image, r.symbol);
            EXPECT_EQ(r.error, nullptr);
            EXPECT_EQ(got ? std::optional<uint32_t>(got->addr) : std::nullopt, r.addr);
        } catch (const faults::CampaignError &e) {
            ASSERT_NE(r.error, nullptr) << e.what();
            EXPECT_EQ(std::string(e.what()), r.error);
        }
    }
}

TEST(FailClosed, AGoldenRunThatReachesItIsNoCampaign) {
    struct Row {
        PathId path;
        const char *detected;
        const char *what;
    };
    const Row rows[] = {
        {FAILS_ALWAYS, "",
         "the golden run reaches the fail-closed routine __fail_closed (halted in __fail_closed at "
         "0xFFF000D4, reached from 0xFFF000BC (failsAlways)): it must hand off, and only faulted "
         "runs reach the routine"},
        {CHECKED, "_start",
         "the golden run reaches the fail-closed routine _start (halted in _start at 0xFFF00000, "
         "where the run starts): it must hand off, and only faulted runs reach the routine"},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.what);
        try {
            Guest g(row.path, "skip", row.detected);
            ADD_FAILURE() << "the golden run was taken";
        } catch (const faults::GoldenFailed &e) {
            EXPECT_EQ(std::string(e.what()), row.what);
            EXPECT_EQ(e.verdict.kind, sim::Verdict::Kind::Halted);
        }
    }
}

// The checked store of USB control: skips in `checked`, by offset, and why each ends as it does.
struct SkipRow {
    uint32_t offset;
    const char *outcome;
    const char *why;
};

TEST(Detected, ACheckedStoreThatReadsBackWrongEndsInTheFailClosedRoutine) {
    Guest g(CHECKED, "skip");
    const SkipRow rows[] = {
        {0x00, "corrupt", "r2 is the path table's address: the store and its read-back go there"},
        {0x04, "detected", "r0 still holds the identity register's address"},
        {0x08, "detected", "USB control reads back 0"},
        {0x0C, "detected", "r1 still holds the chip identity, 0"},
        {0x10, "masked", "the flags at reset have Z set, so bne falls through"},
        {0x14, "masked", "the check passed: the branch is not taken"},
        {0x18, "corrupt", "falls into stacked, which writes USB control and GPIO output"},
    };
    for (const SkipRow &r : rows) {
        SCOPED_TRACE(r.why);
        const std::vector<faults::Fault> f = g.faultsAt(g.at("checked", r.offset));
        ASSERT_EQ(f.size(), 1u);
        EXPECT_EQ(g.run(f[0])["outcome"], r.outcome);
    }
    const faults::Fault store = g.faultsAt(g.at("checked", 0x08))[0];
    EXPECT_EQ(g.run(store), record({{"id", store.id},
                                    {"model", "skip"},
                                    {"address", "0xFFF0003C"},
                                    {"function", "checked+0x8"},
                                    {"line", ""},
                                    {"execution", 1},
                                    {"executions", 1},
                                    {"cycle", 6},
                                    {"instruction", "str r0, [r2]"},
                                    {"faulted", "(skipped)"},
                                    {"outcome", "detected"}},
                                   json::array(), 10,
                                   "halted in __fail_closed at 0xFFF000D4, reached from "
                                   "0xFFF00048 (checked)"));
}

// Every corruption of the read-back is another value than 2, which the check sends to the
// fail-closed routine.
TEST(Detected, EveryCorruptionOfTheReadBackIsDetected) {
    Guest g(CHECKED, "read");
    const std::vector<faults::Fault> f = g.faultsAt(g.at("checked", 0x0C));
    ASSERT_EQ(f.size(), 34u); // 0, all ones, each of 32 bits
    for (const faults::Fault &fault : f) {
        SCOPED_TRACE(fault.corruption.describe());
        const json r = g.run(fault);
        EXPECT_EQ(r["outcome"], "detected");
        EXPECT_EQ(r["verdict"],
                  "halted in __fail_closed at 0xFFF000D4, reached from 0xFFF00048 (checked)");
    }
}

// halting goes to halt where GPIO output reads other than 0: detected where --detected names it,
// a hang where the image's mark (failClosed) is the routine.
TEST(Detected, TheRoutineDetectedNamesTakesThePlaceOfTheImagesMark) {
    struct Row {
        const char *detected;
        const char *outcome;
        const char *verdict;
    };
    const Row rows[] = {
        {"halt", "detected", "halted in halt at 0xFFF000DC, reached from 0xFFF000CC (halting)"},
        {"", "hang", "cycle budget of 65558 cycles used up, spinning in halt at 0xFFF000E0"},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.detected);
        Guest g(HALTING, "read", row.detected);
        const std::vector<faults::Fault> f = g.faultsAt(g.at("halting", 0x04));
        ASSERT_EQ(f.size(), 33u); // all ones, each of 32 bits: every one is not 0
        for (const faults::Fault &fault : f) {
            SCOPED_TRACE(fault.corruption.describe());
            const json r = g.run(fault);
            EXPECT_EQ(r["outcome"], std::string(row.outcome));
            EXPECT_EQ(r["verdict"], std::string(row.verdict));
        }
    }
}

// ---- mem

// stacked's words of RAM: 7 written twice below the stack and never read, then 5 and 6 pushed and
// popped into USB control and GPIO output (the stack at 0x00080000).
TEST(MemModel, TheSitesAreTheRunsOwnStoresEachWordAsItLeftIt) {
    Guest g(STACKED, "mem");
    std::vector<json> writes;
    for (const faults::SiteWrite &w : g.golden().writes())
        writes.push_back(json{w.cycle, chip::hex(w.addr), w.value});
    const std::vector<json> expected = {
        json{9, "0x0007FFF4", 7},
        json{10, "0x0007FFF4", 7},
        json{11, "0x0007FFF8", 5},
        json{11, "0x0007FFFC", 6},
    };
    EXPECT_EQ(writes, expected);
    // Without the option, the golden run keeps no writes and mem has no faults.
    const sim::SimConfig config = configFor(STACKED, {});
    const faults::Golden plain(simtest::program("datafaults"), config, {});
    EXPECT_TRUE(plain.writes().empty());
    EXPECT_EQ(faults::Plan(plain, models("mem"), false).size(), 0u);
    // The words kept are bounded: exactly as many as the run stores are taken, one fewer refused.
    faults::GoldenOptions bounded = halting("");
    bounded.maxWrites = 4;
    EXPECT_EQ(faults::Golden(simtest::program("datafaults"), config, bounded).writes().size(), 4u);
    bounded.maxWrites = 3;
    try {
        faults::Golden(simtest::program("datafaults"), config, bounded);
        ADD_FAILURE() << "a golden run storing more words than kept was taken";
    } catch (const faults::CampaignError &e) {
        EXPECT_STREQ(e.what(), "the golden run stores 4 words to RAM, more than the 3 the mem "
                               "model keeps: restrict them with --range");
    }
}

struct MemRow {
    uint32_t offset;
    const char *instruction;
    uint64_t cycle;
    struct Word {
        const char *addr;
        uint32_t golden;
        const char *reg; // where the word ends up, or nullptr: nowhere
        uint32_t chipRegister;
    };
    std::vector<Word> words;
};

TEST(MemModel, EachCorruptionOfAWordIsWhereItsValueGoes) {
    Guest g(STACKED, "mem");
    const MemRow rows[] = {
        {0x14, "str r6, [sp, #-0xc]", 9, {{"0x0007FFF4", 7, nullptr, 0}}},
        {0x18, "str r6, [sp, #-0xc]", 10, {{"0x0007FFF4", 7, nullptr, 0}}},
        {0x1C,
         "push {r3, r4}",
         11,
         {{"0x0007FFF8", 5, USB, USB_CONTROL}, {"0x0007FFFC", 6, GPIO, GPIO_OUTPUT}}},
    };
    size_t runs = 0;
    for (const MemRow &row : rows) {
        const uint32_t pc = g.at("stacked", row.offset);
        const std::vector<faults::Fault> all = g.faultsAt(pc);
        std::vector<json> got, expected;
        for (const faults::Fault &f : all)
            got.push_back(g.run(f));
        size_t k = 0;
        for (const MemRow::Word &w : row.words)
            for (const Corrupted &c : corruptionsOf(w.golden)) {
                const uint64_t id = k < all.size() ? all[k].id : 0;
                ++k;
                expected.push_back(record(
                    {{"id", id},
                     {"model", "mem"},
                     {"address", chip::hex(pc)},
                     {"function", "stacked+" + offsetText(row.offset)},
                     {"line", ""},
                     {"execution", 1},
                     {"executions", 1},
                     {"cycle", row.cycle},
                     {"instruction", row.instruction},
                     {"faulted", row.instruction},
                     {"word",
                      {{"address", w.addr},
                       {"golden", chip::hex(w.golden)},
                       {"faulted", chip::hex(c.value)},
                       {"corruption", c.corruption}}},
                     {"outcome", w.reg ? "corrupt" : "masked"}},
                    w.reg ? json::array({difference(w.reg, w.chipRegister, w.golden, c.value)})
                          : json::array(),
                    20, HAND_OFF));
            }
        EXPECT_EQ(got, expected) << "stacked+" << row.offset;
        runs += all.size();
    }
    EXPECT_EQ(runs, g.plan().size()) << "a site of mem that is no store";
}

// The polling loop stores the timer on the stack in each of its 127 passes: mem faults the stores
// of the first, second and last passes and of the run after the loop's last timer read, as the
// sites are folded, or with every pass each one. The word is never read again: all masked.
TEST(MemModel, TheStoresOfAPollingLoopAreFoldedAsItsSitesAre) {
    struct Row {
        bool allPasses;
        std::vector<uint32_t> executions;
    };
    std::vector<uint32_t> every;
    for (uint32_t k = 1; k <= 127; ++k)
        every.push_back(k);
    const Row rows[] = {{false, {1, 2, 126, 127}}, {true, every}};
    for (const Row &row : rows) {
        SCOPED_TRACE(row.allPasses ? "every pass" : "folded");
        Guest g(POLLING, "mem", "", {}, row.allPasses);
        const uint32_t pc = g.at("polling", 0x10);
        std::vector<uint32_t> executions;
        std::vector<std::string> outcomes;
        for (uint64_t id = 0; id < g.plan().size(); ++id) {
            const faults::Fault f = g.plan().at(id);
            const faults::Site &s = g.golden().sites()[f.site];
            EXPECT_EQ(s.pc, pc);
            EXPECT_EQ(chip::hex(f.addr), "0x0007FFFC");
            if (executions.empty() || executions.back() != s.execution)
                executions.push_back(s.execution);
            if (!row.allPasses || s.execution % 16 == 0)
                outcomes.push_back(g.run(f)["outcome"].get<std::string>());
        }
        EXPECT_EQ(executions, row.executions);
        EXPECT_EQ(outcomes, std::vector<std::string>(outcomes.size(), "masked"));
        EXPECT_FALSE(outcomes.empty());
    }
}

// ---- reg:N

struct LifespanRow {
    const char *model;
    const char *r3; // the outcome of r3 faulted after mov r3, #9, stored 3 instructions later
    const char *r4; // r4 after mov r4, #3, written again by the next instruction
};

TEST(RegLifespan, TheRegisterHoldsTheFaultForNInstructionsThenItsOwnValue) {
    const LifespanRow rows[] = {
        {"reg", "corrupt", "masked"},    {"reg:1", "masked", "masked"},
        {"reg:2", "masked", "masked"},   {"reg:3", "corrupt", "masked"},
        {"reg:64", "corrupt", "masked"},
    };
    for (const LifespanRow &row : rows) {
        SCOPED_TRACE(row.model);
        Guest g(LIFESPAN, row.model);
        struct Site {
            uint32_t offset;
            const char *instruction;
            unsigned reg;
            const char *outcome;
        };
        for (const Site &site :
             {Site{0x08, "mov r3, #9", 3, row.r3}, Site{0x0C, "mov r4, #3", 4, row.r4}}) {
            const uint32_t pc = g.at("lifespan", site.offset);
            for (const faults::Fault &f : g.faultsAt(pc)) {
                if (f.reg != site.reg)
                    continue;
                SCOPED_TRACE(std::string(site.instruction) + ": " + chip::hex(f.value));
                json head = {{"id", f.id},
                             {"model", row.model},
                             {"address", chip::hex(pc)},
                             {"function", "lifespan+" + offsetText(site.offset)},
                             {"line", ""},
                             {"execution", 1},
                             {"executions", 1},
                             {"cycle", 4 + site.offset / 4},
                             {"instruction", site.instruction},
                             {"faulted", site.instruction},
                             {"register", "r" + std::to_string(site.reg)},
                             {"value", chip::hex(f.value)}};
                const std::string model = row.model;
                if (model != "reg")
                    head["instructions"] = std::stoi(model.substr(4));
                head["outcome"] = site.outcome;
                const bool corrupt = std::string(site.outcome) == "corrupt";
                EXPECT_EQ(g.run(f),
                          record(head,
                                 corrupt ? json::array({difference(USB, USB_CONTROL, 9, f.value)})
                                         : json::array(),
                                 14, HAND_OFF));
            }
        }
    }
}

// ---- byte

// GPIO output, set before the run, read and copied to USB control: each corruption leaves its
// value there.
TEST(ByteModel, EachByteOfTheReadIsSetOrClearedUnlessItIsThatAlready) {
    struct Corruption {
        const char *corruption;
        uint32_t value;
    };
    struct Row {
        uint32_t golden;
        std::vector<Corruption> corruptions;
    };
    const Row rows[] = {
        {0x0000AB00,
         {{"byte 0 set", 0x0000ABFF},
          {"byte 1 set", 0x0000FF00},
          {"byte 1 cleared", 0x00000000},
          {"byte 2 set", 0x00FFAB00},
          {"byte 3 set", 0xFF00AB00}}},
        {0x12FF0000,
         {{"byte 0 set", 0x12FF00FF},
          {"byte 1 set", 0x12FFFF00},
          {"byte 2 cleared", 0x12000000},
          {"byte 3 set", 0xFFFF0000},
          {"byte 3 cleared", 0x00FF0000}}},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(chip::hex(row.golden));
        Guest g(BYTES, "byte", "", {{GPIO_OUTPUT, row.golden}});
        const uint32_t pc = g.at("bytes", 0x08);
        std::vector<json> got, expected;
        const std::vector<faults::Fault> all = g.faultsAt(pc);
        for (size_t i = 0; i < all.size(); ++i)
            got.push_back(g.run(all[i]));
        for (size_t i = 0; i < row.corruptions.size(); ++i) {
            const Corruption &c = row.corruptions[i];
            expected.push_back(record(
                {{"id", i < all.size() ? all[i].id : 0},
                 {"model", "byte"},
                 {"address", chip::hex(pc)},
                 {"function", "bytes+0x8"},
                 {"line", ""},
                 {"execution", 1},
                 {"executions", 1},
                 {"cycle", 6},
                 {"instruction", "ldr r3, [r5]"},
                 {"faulted", "ldr r3, [r5]"},
                 {"read",
                  {{"register", GPIO},
                   {"address", chip::hex(GPIO_OUTPUT)},
                   {"golden", chip::hex(row.golden)},
                   {"faulted", chip::hex(c.value)},
                   {"corruption", c.corruption}}},
                 {"outcome", "corrupt"}},
                json::array({difference(USB, USB_CONTROL, row.golden, c.value)}), 11, HAND_OFF));
        }
        EXPECT_EQ(got, expected);
    }
}

} // namespace
