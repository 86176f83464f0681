// Emulated runs of small test programs: the verdicts, the bus with its widths and byte order,
// semihosting from the guest, and calls of single functions.
#include <gtest/gtest.h>

#include <ostream>

#include <csignal>
#include <filesystem>
#include <fstream>

#include "elf_writer.h"
#include "image/memory_map.h"
#include "model_bus.h"
#include "param_name.h"
#include "sim_support.h"

namespace {

using chip::R16;
using chip::R32;
using chip::W16;
using chip::W32;
using simtest::contains;
using Kind = sim::Verdict::Kind;

// The guest programs read their variant number from the chip identity register at 0x0D800214, so
// setting the identity picks the scenario. One ELF can then hold a whole table of cases without
// being rebuilt.
sim::SimConfig withChipId(uint32_t id) {
    sim::SimConfig c;
    c.chip.chipId = id;
    return c;
}

// r.events can hold other kinds than bus accesses, so expected accesses are wrapped as events
// before the comparison. An unexpected event of another kind then fails the test as well.
std::vector<chip::Event> accessEvents(const std::vector<chip::Access> &accesses) {
    std::vector<chip::Event> out;
    for (const chip::Access &a : accesses)
        out.push_back(chip::Event::makeAccess(a));
    return out;
}

// ---- the hand-off

struct HandOffCase {
    // Value placed in the chip identity; the guest branches on it.
    uint32_t variant;
    bool ok;
    // Part of the verdict text that must appear, so wording around it may change without breaking
    // the case.
    const char *text;
    // Compared as a whole with the verdict's function, unlike the text.
    const char *function;
};

// gtest finds PrintTo by argument-dependent lookup, so it has to stay in the namespace of the type
// it prints. The same holds for the other overloads below.
void PrintTo(const HandOffCase &b, std::ostream *os) {
    *os << "variant " << b.variant;
}

class HandOff : public ::testing::TestWithParam<HandOffCase> {};

// Reaching the hand-off address decides the kind of the verdict; the CPU state found there decides
// ok. A wrong stack or mode is therefore still a HandOff verdict, but one that fails the run.
TEST_P(HandOff, IsJudgedByStateStackModeAndMasks) {
    sim::RunResult r = simtest::boot(simtest::program("handoff"), withChipId(GetParam().variant));
    EXPECT_EQ(r.verdict.kind, Kind::HandOff);
    EXPECT_EQ(r.verdict.ok, GetParam().ok) << r.verdict.text;
    EXPECT_EQ(r.passed(), GetParam().ok);
    EXPECT_TRUE(contains(r.verdict.text, GetParam().text)) << r.verdict.text;
    EXPECT_EQ(r.verdict.function, GetParam().function);
    // The pc is the hand-off address in the failing variants too: the run stops on arrival and
    // nothing is executed there.
    EXPECT_EQ(r.pc, sim::HANDOFF_PC);
    // The only bus access is the read of the variant.
    EXPECT_TRUE(test::sameEvents(accessEvents({R32(0x0D800214, GetParam().variant)}), r.events));
    EXPECT_EQ(r.busAccesses, 1u);
}

INSTANTIATE_TEST_SUITE_P(
    Variants, HandOff,
    ::testing::Values(HandOffCase{0, true,
                                  "ARM state, sp 0x00103800, supervisor mode, IRQ and FIQ masked",
                                  "goodHandOff"},
                      HandOffCase{1, false, "in Thumb state, not ARM", "thumbState"},
                      HandOffCase{2, false, "sp 0x00103000, not 0x00103800", "wrongStack"},
                      HandOffCase{3, false, "mode 0x0000001F, not supervisor", "systemMode"},
                      HandOffCase{4, false, "IRQ/FIQ masks changed", "irqUnmasked"}),
    test::PrintedName());

// Fixes the cost of plain instructions at one cycle each: 2 loads, 4 pairs of cmp/beq and 2 more
// loads give 2 + 8 + 2 = 12. Variant 0 takes the last of the four branches it can meet, so a
// change to the order of tests in the guest changes this number.
TEST(HandOff, CountsTheInstructionsBeforeIt) {
    // _start: ldr, ldr, cmp/beq four times, then ldr sp and ldr pc in goodHandOff.
    sim::RunResult r = simtest::boot(simtest::program("handoff"), withChipId(0));
    EXPECT_EQ(r.cycles, 12u);
    EXPECT_EQ(r.sp, sim::HANDOFF_SP);
    // The low byte is 0x80 (I) + 0x40 (F) + 0x13 (supervisor mode), with the Thumb bit 0x20 clear.
    // The mask drops the condition flags, which the compares in _start leave in the top bits.
    EXPECT_EQ(r.entryCpsr & 0xFF, 0xD3u); // supervisor, IRQ and FIQ masked, ARM state
}

// ---- faults: one verdict each, naming the function

struct FaultCase {
    // Chip identity for the run, as in HandOffCase. Numbers 14 and 15 belong to RefusedCase,
    // because those two variants go on to a correct hand-off.
    uint32_t variant;
    Kind kind;
    const char *text;
    // Has to turn up both inside the verdict text and in the verdict's own function field.
    const char *function;
};

void PrintTo(const FaultCase &b, std::ostream *os) {
    *os << "variant " << b.variant << " (" << b.function << ")";
}

class Faults : public ::testing::TestWithParam<FaultCase> {};

// Besides the kind, this checks that the report names the guilty function twice over: in the text
// a user reads and in the separate field.
TEST_P(Faults, EndTheRunWithTheirReport) {
    sim::SimConfig c = withChipId(GetParam().variant);
    // The spinning variant 13 needs a small budget to end quickly, and its expected text quotes
    // this very number. Change both together.
    c.maxCycles = 5000;
    sim::RunResult r = simtest::boot(simtest::program("faults"), c);
    EXPECT_EQ(r.verdict.kind, GetParam().kind) << r.verdict.text;
    EXPECT_FALSE(r.verdict.ok);
    EXPECT_FALSE(r.passed());
    EXPECT_TRUE(contains(r.verdict.text, GetParam().text)) << r.verdict.text;
    EXPECT_TRUE(contains(r.verdict.text, GetParam().function)) << r.verdict.text;
    EXPECT_EQ(r.verdict.function, GetParam().function);
}

// The kinds separate cases that look alike. A misaligned or byte-wide register access is a data
// abort, while a data access to an unmapped address gets the kind Unmapped. Fetching from
// 0x40000000 is a prefetch abort, while a jump to 0x00001000 is a StrayJump. For alignment,
// 0x0D800196 leaves 2 when divided by 4, and 0x0D8B4075 is odd.
INSTANTIATE_TEST_SUITE_P(
    Variants, Faults,
    ::testing::Values(
        FaultCase{0, Kind::Exception,
                  "data abort exception: 8-bit read of 0x0D800194 (ACR 0x194 block reset)",
                  "byteRead"},
        FaultCase{1, Kind::Exception, "data abort exception: 8-bit write of 0x0D8000E0",
                  "byteWrite"},
        FaultCase{2, Kind::Exception, "data abort exception: 32-bit read of 0x0D800196",
                  "unalignedWord"},
        FaultCase{3, Kind::Exception, "data abort exception: 16-bit read of 0x0D8B4075",
                  "unalignedHalf"},
        FaultCase{4, Kind::Exception, "undefined instruction exception: 0xE7F000F0",
                  "armUndefined"},
        FaultCase{5, Kind::Exception, "undefined instruction exception: 0xDE00", "thumbUndefined"},
        FaultCase{6, Kind::Exception, "software interrupt exception: svc 0x00012345", "armSvc"},
        FaultCase{7, Kind::Exception, "software interrupt exception: svc 0x00000012", "thumbSvc"},
        FaultCase{8, Kind::Exception, "prefetch abort exception: breakpoint", "breakpoint"},
        FaultCase{9, Kind::Exception,
                  "prefetch abort exception: instruction fetch from unmapped address 0x40000000",
                  "fetchUnmapped"},
        FaultCase{10, Kind::Unmapped, "unmapped access: 32-bit read of 0x20000000", "readUnmapped"},
        FaultCase{11, Kind::Unmapped, "unmapped access: 16-bit write of 0x30000000",
                  "writeUnmapped"},
        FaultCase{12, Kind::StrayJump, "execution left on-chip memory: jump to 0x00001000",
                  "strayJump"},
        FaultCase{13, Kind::Budget, "cycle budget of 5000 cycles used up, spinning in spinForever",
                  "spinForever"},
        // The ARM-state svc 0xAB is not the Thumb semihosting trap.
        FaultCase{16, Kind::Exception, "software interrupt exception: svc 0x000000AB",
                  "armSemihostNumber"}),
    test::PrintedName());

// Variants 0 to 3 are the two byte accesses and the two misaligned reads. The CPU side has to stop
// them first, so the trace ends with the read of the variant and the chip model has nothing to
// complain about.
TEST(Faults, AnAbortedAccessNeverReachesTheChipModel) {
    for (uint32_t variant : {0u, 1u, 2u, 3u}) {
        sim::RunResult r = simtest::boot(simtest::program("faults"), withChipId(variant));
        EXPECT_TRUE(test::sameEvents(accessEvents({R32(0x0D800214, variant)}), r.events))
            << variant;
        EXPECT_TRUE(r.modelErrors.empty());
    }
}

// The bound is exact, not rounded up to some checking interval. The instructions that lead to the
// spin loop count towards the 777 as well.
TEST(Faults, TheBudgetStopsAtExactlyThatManyCycles) {
    sim::SimConfig c = withChipId(13);
    c.maxCycles = 777;
    sim::RunResult r = simtest::boot(simtest::program("faults"), c);
    EXPECT_EQ(r.verdict.kind, Kind::Budget);
    // Equality holds because the loop consists of plain instructions; a semihosting call with a
    // cost of its own may carry a run past its budget, as SemihostCost shows.
    EXPECT_EQ(r.cycles, 777u);
}

struct RefusedCase {
    uint32_t variant;
    // The refused access as it must appear in the trace, including the value the model answers
    // with.
    chip::Access access;
    // Part of the model error's text.
    const char *error;
    const char *function;
};

void PrintTo(const RefusedCase &b, std::ostream *os) {
    *os << "variant " << b.variant;
}

class RefusedAccess : public ::testing::TestWithParam<RefusedCase> {};

// Shows that passed() is stricter than verdict.ok: the guest ends correctly, yet one access
// refused by the chip model fails the run. Code that looks only at the verdict would miss this.
TEST_P(RefusedAccess, FailsARunThatHandsOffCorrectly) {
    sim::RunResult r = simtest::boot(simtest::program("faults"), withChipId(GetParam().variant));
    EXPECT_EQ(r.verdict.kind, Kind::HandOff);
    EXPECT_TRUE(r.verdict.ok) << r.verdict.text;
    EXPECT_FALSE(r.passed());
    // ASSERT, since the next lines index the first element; with an empty vector they would read
    // out of bounds.
    ASSERT_EQ(r.modelErrors.size(), 1u);
    EXPECT_TRUE(contains(r.modelErrors[0].text, GetParam().error)) << r.modelErrors[0].text;
    EXPECT_EQ(r.modelErrors[0].function, GetParam().function);
    // A model error is reported as a warning too, so someone who follows only the warnings learns
    // of it and of the function that caused it.
    ASSERT_EQ(r.warnings.size(), 1u);
    EXPECT_TRUE(contains(r.warnings[0], GetParam().function)) << r.warnings[0];
    // The access is still made and traced.
    EXPECT_TRUE(test::sameEvents(
        accessEvents({R32(0x0D800214, GetParam().variant), GetParam().access}), r.events));
}

// The read outside the map yields 0. The 16-bit read of the identity register yields 15, which is
// simply the variant number this case has stored there.
INSTANTIATE_TEST_SUITE_P(
    Variants, RefusedAccess,
    ::testing::Values(RefusedCase{14, R32(0x0D800300, 0), "outside the register map", "outsideMap"},
                      RefusedCase{15, R16(0x0D800214, 15), "the register is 32 bits wide",
                                  "wrongWidth"}),
    test::PrintedName());

// ---- the bus: widths, both directions, byte order

TEST(Bus, CarriesEachWidthBothWaysInTheGuestsByteOrder) {
    // The two preset values are those the guest expects to read: one 32-bit register and one
    // 16-bit register.
    sim::SimConfig c;
    c.chip.set(0x0D8001D8, 0x12345678).set(0x0D8B4076, 0xBEEF);
    std::vector<chip::Access> accesses;
    std::vector<std::string> functions;
    // Called during the run with the access and the function that made it. The lambda fills local
    // vectors by reference, so they have to outlive the boot below.
    c.onAccess = [&](const chip::Access &a, const std::string &f) {
        accesses.push_back(a);
        functions.push_back(f);
    };
    sim::RunResult r = simtest::boot(simtest::program("bus"), c);
    // The guest compared what it read with the values above, so it hands off only if the reads
    // arrived unswapped; the writes show in the trace as the guest wrote them.
    EXPECT_TRUE(r.passed()) << r.verdict.text;
    // The last two reads check the writes from the guest's side: the word at 0x0D8001CC, just
    // below the written one, reads 0, and 0x0D8001D0 gives back 0xCAFEF00D.
    EXPECT_TRUE(test::sameTrace({R32(0x0D8001D8, 0x12345678), W32(0x0D8001D0, 0xCAFEF00D),
                                 R16(0x0D8B4076, 0xBEEF), W16(0x0D8B4074, 0x1234),
                                 R32(0x0D8001CC, 0), R32(0x0D8001D0, 0xCAFEF00D)},
                                accesses));
    for (const std::string &f : functions)
        EXPECT_EQ(f, "_start");
    // The counter in the result has to agree with the number of callbacks, here the six accesses
    // of the trace.
    EXPECT_EQ(r.busAccesses, 6u);
}

// Counterpart of the test above: it proves that the guest's comparison can fail, without which a
// successful hand-off there would say nothing about byte order.
TEST(Bus, WrongValuesAreSeenByTheGuest) {
    sim::SimConfig c;
    // 0x78563412 is 0x12345678 with its four bytes reversed, which is what a swapped bus would
    // deliver. The 16-bit register keeps its right value, so the 32-bit read alone is at fault.
    c.chip.set(0x0D8001D8, 0x78563412).set(0x0D8B4076, 0xBEEF);
    sim::RunResult r = simtest::boot(simtest::program("bus"), c);
    EXPECT_EQ(r.verdict.kind, Kind::Exception);
    EXPECT_EQ(r.verdict.function, "wrongValue");
}

// ---- semihosting from the guest

std::vector<uint32_t> resultWrites(const sim::RunResult &r) {
    // The semihosting guest reports each call's return value by writing it to the register at
    // 0x0D8001D8. Picking out those writes, in order, gives the list of results; reads and writes
    // elsewhere are passed over.
    std::vector<uint32_t> out;
    for (const chip::Event &e : r.events)
        if (e.kind == chip::Event::Kind::Access && e.access.dir == chip::Dir::Write &&
            e.access.addr == 0x0D8001D8)
            out.push_back(e.access.value);
    return out;
}

// No semihostRoot is set here, so the guest's attempt to open a file must fail with -1 and a
// warning, while console output works without any setting.
TEST(GuestSemihosting, ConsoleRefusedCallsAndNoFilesWithoutARoot) {
    sim::SimConfig c;
    std::vector<std::string> pieces;
    // The stream is ignored, so the pieces stand in the order of the guest's calls.
    c.console = [&](sim::ConsoleStream, const std::string &t) { pieces.push_back(t); };
    sim::RunResult r = simtest::boot(simtest::program("semihosting"), c);
    EXPECT_TRUE(r.passed()) << r.verdict.text;
    // One piece arrives per console call, so the single characters "X" and "\n" stay apart. The
    // result's console text below is the same pieces joined.
    EXPECT_EQ(pieces,
              (std::vector<std::string>{"hello from the guest\n", "X", "\n", "via SYS_WRITE\n"}));
    EXPECT_EQ(r.console, "hello from the guest\nX\nvia SYS_WRITE\n");
    // SYS_SYSTEM -1, the unmapped string -1, SYS_TICKFREQ 162 MHz, SYS_OPEN -1.
    EXPECT_EQ(resultWrites(r),
              (std::vector<uint32_t>{0xFFFFFFFF, 0xFFFFFFFF, 162000000, 0xFFFFFFFF}));
    // Three warnings for the three failing calls, in the order of the calls. The tick frequency
    // succeeds here and adds none.
    ASSERT_EQ(r.warnings.size(), 3u);
    EXPECT_TRUE(contains(r.warnings[0], "SYS_SYSTEM refused"));
    EXPECT_TRUE(contains(r.warnings[1], "SYS_WRITE0"));
    EXPECT_TRUE(contains(r.warnings[1], "0x20000000"));
    EXPECT_TRUE(contains(r.warnings[2], "no semihosting root"));
    for (const std::string &w : r.warnings)
        EXPECT_TRUE(contains(w, "(guest)")) << w;
}

// The same guest program as above, now with a root directory: the open succeeds, so the list of
// results grows by one and the warning about the missing root goes away.
TEST(GuestSemihosting, ReadsAFileFromTheRoot) {
    test::TempDir dir;
    // The temporary stream is closed at the end of this statement, so the file is complete before
    // the guest opens it. The text is longer than the eight bytes the guest reads, so the console
    // must end with ROOTDATA.
    std::ofstream(dir.path() + "/data.txt") << "ROOTDATA and more";
    sim::SimConfig c;
    c.semihostRoot = dir.path();
    sim::RunResult r = simtest::boot(simtest::program("semihosting"), c);
    EXPECT_TRUE(r.passed()) << r.verdict.text;
    EXPECT_EQ(r.console, "hello from the guest\nX\nvia SYS_WRITE\nROOTDATA");
    // The file is the second handle (after ":tt"); all eight bytes were read.
    EXPECT_EQ(resultWrites(r), (std::vector<uint32_t>{0xFFFFFFFF, 0xFFFFFFFF, 162000000, 2, 0}));
    EXPECT_EQ(r.warnings.size(), 2u);
}

// The frequency is worked out from the simulated divider setting, not from a constant. The third
// result, index 2, is the answer to SYS_TICKFREQ.
TEST(GuestSemihosting, TickFrequencyFollowsTheClockRegisters) {
    sim::SimConfig c;
    c.chip.preset("divider-0");
    sim::RunResult r = simtest::boot(simtest::program("semihosting"), c);
    // Guards the index below: a run that stopped early would have written fewer results.
    ASSERT_GE(resultWrites(r).size(), 3u);
    EXPECT_EQ(resultWrites(r)[2], 0xFFFFFFFFu);     // no clock: the tick frequency is unknown
    // Assigns a new ChipSetup instead of adding a preset to the old one, so nothing of "divider-0"
    // is left for the second run.
    c.chip = sim::ChipSetup().preset("divider1-8"); // 3888 / 8 at revision 1
    r = simtest::boot(simtest::program("semihosting"), c);
    EXPECT_EQ(resultWrites(r)[2], 486000000u);
}

TEST(GuestSemihosting, ARootThatIsNoDirectoryIsABadSetting) {
    sim::SimConfig c;
    c.semihostRoot = "/nonexistent/bootsim/root";
    // Built outside EXPECT_THROW on purpose: the constructor accepts this configuration, and the
    // root is checked when a run starts. A bad chip preset, by contrast, is refused by the
    // constructor.
    sim::Simulator s(simtest::program("semihosting"), c);
    EXPECT_THROW(s.boot(), std::invalid_argument);
}

// ---- calling one function

struct CallCase {
    const char *function;
    // In the order of the parameters. By the ARM calling convention the first four go into r0 to
    // r3 and the rest onto the stack.
    std::vector<uint32_t> args;
    // Expected return value, as the raw 32 bits of the register.
    uint32_t r0;
};

void PrintTo(const CallCase &b, std::ostream *os) {
    *os << b.function;
}

class Call : public ::testing::TestWithParam<CallCase> {};

// A call starts at the named function without booting first, and ends when the function returns to
// the address the simulator gave it. The verdict must name the called function, and the stack
// pointer must be back where it began.
TEST_P(Call, ReturnsItsResultInR0) {
    sim::RunResult r =
        simtest::call(simtest::program("calls"), GetParam().function, GetParam().args);
    EXPECT_EQ(r.verdict.kind, Kind::Returned) << r.verdict.text;
    EXPECT_TRUE(r.passed()) << r.verdict.text;
    EXPECT_EQ(r.r0, GetParam().r0);
    EXPECT_EQ(r.verdict.function, GetParam().function);
    EXPECT_EQ(r.sp, 0x00080000u); // _stack, as at the call
}

// Results wrap at 32 bits: 0xFFFFFFFF + 1 is 0, so the second sum is 0x10 + 0x100 = 0x110, and
// twice 0x80000001 keeps only the 2. In stackArgs the four zeros fill the registers, so 1 and 2
// are fetched from the stack.
INSTANTIATE_TEST_SUITE_P(Functions, Call,
                         ::testing::Values(CallCase{"sum4", {1, 2, 3, 4}, 10},
                                           CallCase{"sum4", {0xFFFFFFFF, 1, 0x10, 0x100}, 0x110},
                                           CallCase{"sum4", {}, 0}, // missing arguments are 0
                                           CallCase{"armDouble", {21}, 42},
                                           CallCase{"armDouble", {0x80000001}, 2},
                                           CallCase{"readChip", {}, 0x10}, // the default chip
                                           CallCase{"greet", {}, 7},
                                           CallCase{"stackArgs", {0, 0, 0, 0, 1, 2}, 0x102}),
                         test::PrintedName());

// The configuration counts for a single call as it does for a boot: readChip sees the identity
// 0x5A, and its one read is the whole trace, which shows that no start-up code ran before it.
TEST(Call, SeesTheChipSetupAndTheConsole) {
    sim::SimConfig c = withChipId(0x5A);
    sim::RunResult r = simtest::call(simtest::program("calls"), "readChip", {}, c);
    EXPECT_EQ(r.r0, 0x5Au);
    EXPECT_TRUE(test::sameEvents(accessEvents({R32(0x0D800214, 0x5A)}), r.events));
    r = simtest::call(simtest::program("calls"), "greet", {});
    EXPECT_EQ(r.console, "hi\n");
}

// Coming back to the return address makes the verdict Returned; the stack pointer is compared
// after that. The function comes back 8 bytes too low, 0x00080000 - 8 = 0x0007FFF8, so the run
// must fail whatever r0 holds.
TEST(Call, AReturnWithTheStackMovedFails) {
    sim::RunResult r = simtest::call(simtest::program("calls"), "badStack", {});
    EXPECT_EQ(r.verdict.kind, Kind::Returned);
    EXPECT_FALSE(r.passed());
    EXPECT_TRUE(contains(r.verdict.text, "with sp 0x0007FFF8, not 0x00080000")) << r.verdict.text;
}

// The budget limits calls as it limits boots, to the exact cycle.
TEST(Call, AFunctionThatNeverReturnsUsesUpTheBudget) {
    sim::SimConfig c;
    c.maxCycles = 2000;
    sim::RunResult r = simtest::call(simtest::program("calls"), "spin", {}, c);
    EXPECT_EQ(r.verdict.kind, Kind::Budget);
    EXPECT_EQ(r.verdict.function, "spin");
    EXPECT_EQ(r.cycles, 2000u);
}

TEST(Call, TheStackPointerCanBeGiven) {
    sim::SimConfig c;
    // Takes the place of the image's _stack as the starting stack pointer; the check on return
    // then uses this value.
    c.sp = 0x00040000;
    sim::RunResult r = simtest::call(simtest::program("calls"), "sum4", {1, 1, 1, 1}, c);
    EXPECT_TRUE(r.passed());
    EXPECT_EQ(r.sp, 0x00040000u);
}

// All the refusals here are exceptions from the call itself, not verdicts: a request that cannot
// be set up leaves no result to inspect.
TEST(Call, OnlyFunctionsCanBeCalled) {
    sim::Simulator s(simtest::program("calls"), {});
    EXPECT_TRUE(s.hasFunction("sum4"));
    // dataObject is in the image's symbol table, but as data, so a lookup by name alone would not
    // be enough.
    EXPECT_FALSE(s.hasFunction("dataObject"));
    EXPECT_THROW(s.call("dataObject", {}), std::invalid_argument);
    EXPECT_THROW(s.call("nothing", {}), std::invalid_argument);
    // One argument more than the limit. The round brackets matter: they make a vector of that many
    // ones, where braces would make a vector of two elements.
    EXPECT_THROW(s.call("sum4", std::vector<uint32_t>(sim::MAX_CALL_ARGS + 1, 1)),
                 std::invalid_argument);
    std::string why;
    // Fills the register arguments with default ones, so the string added next is the first to
    // land on the stack. Memory arguments are refused there; only the position is wrong, as the
    // same text parses without trouble.
    std::vector<sim::CallArg> stringOnTheStack(sim::MAX_CALL_REG_ARGS, sim::CallArg{});
    stringOnTheStack.push_back(*sim::parseCallArg("str:x", why));
    EXPECT_THROW(s.callWith("stackArgs", stringOnTheStack), std::invalid_argument);
}

// The first preset is a known one, so the check has to go through the whole list and not stop at
// the first. It happens in the constructor, before boot or call can be reached.
TEST(Simulator, ABadPresetIsRefusedBeforeAnythingRuns) {
    sim::SimConfig c;
    c.chip.preset("plls-started").preset("no-such-preset");
    EXPECT_THROW(sim::Simulator(simtest::program("calls"), c), std::invalid_argument);
}

// One Simulator may be used for several runs. Chip state, bus counter and cycle counter start
// again each time: the second call reports 1 access, not 2, and the same cycles as the first.
TEST(Simulator, EachRunStartsFromAFreshChip) {
    sim::Simulator s(simtest::program("calls"), withChipId(3));
    sim::RunResult first = s.call("readChip", {});
    sim::RunResult second = s.call("readChip", {});
    EXPECT_EQ(first.r0, 3u);
    EXPECT_EQ(second.r0, 3u);
    EXPECT_EQ(second.busAccesses, 1u);
    EXPECT_EQ(second.cycles, first.cycles);
}

// ---- endings that are neither a hand-off nor a fault

namespace endings {

struct EndingCase {
    // Chip identity for the run, as in the earlier tables.
    uint32_t variant;
    Kind kind;
    // Expected for both verdict.ok and passed(), so these programs must not cause model errors in
    // the variants expected to pass.
    bool ok;
    const char *text;
    const char *function;
};

void PrintTo(const EndingCase &b, std::ostream *os) {
    *os << "variant " << b.variant << " (" << b.function << ")";
}

class Endings : public ::testing::TestWithParam<EndingCase> {};

// Covers guest exits, sleeping and stray jumps. The budget is a safety net: a variant that failed
// to end would come back as Budget and fail on the kind.
TEST_P(Endings, HaveAVerdictThatNamesWhatHappened) {
    sim::SimConfig c = withChipId(GetParam().variant);
    c.maxCycles = 5000;
    sim::RunResult r = simtest::boot(simtest::program("endings"), c);
    EXPECT_EQ(r.verdict.kind, GetParam().kind) << r.verdict.text;
    EXPECT_EQ(r.verdict.ok, GetParam().ok) << r.verdict.text;
    EXPECT_EQ(r.passed(), GetParam().ok);
    EXPECT_TRUE(contains(r.verdict.text, GetParam().text)) << r.verdict.text;
    EXPECT_EQ(r.verdict.function, GetParam().function);
}

// The texts stop at "at 0x" or before, so the guest can be rebuilt with other code addresses. An
// exit passes only in the case with status 0; status 3 and the run-time error both fail. A jump
// into the register block is a stray jump, not a fetch abort as from 0x40000000.
INSTANTIATE_TEST_SUITE_P(
    Variants, Endings,
    ::testing::Values(
        // Each exit is followed by a hand-off that the run must never reach.
        EndingCase{0, Kind::Exit, true, "guest exit: ADP_Stopped_ApplicationExit, status 0 at 0x",
                   "exitSuccess"},
        EndingCase{1, Kind::Exit, false, "guest exit: ADP_Stopped_RunTimeErrorUnknown at 0x",
                   "exitError"},
        EndingCase{2, Kind::Exit, false, "guest exit: ADP_Stopped_ApplicationExit, status 3 at",
                   "exitExtended"},
        EndingCase{3, Kind::HandOff, true, "ARM state, sp 0x00103800", "handOff"},
        EndingCase{4, Kind::Sleep, false, "wait for interrupt with IRQ and FIQ masked at 0x",
                   "sleepMasked"},
        EndingCase{5, Kind::Sleep, false, "wait for interrupt with an interrupt unmasked at 0x",
                   "sleepUnmasked"},
        EndingCase{6, Kind::StrayJump, false,
                   "execution left on-chip memory: jump to 0x0D800000 (a register block) from",
                   "jumpToRegisters"}),
    test::PrintedName());

// Uses variant 3 again, this time for its output. ARM state has its own trap number for
// semihosting, which is why svc 0xAB in ARM state is an exception in the Faults table.
TEST(ArmSemihosting, IsServedAsTheThumbTrapIs) {
    sim::RunResult r = simtest::boot(simtest::program("endings"), withChipId(3));
    EXPECT_TRUE(r.passed()) << r.verdict.text;
    // The second trap's condition fails: it must not be served.
    EXPECT_EQ(r.console, "from ARM state\n");
    EXPECT_TRUE(r.warnings.empty());
}

} // namespace endings

// ---- semihosting costs cycles

namespace cost {

// Collects the record of each semihosting call. The simulator gets a plain pointer to it, so the
// log has to live until the run is over.
class SemihostLog final : public sim::RunObserver {
  public:
    void semihost(const sim::SemihostRecord &r) override { records.push_back(r); }
    std::vector<sim::SemihostRecord> records;
};

// The guest programs loop over one call, so consecutive calls are a fixed distance apart: the cost
// of the call plus the instructions of the loop.
struct CostCase {
    const char *what;
    uint32_t variant;
    uint64_t loopInstructions; // between two calls, the trap included
    // A lower bound, not the exact cost; the exact one is taken from the record and checked
    // against the cycle counter.
    uint64_t leastCost;        // of each call
};

void PrintTo(const CostCase &b, std::ostream *os) {
    *os << b.what;
}

class SemihostCost : public ::testing::TestWithParam<CostCase> {};

// Without a cost for the data moved, a guest could make the host do megabytes of work for one
// instruction, and maxCycles would no longer limit the time a run takes.
TEST_P(SemihostCost, EachCallAdvancesTheCyclesByItsCostSoTheBudgetBoundsTheWork) {
    SemihostLog log;
    sim::SimConfig c = withChipId(GetParam().variant);
    c.maxCycles = 2000000;
    c.observers.push_back(&log);
    sim::RunResult r = simtest::boot(simtest::program("floods"), c);
    EXPECT_EQ(r.verdict.kind, Kind::Budget) << r.verdict.text;
    const std::vector<sim::SemihostRecord> &calls = log.records;
    // Three calls are the least that leave one to measure: the loop skips the first, and the last
    // has no successor to take a difference with. It also keeps size() - 2 below from wrapping
    // around.
    ASSERT_GE(calls.size(), 3u);
    // The first call opens the console; the loop follows.
    for (size_t i = 1; i + 1 < calls.size(); ++i) {
        EXPECT_GE(calls[i].cost, GetParam().leastCost) << i;
        EXPECT_EQ(calls[i + 1].cycle - calls[i].cycle, calls[i].cost + GetParam().loopInstructions)
            << i;
    }
    // No more calls than the budget pays for, the last one perhaps past it.
    EXPECT_LE((calls.size() - 2) * GetParam().leastCost, c.maxCycles);
    // The overshoot is limited to the last call's cost and less than one pass of the loop, since a
    // call that has begun within the budget is completed.
    EXPECT_LT(r.cycles, c.maxCycles + calls.back().cost + GetParam().loopInstructions);
}

// The costs grow with the bytes handled: 65536 for the string scanned to its limit and 1 << 20 =
// 1048576 for the write, each on top of the base cost. The unsupported call pays the base alone.
INSTANTIATE_TEST_SUITE_P(
    Floods, SemihostCost,
    ::testing::Values(
        CostCase{"unsupported_call", 2, 4, sim::semihosting::CALL_BASE_CYCLES},
        // SYS_WRITE0 scans 64 KiB for a NUL each time.
        CostCase{"unterminated_string", 3, 4, sim::semihosting::CALL_BASE_CYCLES + 65536},
        // SYS_WRITE moves 1 MiB each time.
        CostCase{"console_write", 0, 4, sim::semihosting::CALL_BASE_CYCLES + (1u << 20)}),
    [](const ::testing::TestParamInfo<CostCase> &info) { return std::string(info.param.what); });

} // namespace cost

// ---- what a run keeps is bounded

namespace bounded {

// The callback is given all the output, while the result keeps a tail of fixed size and a byte
// count, so a chatty guest cannot fill the host's memory.
TEST(Console, StreamsEverythingAndKeepsOnlyTheEnd) {
    sim::SimConfig c = withChipId(0);
    c.maxCycles = 6000000;
    uint64_t streamed = 0;
    std::string last;
    c.console = [&](sim::ConsoleStream, const std::string &t) {
        streamed += t.size();
        // Keeps the latest piece only. The comparison at the end relies on that piece being at
        // least CONSOLE_TAIL bytes long, which the guest's large writes provide.
        last = t;
    };
    sim::RunResult r = simtest::boot(simtest::program("floods"), c);
    // Five writes of 1 MiB fit into the budget, the sixth starts within it.
    EXPECT_EQ(streamed, 6u << 20);
    EXPECT_EQ(r.consoleBytes, streamed);
    ASSERT_EQ(r.console.size(), sim::RunResult::CONSOLE_TAIL);
    EXPECT_EQ(r.console, last.substr(last.size() - sim::RunResult::CONSOLE_TAIL));
}

struct FloodCase {
    const char *what;
    uint32_t variant;
    // Heading under which the warnings are counted, also the end of the summary line.
    const char *kind;
    bool refused;       // the notices are refused accesses
    // Depends on the price of a call: a loop with costly calls needs a larger budget to produce as
    // many notices.
    uint64_t maxCycles; // enough for a few times the notices kept
};

void PrintTo(const FloodCase &b, std::ostream *os) {
    *os << b.what;
}

class NoticeFloods : public ::testing::TestWithParam<FloodCase> {};

// Checks three views of one flood against each other: the total count, the messages kept in the
// result, and what the warn callback was told. The count must stay exact although most messages
// are dropped.
TEST_P(NoticeFloods, AreCountedByKindAndKeptOnlyForTheFirstFew) {
    sim::SimConfig c = withChipId(GetParam().variant);
    c.maxCycles = GetParam().maxCycles;
    std::vector<std::string> warned;
    c.warn = [&](const std::string &t) { warned.push_back(t); };
    sim::RunResult r = simtest::boot(simtest::program("floods"), c);
    EXPECT_EQ(r.verdict.kind, Kind::Budget);
    EXPECT_FALSE(r.passed());
    const uint64_t kept = sim::NoticeLog::KEPT_PER_KIND;
    // Makes sure that the flood really passed the limit; otherwise there would be no summary line
    // and the checks below would mean nothing.
    ASSERT_GT(r.warningCount, 2 * kept);
    EXPECT_EQ(r.warnings.size(), kept);
    // The guest causes one kind of notice, so that kind's count has to equal the total.
    ASSERT_EQ(r.warningKinds.size(), 1u);
    EXPECT_EQ(r.warningKinds[0].kind, GetParam().kind);
    EXPECT_EQ(r.warningKinds[0].count, r.warningCount);
    EXPECT_EQ(r.warningKinds[0].kept, kept);
    // The first few in full, then one line for the rest.
    ASSERT_EQ(warned.size(), kept + 1);
    for (size_t i = 0; i < kept; ++i)
        EXPECT_EQ(warned[i], r.warnings[i]);
    // The number is what was left out, not the total: with 100 warnings and 10 kept it would say
    // 90 more.
    EXPECT_EQ(warned.back(),
              "... and " + std::to_string(r.warningCount - kept) + " more: " + GetParam().kind);
    if (GetParam().refused) {
        // One access reads the variant, each other one is refused.
        EXPECT_EQ(r.modelErrorCount, r.busAccesses - 1);
        // One warning per refused access. The warning's kind is the model error's kind with "chip
        // model: " in front, as the last check of this branch shows against the table.
        EXPECT_EQ(r.modelErrorCount, r.warningCount);
        EXPECT_EQ(r.modelErrors.size(), kept);
        ASSERT_EQ(r.modelErrorKinds.size(), 1u);
        EXPECT_EQ(r.modelErrorKinds[0].kind, "outside the register map");
    } else {
        // Semihosting notices are warnings without being model errors. These runs fail because of
        // the Budget verdict.
        EXPECT_EQ(r.modelErrorCount, 0u);
        EXPECT_TRUE(r.modelErrors.empty());
    }
}

// The unterminated string needs the larger budget because each call scans 65536 bytes: 2000000 /
// 65536 allows about 30 calls, where the cheap loops make far more within 300000 cycles.
INSTANTIATE_TEST_SUITE_P(
    Floods, NoticeFloods,
    ::testing::Values(
        FloodCase{"refused_access", 1, "chip model: outside the register map", true, 300000},
        FloodCase{"unsupported_call", 2, "semihosting unsupported operation", false, 300000},
        FloodCase{"unterminated_string", 3, "semihosting SYS_WRITE0", false, 2000000}),
    [](const ::testing::TestParamInfo<FloodCase> &info) { return std::string(info.param.what); });

// Guards against a guest that produces endless different kinds. The last slot of the table is the
// shared one, so MAX_KINDS - 1 kinds get an entry of their own.
TEST(Notices, KindsBeyondTheLimitAreCountedTogether) {
    sim::NoticeLog log;
    for (size_t i = 0; i < 2 * sim::NoticeLog::MAX_KINDS; ++i)
        for (int k = 0; k < 3; ++k)
            log.add("kind " + std::to_string(i));
    EXPECT_EQ(log.total(), 6 * sim::NoticeLog::MAX_KINDS);
    ASSERT_EQ(log.kinds().size(), sim::NoticeLog::MAX_KINDS);
    const sim::NoticeCount &other = log.kinds().back();
    EXPECT_EQ(other.kind, "other");
    // With a limit of 8, say, 16 kinds are added: 7 have their own entry and the other 9 share the
    // last, which is 8 + 1 kinds with 3 notices each, 27 in all.
    EXPECT_EQ(other.count, 3 * (sim::NoticeLog::MAX_KINDS + 1));
    // The shared entry has one allowance for messages, not one for each kind it takes in.
    EXPECT_EQ(other.kept, sim::NoticeLog::KEPT_PER_KIND);
}

} // namespace bounded

// ---- progress and interrupts

namespace progress {

// Takes the configuration by value, so the callback is set on a copy. The caller's own stays free
// of a reference to the local vector and can be passed again.
std::vector<sim::Progress> progressOf(sim::SimConfig c) {
    std::vector<sim::Progress> seen;
    c.progress = [&](const sim::Progress &p) { seen.push_back(p); };
    simtest::boot(simtest::program("floods"), c);
    return seen;
}

TEST(Progress, IsReportedAtEveryIntervalOfCyclesTheSameInEveryRun) {
    sim::SimConfig c = withChipId(4); // reads the chip identity for ever
    c.maxCycles = 1000000;
    std::vector<sim::Progress> seen = progressOf(c);
    // Integer division: reports come at full intervals only. The interval is 65536 cycles, so
    // 1000000 cycles give 15 reports, the last at 983040, and none for the remainder.
    ASSERT_EQ(seen.size(), c.maxCycles / sim::PROGRESS_INTERVAL);
    for (size_t i = 0; i < seen.size(); ++i) {
        EXPECT_EQ(seen[i].cycles, (i + 1) * sim::PROGRESS_INTERVAL);
        EXPECT_EQ(seen[i].maxCycles, c.maxCycles);
        // One access every two instructions, once the loop runs.
        if (i > 0) {
            // Exact, because the loop alternates one read with one other instruction: 32768
            // accesses in 65536 cycles.
            EXPECT_EQ(seen[i].busAccesses - seen[i - 1].busAccesses, sim::PROGRESS_INTERVAL / 2);
        }
    }
    // The first interval includes the start of the program, where instructions run that make no
    // access, so it falls short of the steady rate.
    EXPECT_LT(seen[0].busAccesses, sim::PROGRESS_INTERVAL / 2);
    // A second run of the same configuration has to give the same numbers: progress depends on
    // guest cycles, not on host time.
    std::vector<sim::Progress> again = progressOf(c);
    ASSERT_EQ(again.size(), seen.size());
    for (size_t i = 0; i < seen.size(); ++i)
        EXPECT_EQ(again[i].busAccesses, seen[i].busAccesses);
}

TEST(Interrupt, EndsTheRunAtTheNextCheck) {
    // The type a signal handler may write to by the C++ standard. The simulator gets a pointer and
    // looks at the flag from time to time, so the variable has to outlive the run.
    volatile std::sig_atomic_t flag = 0;
    sim::SimConfig c = withChipId(4);
    c.interrupt = &flag;
    int calls = 0;
    c.progress = [&](const sim::Progress &) {
        // Raises the flag from within the third report, at 3 x 65536 = 196608 cycles. The run goes
        // on until the next check, one interval later, which gives the 262144 in the expected
        // text.
        if (++calls == 3)
            flag = 1;
    };
    sim::RunResult r = simtest::boot(simtest::program("floods"), c);
    EXPECT_EQ(r.verdict.kind, Kind::Interrupted);
    EXPECT_FALSE(r.passed());
    EXPECT_EQ(r.cycles, 4 * sim::PROGRESS_INTERVAL);
    EXPECT_TRUE(contains(r.verdict.text, "interrupted after 262144 cycles, at 0x"))
        << r.verdict.text;
    EXPECT_EQ(r.verdict.function, "busyForever");
}

TEST(Interrupt, EndsACountedWaitToo) {
    const sim::ElfImage *image = simtest::bootImage();
    if (!image)
        return;
    // Already set before the run begins. The run still goes on to its first check, hence the lower
    // bound of one interval on the cycles.
    volatile std::sig_atomic_t flag = 1;
    sim::SimConfig c;
    c.interrupt = &flag;
    // A second's wait: 162 million cycles, nearly all of them counted rather than run.
    sim::RunResult r = simtest::call(*image, "udelay", {1000000}, c);
    EXPECT_EQ(r.verdict.kind, Kind::Interrupted) << r.verdict.text;
    // Proves that passes of the delay loop were counted instead of executed, which is the case
    // under test: a skip must not leap over the check, or the run would end near 162 million
    // cycles.
    EXPECT_GT(r.skippedPasses, 0u);
    EXPECT_GE(r.cycles, sim::PROGRESS_INTERVAL);
    EXPECT_LT(r.cycles, 2 * sim::PROGRESS_INTERVAL);
}

} // namespace progress

// ---- calls with memory, and where they return

namespace callmemory {

struct ArgCase {
    const char *text;
    // When false, only the text is used; kind, value and str are fillers that the test does not
    // look at.
    bool valid;
    sim::CallArg::Kind kind;
    // The number itself or the size of a buffer; 0 for strings, whose length is not stored here.
    uint32_t value;
    const char *str;
};

void PrintTo(const ArgCase &b, std::ostream *os) {
    *os << '"' << b.text << '"';
}

class CallArgs : public ::testing::TestWithParam<ArgCase> {};

// On failure the parser returns nothing and explains itself in why, quoting the text it was given
// so that the user can tell which argument was wrong.
TEST_P(CallArgs, AreNumbersBuffersOrStrings) {
    std::string why;
    std::optional<sim::CallArg> a = sim::parseCallArg(GetParam().text, why);
    ASSERT_EQ(a.has_value(), GetParam().valid) << why;
    if (!a) {
        EXPECT_TRUE(contains(why, GetParam().text)) << why;
        return;
    }
    EXPECT_EQ(a->kind, GetParam().kind);
    EXPECT_EQ(a->value, GetParam().value);
    EXPECT_EQ(a->text, GetParam().str);
}

using AK = sim::CallArg::Kind;
// The edges of the syntax: a buffer holds 1 to 65280 bytes, so 0 and 65281 fail. An empty string
// is allowed, only the first prefix is taken off ("str:buf:4" is the text buf:4), and prefixes are
// case-sensitive.
INSTANTIATE_TEST_SUITE_P(
    Texts, CallArgs,
    ::testing::Values(
        ArgCase{"12", true, AK::Number, 12, ""},
        ArgCase{"0xFFFFFFFF", true, AK::Number, 0xFFFFFFFF, ""},
        ArgCase{"buf:4", true, AK::Buffer, 4, ""}, ArgCase{"buf:0x10", true, AK::Buffer, 16, ""},
        ArgCase{"buf:65280", true, AK::Buffer, 65280, ""}, ArgCase{"str:", true, AK::String, 0, ""},
        ArgCase{"str:two words", true, AK::String, 0, "two words"},
        ArgCase{"str:buf:4", true, AK::String, 0, "buf:4"},
        ArgCase{"buf:0", false, AK::Buffer, 0, ""}, ArgCase{"buf:65281", false, AK::Buffer, 0, ""},
        ArgCase{"buf:", false, AK::Buffer, 0, ""}, ArgCase{"buf:-1", false, AK::Buffer, 0, ""},
        ArgCase{"text", false, AK::Number, 0, ""}, ArgCase{"STR:x", false, AK::Number, 0, ""}),
    test::PrintedName());

// For texts known to be valid. A mistake in a table is recorded as a failure and replaced by a
// default argument, so the empty optional is not dereferenced.
sim::CallArg arg(const std::string &text) {
    std::string why;
    std::optional<sim::CallArg> a = sim::parseCallArg(text, why);
    EXPECT_TRUE(a) << why;
    return a.value_or(sim::CallArg{});
}

// Copies by length and not up to a NUL, so a terminator appended to the string is part of the
// result.
std::vector<uint8_t> bytes(const std::string &s) {
    return std::vector<uint8_t>(s.begin(), s.end());
}

struct MemoryCase {
    const char *what;
    const char *function;
    std::vector<std::string> args;
    uint32_t r0;
    // One address for each memory argument, in order; plain numbers are not counted. Needs as many
    // elements as after, since the test indexes both together.
    std::vector<uint32_t> addrs;
    std::vector<std::vector<uint8_t>> after; // each memory argument after the return
};

void PrintTo(const MemoryCase &b, std::ostream *os) {
    *os << b.what;
}

class MemoryArgs : public ::testing::TestWithParam<MemoryCase> {};

// Follows a memory argument all the way: the simulator places it in guest memory, passes its
// address, and reads the bytes back once the function has returned, so changes made by the guest
// are visible.
TEST_P(MemoryArgs, IsPlacedPassedAndReadBackAfterTheReturn) {
    std::vector<sim::CallArg> args;
    for (const std::string &a : GetParam().args)
        args.push_back(arg(a));
    sim::Simulator s(simtest::program("calls"), {});
    sim::RunResult r = s.callWith(GetParam().function, args);
    ASSERT_TRUE(r.passed()) << r.verdict.text;
    EXPECT_EQ(r.r0, GetParam().r0);
    // Has to be an ASSERT: the loop uses the index of callMemory for the expected lists too.
    ASSERT_EQ(r.callMemory.size(), GetParam().after.size());
    for (size_t i = 0; i < r.callMemory.size(); ++i) {
        EXPECT_EQ(r.callMemory[i].addr, GetParam().addrs[i]) << i;
        EXPECT_EQ(r.callMemory[i].bytes, GetParam().after[i]) << i;
    }
}

constexpr uint32_t BASE = sim::CALL_MEMORY_BASE;
// upcase returns 12, the length of the text, while 13 bytes come back with the terminator.
// fillWords returns its buffer, with each word stored most significant byte first. In the last
// case the second buffer ends at BASE + 8 + 9 = BASE + 17, so the string starts at BASE + 24.
// Buffers start out as zeros.
INSTANTIATE_TEST_SUITE_P(
    Calls, MemoryArgs,
    ::testing::Values(MemoryCase{"string_changed_in_place",
                                 "upcase",
                                 {"str:Hello, world"},
                                 12,
                                 {BASE},
                                 {bytes(std::string("HELLO, WORLD") + '\0')}},
                      MemoryCase{"buffer_filled",
                                 "fillWords",
                                 {"buf:12", "3", "0x11223344"},
                                 BASE,
                                 {BASE},
                                 {{0x11, 0x22, 0x33, 0x44, 0x11, 0x22, 0x33, 0x44, 0x11, 0x22, 0x33,
                                   0x44}}},
                      // sum4 adds the addresses: each piece starts at the next multiple of 8.
                      MemoryCase{"placed_in_order",
                                 "sum4",
                                 {"buf:1", "buf:9", "str:x", "5"},
                                 3 * BASE + 8 + 24 + 5,
                                 {BASE, BASE + 8, BASE + 24},
                                 {{0}, std::vector<uint8_t>(9, 0), {'x', 0}}}),
    [](const ::testing::TestParamInfo<MemoryCase> &info) { return std::string(info.param.what); });

// The area holds 65280 bytes in total, so one buffer may fill it and a single byte more is
// refused. In the last line each argument is valid by itself, but 65000 + 300 + 1 for the
// terminator is 65301.
TEST(CallMemory, MoreThanTheAreaHoldsIsRefused) {
    sim::Simulator s(simtest::program("calls"), {});
    EXPECT_TRUE(s.callWith("sum4", {arg("buf:65280")}).passed());
    EXPECT_THROW(s.callWith("sum4", {arg("buf:65280"), arg("buf:1")}), std::invalid_argument);
    EXPECT_THROW(s.callWith("sum4", {arg("buf:65000"), arg("str:" + std::string(300, 'x'))}),
                 std::invalid_argument);
}

// Uses try and catch because the message matters: the user should learn that the name exists but
// is data, which is different from a misspelt name.
TEST(CallMemory, ADataSymbolIsSaidToBeData) {
    sim::Simulator s(simtest::program("calls"), {});
    try {
        s.callWith("dataObject", {});
        ADD_FAILURE() << "a data symbol was called";
    } catch (const std::invalid_argument &e) {
        EXPECT_TRUE(contains(e.what(), "dataObject in ")) << e.what();
        EXPECT_TRUE(contains(e.what(), " is data, not a function")) << e.what();
    }
}

// The return address given to a called function must not be the address of real code, or reaching
// that code would end the run as a return. The simulator therefore looks for a word in the stop
// range that no symbol covers.
TEST(StopAddress, LiesWhereNoSymbolIs) {
    // onStopAddress covers the first word of the range.
    sim::RunResult r = simtest::call(simtest::program("calls"), "sum4", {1, 2, 3, 4});
    ASSERT_TRUE(r.passed()) << r.verdict.text;
    // The first word is taken, so the next one, 4 bytes on, is chosen.
    EXPECT_EQ(r.pc, sim::CALL_STOP_BASE + 4);
    // A function on that word is run, not taken for a return.
    r = simtest::call(simtest::program("calls"), "onStopAddress", {});
    EXPECT_EQ(r.verdict.kind, Kind::StrayJump) << r.verdict.text;
    EXPECT_FALSE(r.passed());
    EXPECT_TRUE(contains(r.verdict.text, "the call's entry 0x00000014 (onStopAddress)"))
        << r.verdict.text;
}

// Works on its own copy of the image, since other tests use the program too. The added symbol
// spans the range from CALL_STOP_BASE up to CALL_STOP_LIMIT, and being data does not make it count
// less: with no free word left, the call is refused.
TEST(StopAddress, NoCallWhenSymbolsCoverTheWholeRange) {
    sim::ElfImage image = simtest::program("calls");
    image.symbols.push_back(sim::Symbol{"cover", sim::CALL_STOP_BASE,
                                        sim::CALL_STOP_LIMIT - sim::CALL_STOP_BASE,
                                        sim::Symbol::Kind::Object, true});
    sim::Simulator s(image, {});
    EXPECT_THROW(s.call("sum4", {}), std::invalid_argument);
}

} // namespace callmemory

} // namespace

