// Faulted runs one at a time on the faultrun test program (tests/sim/programs/faultrun.S), whose
// chip identity selects a path: how a faulted run is classified, how each fault model makes its
// fault, and where a run from a checkpoint ends early. Every record is checked whole, and against
// the same run from reset to its verdict.

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <string>
#include <utility>
#include <vector>

#include "fault_run_support.h"
#include "faults/faulted_run.h"
#include "faults/plan.h"
#include "faults/report.h"
#include "image/line_table.h"
#include "image/symbols.h"
#include "register_map.h"
#include "sim_support.h"
#include "text.h"

namespace sim::faults {

bool operator==(const RegisterDifference &a, const RegisterDifference &b) {
    return a.addr == b.addr && a.golden == b.golden && a.faulted == b.faulted;
}
bool operator==(const ShortWait &a, const ShortWait &b) {
    return a.caller == b.caller && a.occurrence == b.occurrence &&
           a.requiredTicks == b.requiredTicks && a.goldenTicks == b.goldenTicks &&
           a.faultedTicks == b.faultedTicks;
}

} // namespace sim::faults

namespace {

using nlohmann::json;
namespace faults = sim::faults;

constexpr uint32_t USB_CONTROL = 0x0D800088;
constexpr uint32_t GPIO_OUTPUT = 0x0D8000E0;
constexpr uint32_t PPC_GPIO_OUTPUT = 0x0D8000C0;

// The paths of faultrun.S, by the chip identity that selects them.
enum PathId : uint32_t {
    ASLEEP = 0,
    CORRUPT_AND_SHORT = 1,
    TIMER_WRITE = 2,
    SKIP_MANY = 3,
    EVERY_REGISTER = 4,
    BLOCK_READ = 5,
    READ_AT_CHECKPOINT = 6,
    READ_AFTER_CHECKPOINT = 7,
    WRITTEN_AT_CHECKPOINT = 8,
    OTHER_WAY = 9,
    REFUSED_READ = 10,
    WAIT_TO_CHECKPOINT = 11,
};

const char *const HAND_OFF =
    "hand-off to 0x00100000 from 0xFFF00044 (hand\\off): ARM state, sp 0x00103800, supervisor "
    "mode, IRQ and FIQ masked";

using faulttest::configFor;
using faulttest::models;
using faulttest::Values;

// One path: its golden run and plan, and a worker from checkpoints and one from reset.
class Path {
  public:
    explicit Path(PathId id, const std::string &modelList = "skip", bool permanent = false,
                  const Values &values = {})
        : image_(simtest::program("faultrun")), symbols_(image_.symbols),
          config_(configFor(id, values)), golden_(image_, config_, {}),
          plan_(golden_, models(modelList), permanent), writer_(image_, golden_, lines_),
          early_(image_, config_, golden_), fromReset_(image_, config_, golden_, true) {}

    const faults::Golden &golden() const { return golden_; }
    const faults::Plan &plan() const { return plan_; }

    // The address of function+offset.
    uint32_t at(const std::string &function, uint32_t offset) const {
        std::optional<sim::FunctionEntry> f = symbols_.function(function);
        EXPECT_TRUE(f) << function;
        return f ? f->addr + offset : 0;
    }

    // The plan's faults of the k-th execution of the instruction at pc, in id order.
    std::vector<faults::Fault> faultsAt(uint32_t pc, uint32_t execution = 1) const {
        std::vector<faults::Fault> out;
        for (uint64_t id = 0; id < plan_.size(); ++id) {
            const faults::Fault f = plan_.at(id);
            const faults::Site &s = golden_.sites()[f.site];
            if (s.pc == pc && s.execution == execution)
                out.push_back(f);
        }
        return out;
    }
    faults::Fault only(uint32_t pc, uint32_t execution = 1) const {
        std::vector<faults::Fault> f = faultsAt(pc, execution);
        EXPECT_EQ(f.size(), 1u);
        return f.empty() ? faults::Fault{} : f[0];
    }

    // The fault made in a run from reset, change by change: the cycle each is made at, and
    // where the fault has done all it does.
    struct Changes {
        std::vector<uint64_t> cycles;
        uint64_t settled;
    };
    Changes changes(const faults::Fault &f) const {
        sim::SimConfig c = config_;
        c.checkpoints = false;
        sim::Run run(image_, symbols_, c);
        run.startBoot();
        faults::Injection injection(golden_.sites()[f.site], f);
        Changes out;
        while (injection.nextChange() != sim::Run::NEVER) {
            EXPECT_TRUE(run.runUntil(injection.nextChange()));
            out.cycles.push_back(run.cycles());
            injection.makeChange(run);
        }
        out.settled = injection.settled();
        return out;
    }

