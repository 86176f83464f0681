// Verdicts judged by one condition each, on verdicts.elf: hand-offs and returns in a state the
// next code does not expect, stray jumps labelled with the region they went to, a change of the
// byte order, the account of a udelay call still open at the end, and what semihosting calls
// cost.
#include <gtest/gtest.h>

#include <csignal>
#include <ostream>

#include "image/memory_map.h"
#include "image/symbols.h"
#include "outputs/summary.h"
#include "param_name.h"
#include "sim_support.h"
#include "text.h"

namespace {

using simtest::contains;
using Kind = sim::Verdict::Kind;

const sim::ElfImage &program() {
    return simtest::program("verdicts");
}

sim::SimConfig variant(uint32_t id) {
    sim::SimConfig c;
    c.chip.chipId = id;
    c.maxCycles = 100000;
    return c;
}

bool endsWith(const std::string &text, const std::string &end) {
    return text.size() >= end.size() &&
           text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// ---- boots

struct BootCase {
    const char *name;
    uint32_t variant;
    Kind kind;
    bool ok;
    const char *start; // the verdict's text starts so
    const char *end;   // and ends so
    const char *function;
};

void PrintTo(const BootCase &c, std::ostream *os) {
    *os << c.name;
}

class BootVerdict : public ::testing::TestWithParam<BootCase> {};

TEST_P(BootVerdict, NamesTheOneConditionThatFailed) {
    const BootCase &c = GetParam();
    sim::RunResult r = simtest::boot(program(), variant(c.variant));
    EXPECT_EQ(r.verdict.kind, c.kind) << r.verdict.text;
    EXPECT_EQ(r.verdict.ok, c.ok) << r.verdict.text;
    EXPECT_EQ(r.passed(), c.ok);
    EXPECT_EQ(r.verdict.text.rfind(c.start, 0), 0u) << r.verdict.text;
    EXPECT_TRUE(endsWith(r.verdict.text, c.end)) << r.verdict.text;
    EXPECT_EQ(r.verdict.function, c.function);
}

INSTANTIATE_TEST_SUITE_P(
    Variants, BootVerdict,
    ::testing::Values(
        BootCase{"irq_unmasked", 0, Kind::HandOff, false, "hand-off to 0x00100000 from 0x",
                 " (handOff) in the wrong state: IRQ/FIQ masks changed (CPSR 0x40000353)",
                 "handOff"},
        BootCase{"fiq_unmasked", 1, Kind::HandOff, false, "hand-off to 0x00100000 from 0x",
                 " (handOff) in the wrong state: IRQ/FIQ masks changed (CPSR 0x40000393)",
                 "handOff"},
        // RAM is mapped but holds no code of the image: no region is named.
        BootCase{"jump_to_ram", 2, Kind::StrayJump, false,
                 "execution left on-chip memory: jump to 0x00002000 from 0x", " (jumpToRam)",
                 "jumpToRam"},
        BootCase{"jump_to_registers", 3, Kind::StrayJump, false,
                 "execution left on-chip memory: jump to 0x0D8B4000 (a register block) from 0x",
                 " (jumpToRegisters)", "jumpToRegisters"},
        // What runs after the change is decoded byte-swapped: whatever it does (an undefined
        // instruction, or code that runs on to a polling loop), the change is the verdict.
        BootCase{"byte_order", 4, Kind::Unmodelled, false,
                 "byte order changed: the image cleared the B bit (bit 7) of the CP15 control "
                 "register (now 0x00090078), seen at 0x",
                 " (byteOrder); bootsim runs big-endian code and data only and does not "
                 "model the change",
                 "byteOrder"},
        BootCase{"byte_order_run_away", 9, Kind::Unmodelled, false,
                 "byte order changed: the image cleared the B bit (bit 7) of the CP15 control "
                 "register (now 0x00090078), seen at 0x",
                 " (udelay); bootsim runs big-endian code and data only and does not model "
                 "the change",
                 "udelay"},
        BootCase{"correct", 8, Kind::HandOff, true, "hand-off to 0x00100000 from 0x",
                 " (handOff): ARM state, sp 0x00103800, supervisor mode, IRQ and FIQ masked",
                 "handOff"}),
    [](const ::testing::TestParamInfo<BootCase> &i) { return std::string(i.param.name); });

// The region of a stray jump's target, at the edges of RAM and of a register block.
struct RegionCase {
    uint32_t to;
    const char *label;
};

class StrayJumpRegion : public ::testing::TestWithParam<RegionCase> {};

TEST_P(StrayJumpRegion, IsNamedAfterWhereTheJumpWent) {
    const sim::SymbolTable symbols(program().symbols);
    const sim::Verdict v = sim::verdicts::strayJump(symbols, GetParam().to, sim::ONCHIP_BASE);
    EXPECT_EQ(v.kind, Kind::StrayJump);
    EXPECT_FALSE(v.ok);
    EXPECT_EQ(v.text, "execution left on-chip memory: jump to " + chip::hex(GetParam().to) +
                          GetParam().label + " from 0xFFF00000 (_start)");
}

INSTANTIATE_TEST_SUITE_P(Targets, StrayJumpRegion,
                         ::testing::Values(RegionCase{0x00000000, ""}, RegionCase{0x00103FFC, ""},
                                           RegionCase{0x00104000, " (unmapped)"},
                                           RegionCase{0x0D7FFFFC, " (unmapped)"},
                                           RegionCase{0x0D800000, " (a register block)"},
                                           RegionCase{0x0D8B4000, " (a register block)"},
                                           RegionCase{0x40000000, " (unmapped)"}),
                         [](const ::testing::TestParamInfo<RegionCase> &i) {
                             return "to_" + chip::hex(i.param.to).substr(2);
                         });

// ---- calls

struct ReturnCase {
    const char *function;
    bool ok;
    const char *text; // the verdict's text after "returned from "
};

void PrintTo(const ReturnCase &c, std::ostream *os) {
    *os << c.function;
}

class ReturnVerdict : public ::testing::TestWithParam<ReturnCase> {};

TEST_P(ReturnVerdict, IsCleanOnlyInTheStateTheCallerExpects) {
    const ReturnCase &c = GetParam();
    sim::RunResult r = simtest::call(program(), c.function, {});
    EXPECT_EQ(r.verdict.kind, Kind::Returned) << r.verdict.text;
    EXPECT_EQ(r.verdict.ok, c.ok) << r.verdict.text;
    EXPECT_EQ(r.passed(), c.ok);
    EXPECT_EQ(r.verdict.text, std::string("returned from ") + c.text);
    EXPECT_EQ(r.verdict.function, c.function);
}

INSTANTIATE_TEST_SUITE_P(
    Functions, ReturnVerdict,
    ::testing::Values(ReturnCase{"returnClean", true, "returnClean"},
                      ReturnCase{"returnThumb", false, "returnThumb in Thumb state, not ARM"},
                      ReturnCase{"returnSpAbove", false,
                                 "returnSpAbove with sp 0x00080008, not 0x00080000 as at the call"},
                      ReturnCase{"returnSystemMode", false,
                                 "returnSystemMode in mode 0x0000001F, not supervisor"},
                      ReturnCase{"returnIrqUnmasked", false,
                                 "returnIrqUnmasked with the IRQ/FIQ masks changed (CPSR "
                                 "0x40000353)"},
                      ReturnCase{"returnFiqUnmasked", false,
                                 "returnFiqUnmasked with the IRQ/FIQ masks changed (CPSR "
                                 "0x40000393)"}),
    test::PrintedName());

// ---- an open udelay call at the end

struct OpenWaitCase {
    const char *name;
    bool interrupted; // else the budget ends the run
};

class OpenUdelay : public ::testing::TestWithParam<OpenWaitCase> {};

TEST_P(OpenUdelay, CountsItsCyclesUpToTheEnd) {
    volatile std::sig_atomic_t flag = 1;
    sim::SimConfig c = variant(5);
    if (GetParam().interrupted)
        c.interrupt = &flag;
    sim::RunResult r = simtest::boot(program(), c);
    EXPECT_EQ(r.verdict.kind, GetParam().interrupted ? Kind::Interrupted : Kind::Budget)
        << r.verdict.text;
    EXPECT_EQ(r.udelayCalls, 1u);
    // udelay's first instruction is the run's sixth (cycle 5).
    EXPECT_EQ(r.udelayCycles, r.cycles - 5);
    if (!GetParam().interrupted) {
        EXPECT_EQ(r.cycles, 100000u);
    }
    EXPECT_TRUE(
        contains(sim::formatBootSummary(r, "verdicts.elf"),
                 "udelay         1 calls, " + std::to_string(r.cycles - 5) + " cycles inside"))
        << sim::formatBootSummary(r, "verdicts.elf");
}

INSTANTIATE_TEST_SUITE_P(Endings, OpenUdelay,
                         ::testing::Values(OpenWaitCase{"budget", false},
                                           OpenWaitCase{"interrupted", true}),
                         [](const ::testing::TestParamInfo<OpenWaitCase> &i) {
                             return std::string(i.param.name);
                         });

// ---- refused accesses

TEST(RefusedAccesses, AtEveryAddressAreCountedAndOnlyTheFirstFewKept) {
    sim::SimConfig c = variant(10);
    c.maxCycles = 400000;
    sim::RunResult r = simtest::boot(program(), c);
    EXPECT_EQ(r.verdict.kind, Kind::Budget) << r.verdict.text;
    // One read chooses the case; every other access is refused, each at an address of its own
    // until the loop comes round again.
    EXPECT_GT(r.modelErrorCount, 100000u);
    EXPECT_EQ(r.modelErrorCount, r.busAccesses - 1);
    EXPECT_EQ(r.modelErrors.size(), sim::NoticeLog::KEPT_PER_KIND);
    ASSERT_EQ(r.modelErrorKinds.size(), 1u);
    EXPECT_EQ(r.modelErrorKinds[0].kind, "outside the register map");
    EXPECT_EQ(r.warnings.size(), sim::NoticeLog::KEPT_PER_KIND);
    EXPECT_EQ(r.warningCount, r.modelErrorCount);
}

// ---- what semihosting calls cost

class SemihostLog final : public sim::RunObserver {
  public:
    void semihost(const sim::SemihostRecord &r) override { records.push_back(r); }
    std::vector<sim::SemihostRecord> records;
};

struct CostCase {
    uint32_t op;
    uint64_t cycle; // of the trap
    uint64_t cost;
};

TEST(SemihostCost, IsSixtyFourCyclesAndOnePerByteCopied) {
    SemihostLog log;
    sim::SimConfig c = variant(8);
    c.observers.push_back(&log);
    sim::RunResult r = simtest::boot(program(), c);
    ASSERT_TRUE(r.passed()) << r.verdict.text;
    // Four instructions of _start, two before the first trap; SYS_TICKFREQ copies nothing,
    // SYS_WRITEC one byte.
    const CostCase expected[] = {{0x31, 6, 64}, {0x03, 6 + 1 + 64 + 2, 65}};
    ASSERT_EQ(log.records.size(), 2u);
    for (size_t i = 0; i < 2; ++i) {
        EXPECT_EQ(log.records[i].op, expected[i].op) << i;
        EXPECT_EQ(log.records[i].cycle, expected[i].cycle) << i;
        EXPECT_EQ(log.records[i].cost, expected[i].cost) << i;
    }
    // The second trap, its cost, then b, ldr sp and ldr pc: the hand-off's cycle.
    EXPECT_EQ(r.cycles, 73u + 1 + 65 + 3);
    EXPECT_EQ(r.console, "X");
}

} // namespace