namespace {

// ---- observers told only of what they want

// The bus accesses and the normalized form an observer was told of, a line each.
class BusLog final : public sim::RunObserver {
  public:
    BusLog(bool accesses, bool events) : accesses_(accesses), events_(events) {}
    // The two wants functions tell the simulator which streams to deliver. The flags stay fixed
    // after construction, so the answer is the same throughout a run.
    bool wantsAccesses() const override { return accesses_; }
    bool wantsEvents() const override { return events_; }
    void access(const sim::BusRecord &r) override {
        accesses.push_back(std::to_string(r.cycle) + " " + chip::formatAccess(r.access));
    }
    // A skipped polling loop is reported as one record with a count and a distance in cycles.
    // Writing it out gives one line per access: cycle 100, count 3 and stride 4 become 100, 104
    // and 108. The log can then be compared line by line and its length checked against the bus
    // counter.
    void repeatedAccess(const sim::BusRecord &r, uint64_t count, uint64_t stride) override {
        for (uint64_t i = 0; i < count; ++i)
            accesses.push_back(std::to_string(r.cycle + i * stride) + " " +
                               chip::formatAccess(r.access));
    }
    void event(const chip::Event &e, const std::string &function) override {
        events.push_back(chip::formatEvent(e, function));
    }
    std::vector<std::string> accesses, events;