    struct Ran {
        json record;
        bool endedEarly;
    };
    // The faulted run from its checkpoint; its record must be the run's from reset, which never
    // ends early.
    Ran run(const faults::Fault &f) {
        const faults::FaultResult early = early_.run(f);
        const faults::FaultResult reset = fromReset_.run(f);
        const std::string record = writer_.record(f, early);
        EXPECT_EQ(record, writer_.record(f, reset));
        EXPECT_FALSE(reset.endedEarly);
        return Ran{json::parse(record), early.endedEarly};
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

// The record of a faulted run, from its fields as they are written.
// A security, hijack or corrupt record's why, of a program without bring-up steps that stayed on
// the golden run's path and handed off at that cycle.
json handedOff(uint64_t cycle, uint64_t golden) {
    return json{{"notRun", json::array()},
                {"inPart", json::array()},
                {"handOff", {{"cycle", cycle}, {"golden", golden}}},
                {"offPath", nullptr}};
}

json record(json head, json registers, json waits, uint64_t cycles, const std::string &verdict,
            const json &why = json()) {
    if (!why.is_null())
        head["why"] = why;
    // The programs here inline nothing: a record's call site is its line.
    if (!head.contains("site"))
        head["site"] = head["line"];
    head["registers"] = std::move(registers);
    head["waits"] = std::move(waits);
    head["cycles"] = cycles;
    head["verdict"] = verdict;
    return head;
}

json difference(uint32_t addr, uint32_t golden, uint32_t faulted) {
    const chip::RegisterInfo *r = chip::findRegister(addr);
    return json{{"register", r ? r->name : chip::hex(addr)},
                {"address", chip::hex(addr)},
                {"golden", chip::hex(golden)},
                {"faulted", chip::hex(faulted)}};
}

// ---- classifying a faulted run

sim::Verdict handOff() {
    sim::Verdict v;
    v.kind = sim::Verdict::Kind::HandOff;
    v.ok = true;
    v.text = "hand-off";
    return v;
}

faults::RunEnd goldenEnd() {
    faults::RunEnd e;
    e.verdict = handOff();
    e.cycles = 1000;
    e.values = {{USB_CONTROL, 2}, {GPIO_OUTPUT, 7}, {chip::TIMER_ADDR, 100}};
    e.waits = {sim::Wait{0xFFF00068, 10, 400, 2, 2}};
    return e;
}

struct ClassifyCase {
    const char *name;
    sim::Verdict::Kind verdict;
    std::map<uint32_t, uint32_t> values;
    std::vector<sim::Wait> waits;
    faults::Outcome outcome;
    std::vector<faults::RegisterDifference> registers;
    std::vector<faults::ShortWait> shortWaits;
};

const faults::ShortWait NO_WAIT{0xFFF00068, 1, 2, 2, 0};

const ClassifyCase CLASSIFY_CASES[] = {
    {"asleep is a hang, whatever the registers",
     sim::Verdict::Kind::Sleep,
     {{USB_CONTROL, 0}},
     {},
     faults::Outcome::Hang,
     {},
     {}},
    {"a register and a short wait are corrupt",
     sim::Verdict::Kind::HandOff,
     {{USB_CONTROL, 0}, {GPIO_OUTPUT, 7}},
     {},
     faults::Outcome::Corrupt,
     {{USB_CONTROL, 2, 0}},
     {NO_WAIT}},
    {"a short wait alone",
     sim::Verdict::Kind::HandOff,
     {{USB_CONTROL, 2}, {GPIO_OUTPUT, 7}, {chip::TIMER_ADDR, 100}},
     {sim::Wait{0xFFF00068, 10, 20, 2, 1}},
     faults::Outcome::ShortWait,
     {},
     {{0xFFF00068, 1, 2, 2, 1}}},
    {"registers both runs wrote, each listed once",
     sim::Verdict::Kind::HandOff,
     {{USB_CONTROL, 3}, {GPIO_OUTPUT, 8}, {chip::TIMER_ADDR, 100}},
     {sim::Wait{0xFFF00068, 10, 400, 2, 2}},
     faults::Outcome::Corrupt,
     {{USB_CONTROL, 2, 3}, {GPIO_OUTPUT, 7, 8}},
     {}},
    {"a register only one run wrote",
     sim::Verdict::Kind::HandOff,
     {{PPC_GPIO_OUTPUT, 1}, {USB_CONTROL, 2}},
     {sim::Wait{0xFFF00068, 10, 400, 2, 2}},
     faults::Outcome::Corrupt,
     {{PPC_GPIO_OUTPUT, 0, 1}, {GPIO_OUTPUT, 7, 0}},
     {}},
    {"the timer, another value and another wait are masked",
     sim::Verdict::Kind::HandOff,
     {{USB_CONTROL, 2}, {GPIO_OUTPUT, 7}, {chip::TIMER_ADDR, 5}},
     {sim::Wait{0xFFF00068, 10, 500, 2, 3}},
     faults::Outcome::Masked,
     {},
     {}},
    {"the timer left out by the faulted run",
     sim::Verdict::Kind::HandOff,
     {{USB_CONTROL, 2}, {GPIO_OUTPUT, 7}},
     {sim::Wait{0xFFF00068, 10, 400, 2, 2}},
     faults::Outcome::Masked,
     {},
     {}},
};

TEST(Classify, TakesTheFirstClassThatFitsAndListsEachDifferenceOnceButTheTimer) {
    for (const ClassifyCase &c : CLASSIFY_CASES) {
        SCOPED_TRACE(c.name);
        faults::RunEnd faulted;
        faulted.verdict = handOff();
        faulted.verdict.kind = c.verdict;
        faulted.cycles = 900;
        faulted.values = c.values;
        faulted.waits = c.waits;
        const faults::Classification got = faults::classify(goldenEnd(), faulted);
        EXPECT_EQ(faults::outcomeName(got.outcome), std::string(faults::outcomeName(c.outcome)));
        EXPECT_TRUE(got.registers == c.registers);
        EXPECT_TRUE(got.shortWaits == c.shortWaits);
    }
}

TEST(ClassifyRun, AsleepIsAHang) {
    Path p(ASLEEP);
    const Path::Ran r = p.run(p.only(p.at("asleep", 0)));
    EXPECT_EQ(r.record,
              record({{"id", 4},
                      {"model", "skip"},
                      {"address", "0xFFF00048"},
                      {"function", "asleep+0x0"},
                      {"line", ""},
                      {"execution", 1},
                      {"executions", 1},
                      {"cycle", 4},
                      {"instruction", "b #0xfff00050"},
                      {"faulted", "(skipped)"},
                      {"outcome", "hang"}},
                     json::array(), json::array(), 6,
                     "wait for interrupt with IRQ and FIQ masked at 0xFFF0004C (asleep): nothing "
                     "raises an interrupt, so the core would sleep for ever"));
}

TEST(ClassifyRun, ARegisterWithAShortWaitIsCorruptAndListsBoth) {
    Path p(CORRUPT_AND_SHORT);
    const Path::Ran r = p.run(p.only(p.at("corruptAndShort", 8)));
    EXPECT_EQ(r.record, record({{"id", 6},
                                {"model", "skip"},
                                {"address", "0xFFF0005C"},
                                {"function", "corruptAndShort+0x8"},
                                {"line", ""},
                                {"execution", 1},
                                {"executions", 1},
                                {"cycle", 6},
                                {"instruction", "mov r0, #2"},
                                {"faulted", "(skipped)"},
                                {"outcome", "corrupt"}},
                               json::array({difference(USB_CONTROL, 2, 0)}),
                               json::array({{{"caller", "corruptAndShort+0x14"},
                                             {"call", 1},
                                             {"required", 2},
                                             {"golden", 2},
                                             {"faulted", 0}}}),
                               19, HAND_OFF, handedOff(19, 262)));
}

// A flip of bit 2 of either load's offset loads the timer's address: the write meant for USB
// control goes to the timer, which the run is never judged by.
TEST(ClassifyRun, AWriteToTheTimerIsJudgedByWhatItDoes) {
    Path p(TIMER_WRITE, "flip");
    struct Row {
        uint32_t offset;
        const char *function;
        const char *instruction;
        const char *faulted;
        const char *outcome;
        json registers;
    } rows[] = {
        {8, "timerWrite+0x8", "ldr r2, [pc, #0x10]", "ldr r2, [pc, #0x14]", "masked",
         json::array()},
        {16, "timerWrite+0x10", "ldr r2, [pc, #8]", "ldr r2, [pc, #0xc]", "corrupt",
         json::array({difference(USB_CONTROL, 6, 5)})},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.instruction);
        const uint32_t pc = p.at("timerWrite", row.offset);
        const std::vector<faults::Fault> all = p.faultsAt(pc);
        ASSERT_EQ(all.size(), 32u);
        const faults::Fault &f = all[2];
        ASSERT_EQ(f.bit, 2u);
        const Path::Ran r = p.run(f);
        EXPECT_EQ(r.record,
                  record({{"id", f.id},
                          {"model", "flip"},
                          {"address", chip::hex(pc)},
                          {"function", row.function},
                          {"line", ""},
                          {"execution", 1},
                          {"executions", 1},
                          {"cycle", 4 + row.offset / 4},
                          {"instruction", row.instruction},
                          {"faulted", row.faulted},
                          {"bit", 2},
                          {"outcome", row.outcome}},
                         row.registers, json::array(), 13, HAND_OFF,
                         row.outcome == std::string("corrupt") ? handedOff(13, 13) : json()));
    }
}

// Every record of a path that hands off through hand\off names it in its verdict, and the skip
// of its first instruction in its function too: each stays one JSON object with the backslash.
TEST(ClassifyRun, RecordsStayJsonWithABackslashInTheirStrings) {
    Path p(ASLEEP, "skip,flip");
    const uint32_t pc = p.at("hand\\off", 0);
    ASSERT_EQ(pc, 0xFFF00040u);
    const Path::Ran r = p.run(p.faultsAt(pc)[0]);
    EXPECT_EQ(r.record, record({{"id", 6},
                                {"model", "skip"},
                                {"address", "0xFFF00040"},
                                {"function", "hand\\off+0x0"},
                                {"line", ""},
                                {"execution", 1},
                                {"executions", 1},
                                {"cycle", 6},
                                {"instruction", "ldr sp, [pc, #0x498]"},
                                {"faulted", "(skipped)"},
                                {"outcome", "hijack"}},
                               json::array(), json::array(), 8,
                               "hand-off to 0x00100000 from 0xFFF00044 (hand\\off) in the wrong "
                               "state: sp 0x00080000, not 0x00103800",
                               handedOff(8, 8)));
    // The flips of the instruction after it, whose hand-offs name hand\off.
    for (const faults::Fault &f : p.faultsAt(pc + 4)) {
        const Path::Ran flipped = p.run(f);
        EXPECT_EQ(flipped.record["function"], "hand\\off+0x4");
    }
}

// ---- applying a fault

// skip:3 at each instruction of the first and second passes of the adds: USB control gets 62 less
// the bits of exactly the three instructions skipped, in that pass only.
TEST(ApplyFault, SkipNSkipsAllNInstructionsOfThatPassOnly) {
    Path p(SKIP_MANY, "skip:3");
    struct Row {
        uint32_t offset;
        uint32_t execution;
        uint32_t usbControl;
        uint64_t cycles;
        const char *why;
    } rows[] = {
        {0xC, 1, 62 - 7, 25, "the adds of 1, 2 and 4 of the first pass"},
        {0x10, 1, 62 - 14, 25, "the adds of 2, 4 and 8"},
        {0x14, 1, 62 - 28, 25, "the adds of 4, 8 and 16"},
        {0x1C, 1, 15, 18, "the add of 16, subs and bne: one pass only"},
        {0xC, 2, 62 - 7, 25, "the adds of 1, 2 and 4 of the second pass"},
        {0x18, 2, 69, 32, "the add of 8, 16 and subs of the second pass: a third pass"},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.why);
        const uint32_t pc = p.at("skipMany", row.offset);
        const faults::Fault f = p.only(pc, row.execution);
        const faults::Site &s = p.golden().sites()[f.site];
        const Path::Ran r = p.run(f);
        json head = r.record;
        EXPECT_EQ(r.record, record({{"id", f.id},
                                    {"model", "skip:3"},
                                    {"address", chip::hex(pc)},
                                    {"function", head["function"]},
                                    {"line", ""},
                                    {"execution", row.execution},
                                    {"executions", 2},
                                    {"cycle", s.cycle},
                                    {"instruction", head["instruction"]},
                                    {"faulted", "(skipped with the 2 after it)"},
                                    {"outcome", "corrupt"}},
                                   json::array({difference(USB_CONTROL, 62, row.usbControl)}),
                                   json::array(), row.cycles, HAND_OFF, handedOff(row.cycles, 25)));
    }
}

// The chip register each of r0-r12, sp and lr ends in after the mov r0, r0 (everyRegister).
struct RegisterRow {
    const char *name;
    uint32_t chipRegister;
    uint32_t golden;
};
const RegisterRow REGISTER_ROWS[] = {
    {"r0", 0x0D800088, 0x10},  {"r1", 0x0D8000C0, 0x11},       {"r2", 0x0D8000C4, 0x12},
    {"r3", 0x0D8000DC, 0x13},  {"r4", 0x0D8000E0, 0x14},       {"r5", 0x0D8000E4, 0x15},
    {"r6", 0x0D8000EC, 0x16},  {"r7", 0x0D8000F4, 0x17},       {"r8", 0x0D8000FC, 0x18},
    {"r9", 0x0D800140, 0x19},  {"r10", 0x0D800180, 0x1A},      {"r11", 0x0D80018C, 0x1B},
    {"r12", 0x0D8001E0, 0x1C}, {"sp", 0x0D8001E4, 0x00080000}, {"lr", 0x0D8B0010, 0x1E},
};

TEST(ApplyFault, TheRegModelSetsTheRegisterItsRecordNames) {
    Path p(EVERY_REGISTER, "reg");
    const uint32_t pc = p.at("everyRegister", 0x38);
    const std::vector<faults::Fault> all = p.faultsAt(pc);
    ASSERT_EQ(all.size(), std::size(REGISTER_ROWS) * 2);
    for (size_t i = 0; i < all.size(); ++i) {
        const RegisterRow &row = REGISTER_ROWS[i / 2];
        const uint32_t value = i % 2 ? 0xFFFFFFFF : 0;
        SCOPED_TRACE(std::string(row.name) + " = " + chip::hex(value));
        const Path::Ran r = p.run(all[i]);
        EXPECT_EQ(r.record, record({{"id", all[i].id},
                                    {"model", "reg"},
                                    {"address", chip::hex(pc)},
                                    {"function", "everyRegister+0x38"},
                                    {"line", ""},
                                    {"execution", 1},
                                    {"executions", 1},
                                    {"cycle", 4 + 14},
                                    {"instruction", "mov r0, r0"},
                                    {"faulted", "mov r0, r0"},
                                    {"register", row.name},
                                    {"value", chip::hex(value)},
                                    {"outcome", "corrupt"}},
                                   json::array({difference(row.chipRegister, row.golden, value)}),
                                   json::array(), 115, HAND_OFF, handedOff(115, 115)));
    }
}

// ldm r0, {r1, r2} from ACR 0x0C0 and 0x0C4: a fault of either read reaches the register that
// read loads, and that one only.
TEST(ApplyFault, AReadFaultOfAnLdmTakesEffectOnTheReadItNames) {
    const uint32_t first = 0x11, second = 0x22;
    Path p(BLOCK_READ, "read", false, {{PPC_GPIO_OUTPUT, first}, {0x0D8000C4, second}});
    const uint32_t pc = p.at("blockRead", 4);
    const std::vector<faults::Fault> all = p.faultsAt(pc);
    ASSERT_EQ(all.size(), 2u * 34);
    for (const faults::Fault &f : all) {
        const bool isSecond = f.read == 1;
        const uint32_t golden = isSecond ? second : first;
        const uint32_t faulted = (golden & f.corruption.keep) ^ f.corruption.flip;
        SCOPED_TRACE("read " + std::to_string(f.read) + ", " + f.corruption.describe());
        const Path::Ran r = p.run(f);
        const uint32_t source = isSecond ? 0x0D8000C4 : PPC_GPIO_OUTPUT;
        const chip::RegisterInfo *read = chip::findRegister(source);
        ASSERT_NE(read, nullptr);
        EXPECT_EQ(
            r.record,
            record({{"id", f.id},
                    {"model", "read"},
                    {"address", chip::hex(pc)},
                    {"function", "blockRead+0x4"},
                    {"line", ""},
                    {"execution", 1},
                    {"executions", 1},
                    {"cycle", 5},
                    {"instruction", "ldm r0, {r1, r2}"},
                    {"faulted", "ldm r0, {r1, r2}"},
                    {"read",
                     {{"register", read->name},
                      {"address", chip::hex(source)},
                      {"golden", chip::hex(golden)},
                      {"faulted", chip::hex(faulted)},
                      {"corruption", f.corruption.describe()}}},
                    {"outcome", "corrupt"}},
                   json::array({difference(isSecond ? USB_CONTROL : GPIO_OUTPUT, golden, faulted)}),
                   json::array(), 13, HAND_OFF, handedOff(13, 13)));
    }
}

// --permanent: skip and flip once per address, at its first execution, skipped at every one;
// read and reg at every execution, as without it.
TEST(ApplyFault, PermanentFaultsEachAddressOnceAndLeavesReadAndRegAsTheyAre) {
    Path permanent(SKIP_MANY, "skip,reg", true);
    Path oneOff(SKIP_MANY, "skip,reg", false);
    const uint32_t add1 = permanent.at("skipMany", 0xC);
    std::vector<std::pair<std::string, uint32_t>> sites, regSites, oneOffRegSites;
    for (uint64_t id = 0; id < permanent.plan().size(); ++id) {
        const faults::Fault f = permanent.plan().at(id);
        const faults::Site &s = permanent.golden().sites()[f.site];
        EXPECT_EQ(f.permanent, f.model.model == faults::Model::Skip) << id;
        (f.model.model == faults::Model::Skip ? sites : regSites)
            .emplace_back(chip::hex(s.pc), s.execution);
    }
    for (uint64_t id = 0; id < oneOff.plan().size(); ++id) {
        const faults::Fault f = oneOff.plan().at(id);
        const faults::Site &s = oneOff.golden().sites()[f.site];
        EXPECT_FALSE(f.permanent);
        if (f.model.model == faults::Model::Reg)
            oneOffRegSites.emplace_back(chip::hex(s.pc), s.execution);
    }
    // Every site once: the dispatch, the three before the loop, its seven, the str, hand\off.
    ASSERT_EQ(sites.size(), 4u + 3 + 7 + 1 + 3);
    for (const auto &s : sites)
        EXPECT_EQ(s.second, 1u) << s.first;
    EXPECT_EQ(regSites, oneOffRegSites);
    EXPECT_EQ(regSites.size(), (4u + 3 + 14 + 1 + 3) * 30);

    // The add of 1 skipped at both passes, or only at the first.
    const Path::Ran always = permanent.run(permanent.faultsAt(add1)[0]);
    const Path::Ran once = oneOff.run(oneOff.faultsAt(add1)[0]);
    EXPECT_EQ(always.record["permanent"], true);
    EXPECT_EQ(always.record["registers"], json::array({difference(USB_CONTROL, 62, 60)}));
    EXPECT_FALSE(once.record.contains("permanent"));
    EXPECT_EQ(once.record["registers"], json::array({difference(USB_CONTROL, 62, 61)}));
    const std::vector<faults::Fault> secondPass = permanent.faultsAt(add1, 2);
    ASSERT_EQ(secondPass.size(), 30u);
    const Path::Ran reg = permanent.run(secondPass.back());
    EXPECT_FALSE(reg.record.contains("permanent"));
    EXPECT_EQ(reg.record["register"], "lr");
}

// A fault as the changes its model makes, each at the cycle it names from the site's on: what a
// debugger's history makes of a replayed fault as the run reaches each.
TEST(ApplyFault, EachModelMakesItsChangesAtTheCyclesItNames) {
    struct Case {
        const char *name;
        PathId path;
        const char *models;
        bool permanent;
        std::vector<uint64_t> after; // the cycles of the changes, from the site's
        int64_t settled;             // from the site's cycle; -1: never
    };
    const Case cases[] = {
        {"skip: the no-op, then the word put back after it", SKIP_MANY, "skip", false, {0, 1}, 1},
        {"skip:3: three no-ops, put back after the three", SKIP_MANY, "skip:3", false, {0, 3}, 3},
        {"a permanent skip stays", SKIP_MANY, "skip", true, {0}, -1},
        {"flip: the word flipped, then put back after it", SKIP_MANY, "flip", false, {0, 1}, 1},
        {"a permanent flip stays", SKIP_MANY, "flip", true, {0}, -1},
        {"read: armed at the site, then nothing more after it",
         BLOCK_READ,
         "read",
         false,
         {0, 1},
         1},
        {"reg: nothing at the site, the register set after it", SKIP_MANY, "reg", false, {0, 1}, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Path p(c.path, c.models, c.permanent);
        ASSERT_GT(p.plan().size(), 0u);
        // A site past the first few, away from the run's start.
        const faults::Fault f = p.plan().at(p.plan().size() / 2);
        const uint64_t site = p.golden().sites()[f.site].cycle;
        std::vector<uint64_t> want;
        for (uint64_t a : c.after)
            want.push_back(site + a);
        const Path::Changes made = p.changes(f);
        EXPECT_EQ(made.cycles, want);
        EXPECT_EQ(made.settled, c.settled < 0 ? sim::Run::NEVER : site + c.settled);
    }
}

// ---- ending a run early at a checkpoint

// The golden run's checkpoints of a path: cycle 0 and the site at index 32.
TEST(EarlyEnd, TheCheckpointsOfThePathsLieWhereTheyAreMeant) {
    for (PathId id : {READ_AT_CHECKPOINT, READ_AFTER_CHECKPOINT, WRITTEN_AT_CHECKPOINT, OTHER_WAY,
                      REFUSED_READ}) {
        Path p(id);
        ASSERT_EQ(p.golden().checkpoints().size(), 2u) << id;
        EXPECT_EQ(p.golden().checkpoints()[1]->cycle, 32u) << id;
    }
    Path wait(WAIT_TO_CHECKPOINT);
    ASSERT_EQ(wait.golden().checkpoints().size(), 2u);
    ASSERT_EQ(wait.golden().end().waits.size(), 1u);
    EXPECT_EQ(wait.golden().checkpoints()[1]->cycle, wait.golden().end().waits[0].end);
}

struct EarlyEndCase {
    const char *name;
    PathId path;
    const char *function;
    uint32_t offset;
    const char *models;
    unsigned variant; // of the site's faults
    bool endsEarly;
    const char *outcome;
    json registers;
};

TEST(EarlyEnd, EndsOnlyWhereTheRunFromResetGivesTheSameRecord) {
    const EarlyEndCase cases[] = {
        {"the golden run reads USB control at the checkpoint's own instruction", READ_AT_CHECKPOINT,
         "readAtCheckpoint", 0xC, "skip", 0, false, "corrupt",
         json::array({difference(USB_CONTROL, 5, 0), difference(GPIO_OUTPUT, 5, 0)})},
        {"the golden run reads USB control 5 instructions after the checkpoint",
         READ_AFTER_CHECKPOINT, "readAfterCheckpoint", 0xC, "skip", 0, false, "corrupt",
         json::array({difference(USB_CONTROL, 5, 0), difference(GPIO_OUTPUT, 5, 0)})},
        {"the checkpoint's own instruction writes USB control", WRITTEN_AT_CHECKPOINT,
         "writtenAtCheckpoint", 8, "skip", 0, true, "masked", json::array()},
        {"the checkpoint's instruction reached from another branch", OTHER_WAY, "otherWay", 0x68,
         "skip", 0, false, "masked", json::array()},
        {"a read outside the register map, then the golden run's state", REFUSED_READ,
         "refusedRead", 4, "flip", 2, true, "refused", json::array()},
        {"udelay returns at the checkpoint", WAIT_TO_CHECKPOINT, "waitToCheckpoint", 0x24, "skip",
         0, true, "corrupt", json::array({difference(USB_CONTROL, 5, 0)})},
    };
    for (const EarlyEndCase &c : cases) {
        SCOPED_TRACE(c.name);
        Path p(c.path, c.models);
        const std::vector<faults::Fault> all = p.faultsAt(p.at(c.function, c.offset));
        ASSERT_GT(all.size(), c.variant);
        const Path::Ran r = p.run(all[c.variant]);
        EXPECT_EQ(r.endedEarly, c.endsEarly);
        EXPECT_EQ(r.record["outcome"], std::string(c.outcome));
        EXPECT_EQ(r.record["registers"], c.registers);
        EXPECT_EQ(r.record["waits"], json::array());
        EXPECT_EQ(r.record["verdict"], HAND_OFF);
    }
}

} // namespace