  private:
    // What was asked for, as opposed to the vectors above, which hold what was delivered.
    bool accesses_, events_;
};

struct WantsCase {
    const char *name;
    bool accesses, events; // what the observer asks for
    // Whether idle polling loops may be skipped; the reference run uses the same setting, so
    // skipped and fully emulated runs are not compared with each other.
    bool skipIdle;
};

class ObserverWants : public ::testing::TestWithParam<WantsCase> {};

// Beside an observer that wants both, each observer is told of exactly what it asks for, and what
// it is told is the whole of it; with no other observer, the same.
TEST_P(ObserverWants, TellOnlyWhatIsAskedForAndAllOfIt) {
    const WantsCase &c = GetParam();
    const sim::ElfImage *image = simtest::bootImage();
    ASSERT_NE(image, nullptr);
    // The reference observer wants both streams, so its logs are the complete lists against which
    // the others are measured.
    BusLog all(true, true);
    sim::RunResult reference;
    {
        sim::SimConfig config;
        config.skipIdlePolls = c.skipIdle;
        config.observers = {&all};
        reference = sim::Simulator(*image, config).boot();
    }
    ASSERT_TRUE(reference.passed()) << reference.verdict.text;
    // Skipped polls have to be included: the counter covers them, so the expanded log must have
    // the same length.
    ASSERT_EQ(all.accesses.size(), reference.busAccesses);
    ASSERT_FALSE(all.events.empty());
    // First alone, then together with an observer that wants everything. The second pass would
    // show a stream leaking to an observer that did not ask for it because its neighbour did.
    for (bool beside : {false, true}) {
        BusLog log(c.accesses, c.events), other(true, true);
        sim::SimConfig config;
        config.skipIdlePolls = c.skipIdle;
        config.observers = {&log};
        if (beside)
            config.observers.push_back(&other);
        const sim::RunResult r = sim::Simulator(*image, config).boot();
        // Observing must not alter the run: the cycles stay the same whichever streams are
        // delivered.
        EXPECT_EQ(r.cycles, reference.cycles);
        // An observer that did not ask must have an empty log, not merely a shorter one.
        EXPECT_EQ(log.accesses, c.accesses ? all.accesses : std::vector<std::string>())
            << (beside ? "beside another" : "alone");
        EXPECT_EQ(log.events, c.events ? all.events : std::vector<std::string>())
            << (beside ? "beside another" : "alone");
        if (beside) {
            // The neighbour must lose nothing either when the observer beside it wants less.
            EXPECT_EQ(other.accesses, all.accesses);
            EXPECT_EQ(other.events, all.events);
        }
    }
}

// The last two cases turn skipping off, so each of the two streams is also checked when the
// polling loops are emulated pass by pass.
INSTANTIATE_TEST_SUITE_P(
    EventStream, ObserverWants,
    ::testing::Values(WantsCase{"both", true, true, true}, WantsCase{"accesses", true, false, true},
                      WantsCase{"events", false, true, true},
                      WantsCase{"neither", false, false, true},
                      WantsCase{"events_every_pass_emulated", false, true, false},
                      WantsCase{"accesses_every_pass_emulated", true, false, false}),
    [](const ::testing::TestParamInfo<WantsCase> &i) { return std::string(i.param.name); });

} // namespace
