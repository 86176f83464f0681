// Emulated runs of small test programs: the verdicts, the bus with its widths and byte order,
// semihosting from the guest, and calls of single functions.
#include <gtest/gtest.h>

#include <ostream>

#include <filesystem>
#include <fstream>

#include "elf_writer.h"
#include "memory_map.h"
#include "model_bus.h"
#include "sim_support.h"

namespace {

using chip::R16;
using chip::R32;
using chip::W16;
using chip::W32;
using simtest::contains;
using Kind = sim::Verdict::Kind;

// The handoff and faults programs read the chip id at 0x0D800214 to choose their case, so the id
// doubles as the variant number. The other settings keep their defaults.
sim::SimConfig withChipId(uint32_t id) {
    sim::SimConfig c;
    c.chip.chipId = id;
    return c;
}

// Wraps plain accesses, in order, in the event type that RunResult::events holds, so that expected
// accesses can be compared with a recorded run by sameEvents.
std::vector<chip::Event> accessEvents(const std::vector<chip::Access> &accesses) {
    std::vector<chip::Event> out;
    for (const chip::Access &a : accesses)
        out.push_back(chip::Event::makeAccess(a));
    return out;
}

// ---- the hand-off

struct HandOffCase {
    uint32_t variant;
    // Expected for both verdict.ok and passed(): these runs leave nothing else that could fail
    // them.
    bool ok;
    // A part of the verdict's text, not the whole of it.
    const char *text;
    const char *function;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of the
// struct. Without it a failing case is shown as raw bytes.
void PrintTo(const HandOffCase &b, std::ostream *os) {
    *os << "variant " << b.variant;
}

// Holds no state and only gives access to GetParam(). The parameterized cases run as suite
// "Variants/HandOff", apart from the plain TEST(HandOff, ...) below, which matters when filtering
// by name.
class HandOff : public ::testing::TestWithParam<HandOffCase> {};

// All five variants reach the hand-off address, so the kind is HandOff even for the wrong ones.
// What differs is ok, with the text saying which condition was broken.
TEST_P(HandOff, IsJudgedByStateStackModeAndMasks) {
    sim::RunResult r = simtest::boot(simtest::program("handoff"), withChipId(GetParam().variant));
    EXPECT_EQ(r.verdict.kind, Kind::HandOff);
    EXPECT_EQ(r.verdict.ok, GetParam().ok) << r.verdict.text;
    EXPECT_EQ(r.passed(), GetParam().ok);
    EXPECT_TRUE(contains(r.verdict.text, GetParam().text)) << r.verdict.text;
    EXPECT_EQ(r.verdict.function, GetParam().function);
    // Holds for the Thumb variant too: the processor state is judged separately and does not show
    // in pc.
    EXPECT_EQ(r.pc, sim::HANDOFF_PC);
    // The only bus access is the read of the variant.
    EXPECT_TRUE(test::sameEvents(accessEvents({R32(0x0D800214, GetParam().variant)}), r.events));
    // Variant 0 makes four loads before it hands off, yet one is counted here: loads from on-chip
    // memory are not bus accesses.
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
                      HandOffCase{4, false, "IRQ/FIQ masks changed", "irqUnmasked"}));

TEST(HandOff, CountsTheInstructionsBeforeIt) {
    // _start: ldr, ldr, cmp/beq four times, then ldr sp and ldr pc in goodHandOff.
    sim::RunResult r = simtest::boot(simtest::program("handoff"), withChipId(0));
    // One cycle is one instruction, whatever its kind: 2 loads + 4 * 2 for the compares and
    // branches + 2 final loads = 12. An instruction added to that path of the program changes this
    // number.
    EXPECT_EQ(r.cycles, 12u);
    EXPECT_EQ(r.sp, sim::HANDOFF_SP);
    // 0xD3 is 1101 0011 in binary: bits 7 and 6 mask IRQ and FIQ, bit 5 clear means ARM state, and
    // the low five bits, 0x13, are supervisor mode. The mask leaves out the condition flags in the
    // top bits, which the compares before the hand-off change.
    EXPECT_EQ(r.entryCpsr & 0xFF, 0xD3u); // supervisor, IRQ and FIQ masked, ARM state
}

// ---- faults: one verdict each, naming the function

struct FaultCase {
    uint32_t variant;
    // Exceptions raised by the core, unmapped addresses, stray jumps and a spent budget are
    // separate kinds, so a case must match in kind as well as in text.
    Kind kind;
    const char *text;
    const char *function;
};

void PrintTo(const FaultCase &b, std::ostream *os) {
    *os << "variant " << b.variant << " (" << b.function << ")";
}

class Faults : public ::testing::TestWithParam<FaultCase> {};

TEST_P(Faults, EndTheRunWithTheirReport) {
    sim::SimConfig c = withChipId(GetParam().variant);
    // Keeps the endless loop of variant 13 short. The number is also part of that case's expected
    // text, so the two must change together.
    c.maxCycles = 5000;
    sim::RunResult r = simtest::boot(simtest::program("faults"), c);
    EXPECT_EQ(r.verdict.kind, GetParam().kind) << r.verdict.text;
    EXPECT_FALSE(r.verdict.ok);
    EXPECT_FALSE(r.passed());
    EXPECT_TRUE(contains(r.verdict.text, GetParam().text)) << r.verdict.text;
    // The function must be named in the readable text as well as in the verdict's own field,
    // checked next.
    EXPECT_TRUE(contains(r.verdict.text, GetParam().function)) << r.verdict.text;
    EXPECT_EQ(r.verdict.function, GetParam().function);
}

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
        FaultCase{6, Kind::Exception, "software interrupt exception: svc 0x00123456", "armSvc"},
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
                  "armSemihostNumber"}));

TEST(Faults, AnAbortedAccessNeverReachesTheChipModel) {
    // These four are the byte-wide and unaligned accesses. The abort comes before the chip model
    // is asked, so the trace holds just the read that chose the variant and the model has no error
    // to report. Compare RefusedAccess below, where the model does see the access.
    for (uint32_t variant : {0u, 1u, 2u, 3u}) {
        sim::RunResult r = simtest::boot(simtest::program("faults"), withChipId(variant));
        EXPECT_TRUE(test::sameEvents(accessEvents({R32(0x0D800214, variant)}), r.events))
            << variant;
        EXPECT_TRUE(r.modelErrors.empty());
    }
}

TEST(Faults, TheBudgetStopsAtExactlyThatManyCycles) {
    sim::SimConfig c = withChipId(13);
    // A limit other than the 5000 used above, so that the count is seen to follow the setting,
    // without running even one instruction over.
    c.maxCycles = 777;
    sim::RunResult r = simtest::boot(simtest::program("faults"), c);
    EXPECT_EQ(r.verdict.kind, Kind::Budget);
    EXPECT_EQ(r.cycles, 777u);
}

struct RefusedCase {
    uint32_t variant;
    // The access as it must appear in the trace, with the value the guest gets. For variant 15
    // that is 15, because the 16-bit read goes to the chip id register that selected the variant.
    chip::Access access;
    const char *error;
    const char *function;
};

void PrintTo(const RefusedCase &b, std::ostream *os) {
    *os << "variant " << b.variant;
}

class RefusedAccess : public ::testing::TestWithParam<RefusedCase> {};

// Shows that passed() asks for more than a good verdict: the hand-off is correct and verdict.ok is
// true, but one error from the chip model is enough to fail the run.
TEST_P(RefusedAccess, FailsARunThatHandsOffCorrectly) {
    sim::RunResult r = simtest::boot(simtest::program("faults"), withChipId(GetParam().variant));
    EXPECT_EQ(r.verdict.kind, Kind::HandOff);
    EXPECT_TRUE(r.verdict.ok) << r.verdict.text;
    EXPECT_FALSE(r.passed());
    // ASSERT rather than EXPECT, since indexing an empty vector on the next lines would be
    // undefined behaviour.
    ASSERT_EQ(r.modelErrors.size(), 1u);
    EXPECT_TRUE(contains(r.modelErrors[0].text, GetParam().error)) << r.modelErrors[0].text;
    EXPECT_EQ(r.modelErrors[0].function, GetParam().function);
    // The one refused access is reported twice, as a model error and as a warning, and both name
    // the guest function.
    ASSERT_EQ(r.warnings.size(), 1u);
    EXPECT_TRUE(contains(r.warnings[0], GetParam().function)) << r.warnings[0];
    // The access is still made and traced.
    EXPECT_TRUE(test::sameEvents(
        accessEvents({R32(0x0D800214, GetParam().variant), GetParam().access}), r.events));
}

INSTANTIATE_TEST_SUITE_P(
    Variants, RefusedAccess,
    ::testing::Values(RefusedCase{14, R32(0x0D800300, 0), "outside the register map", "outsideMap"},
                      RefusedCase{15, R16(0x0D800214, 15), "the register is 32 bits wide",
                                  "wrongWidth"}));

// ---- the bus: widths, both directions, byte order

TEST(Bus, CarriesEachWidthBothWaysInTheGuestsByteOrder) {
    sim::SimConfig c;
    // No byte repeats within either value, so a swap would show: 0x12345678 would arrive as
    // 0x78563412 and 0xBEEF as 0xEFBE.
    c.chip.set(0x0D8001D8, 0x12345678).set(0x0D8B4076, 0xBEEF);
    std::vector<chip::Access> accesses;
    std::vector<std::string> functions;
    // The callback holds references to the two vectors, so they must outlive the run. It gets each
    // access together with the name of the function that made it.
    c.onAccess = [&](const chip::Access &a, const std::string &f) {
        accesses.push_back(a);
        functions.push_back(f);
    };
    sim::RunResult r = simtest::boot(simtest::program("bus"), c);
    // The guest compared what it read with the values above, so it hands off only if the reads
    // arrived unswapped; the writes show in the trace as the guest wrote them.
    EXPECT_TRUE(r.passed()) << r.verdict.text;
    EXPECT_TRUE(test::sameTrace({R32(0x0D8001D8, 0x12345678), W32(0x0D8001D0, 0xCAFEF00D),
                                 R16(0x0D8B4076, 0xBEEF), W16(0x0D8B4074, 0x1234),
                                 R32(0x0D8001CC, 0), R32(0x0D8001D0, 0xCAFEF00D)},
                                accesses));
    for (const std::string &f : functions)
        EXPECT_EQ(f, "_start");
    EXPECT_EQ(r.busAccesses, 6u);
}

TEST(Bus, WrongValuesAreSeenByTheGuest) {
    sim::SimConfig c;
    // The word is 0x12345678 with its bytes reversed, as a swapping bus would deliver it, while
    // the halfword is right. The guest must stop in wrongValue, which proves that the pass in the
    // test above depends on its comparisons.
    c.chip.set(0x0D8001D8, 0x78563412).set(0x0D8B4076, 0xBEEF);
    sim::RunResult r = simtest::boot(simtest::program("bus"), c);
    EXPECT_EQ(r.verdict.kind, Kind::Exception);
    EXPECT_EQ(r.verdict.function, "wrongValue");
}

// ---- semihosting from the guest

std::vector<uint32_t> resultWrites(const sim::RunResult &r) {
    // The semihosting program reports the result of a call by writing it to 0x0D8001D8. Collecting
    // those writes in order gives the list of results, and reads and other events are skipped.
    std::vector<uint32_t> out;
    for (const chip::Event &e : r.events)
        if (e.kind == chip::Event::Kind::Access && e.access.dir == chip::Dir::Write &&
            e.access.addr == 0x0D8001D8)
            out.push_back(e.access.value);
    return out;
}

TEST(GuestSemihosting, ConsoleRefusedCallsAndNoFilesWithoutARoot) {
    sim::SimConfig c;
    std::vector<std::string> pieces;
    // Called once per piece of output, so the pieces show how the guest's calls were split up,
    // while r.console holds the same text joined together.
    c.console = [&](sim::ConsoleStream, const std::string &t) { pieces.push_back(t); };
    sim::RunResult r = simtest::boot(simtest::program("semihosting"), c);
    EXPECT_TRUE(r.passed()) << r.verdict.text;
    EXPECT_EQ(pieces,
              (std::vector<std::string>{"hello from the guest\n", "X", "\n", "via SYS_WRITE\n"}));
    EXPECT_EQ(r.console, "hello from the guest\nX\nvia SYS_WRITE\n");
    // SYS_SYSTEM -1, the unmapped string -1, SYS_TICKFREQ 162 MHz, SYS_OPEN -1.
    EXPECT_EQ(resultWrites(r),
              (std::vector<uint32_t>{0xFFFFFFFF, 0xFFFFFFFF, 162000000, 0xFFFFFFFF}));
    // One warning for each of the three results that are -1; the tick frequency succeeds and adds
    // none.
    ASSERT_EQ(r.warnings.size(), 3u);
    EXPECT_TRUE(contains(r.warnings[0], "SYS_SYSTEM refused"));
    EXPECT_TRUE(contains(r.warnings[1], "SYS_WRITE0"));
    EXPECT_TRUE(contains(r.warnings[1], "0x20000000"));
    EXPECT_TRUE(contains(r.warnings[2], "no semihosting root"));
    for (const std::string &w : r.warnings)
        EXPECT_TRUE(contains(w, "(guest)")) << w;
}

TEST(GuestSemihosting, ReadsAFileFromTheRoot) {
    simtest::TempDir dir;
    // The stream is a temporary, destroyed at the end of this statement, so the text is flushed
    // and the file closed before the guest opens it.
    std::ofstream(dir.path() + "/data.txt") << "ROOTDATA and more";
    sim::SimConfig c;
    c.semihostRoot = dir.path();
    sim::RunResult r = simtest::boot(simtest::program("semihosting"), c);
    EXPECT_TRUE(r.passed()) << r.verdict.text;
    // The file holds 17 characters and the guest asks for eight, so the output stops after
    // ROOTDATA.
    EXPECT_EQ(r.console, "hello from the guest\nX\nvia SYS_WRITE\nROOTDATA");
    // The file is the second handle (after ":tt"); all eight bytes were read.
    EXPECT_EQ(resultWrites(r), (std::vector<uint32_t>{0xFFFFFFFF, 0xFFFFFFFF, 162000000, 2, 0}));
    // One fewer than without a root: the refused open no longer warns.
    EXPECT_EQ(r.warnings.size(), 2u);
}

TEST(GuestSemihosting, TickFrequencyFollowsTheClockRegisters) {
    sim::SimConfig c;
    c.chip.preset("divider-0");
    sim::RunResult r = simtest::boot(simtest::program("semihosting"), c);
    // Guards the index below: the frequency is the third result, after the two refused calls.
    ASSERT_GE(resultWrites(r).size(), 3u);
    EXPECT_EQ(resultWrites(r)[2], 0xFFFFFFFFu);     // no clock: the tick frequency is unknown
    // Assigns a new setup instead of adding to the old one, so nothing of the divider-0 preset
    // remains. 3888 MHz / 8 = 486 MHz, the value expected below.
    c.chip = sim::ChipSetup().preset("divider1-8"); // 3888 / 8 at revision 1
    r = simtest::boot(simtest::program("semihosting"), c);
    EXPECT_EQ(resultWrites(r)[2], 486000000u);
}

TEST(GuestSemihosting, ARootThatIsNoDirectoryIsABadSetting) {
    sim::SimConfig c;
    c.semihostRoot = "/nonexistent/bootsim/root";
    // The constructor takes the setting without complaint; the root is checked when a run starts,
    // so the throw is expected from boot().
    sim::Simulator s(simtest::program("semihosting"), c);
    EXPECT_THROW(s.boot(), std::invalid_argument);
}

// ---- calling one function

struct CallCase {
    const char *function;
    // At most four; a fifth is refused, as OnlyFunctionsCanBeCalled checks.
    std::vector<uint32_t> args;
    uint32_t r0;
};

void PrintTo(const CallCase &b, std::ostream *os) {
    *os << b.function;
}

class Call : public ::testing::TestWithParam<CallCase> {};

TEST_P(Call, ReturnsItsResultInR0) {
    sim::RunResult r =
        simtest::call(simtest::program("calls"), GetParam().function, GetParam().args);
    EXPECT_EQ(r.verdict.kind, Kind::Returned) << r.verdict.text;
    EXPECT_TRUE(r.passed()) << r.verdict.text;
    // Results wrap at 32 bits: 0xFFFFFFFF + 1 gives 0, and adding 0x10 and 0x100 leaves 0x110.
    // Likewise 0x80000001 doubled is 0x100000002, of which 2 remains.
    EXPECT_EQ(r.r0, GetParam().r0);
    EXPECT_EQ(r.verdict.function, GetParam().function);
    EXPECT_EQ(r.sp, 0x00080000u); // _stack, as at the call
}

INSTANTIATE_TEST_SUITE_P(Functions, Call,
                         ::testing::Values(CallCase{"sum4", {1, 2, 3, 4}, 10},
                                           CallCase{"sum4", {0xFFFFFFFF, 1, 0x10, 0x100}, 0x110},
                                           CallCase{"sum4", {}, 0}, // missing arguments are 0
                                           CallCase{"armDouble", {21}, 42},
                                           CallCase{"armDouble", {0x80000001}, 2},
                                           CallCase{"readChip", {}, 0x10}, // the default chip
                                           CallCase{"greet", {}, 7}));

TEST(Call, SeesTheChipSetupAndTheConsole) {
    sim::SimConfig c = withChipId(0x5A);
    sim::RunResult r = simtest::call(simtest::program("calls"), "readChip", {}, c);
    EXPECT_EQ(r.r0, 0x5Au);
    EXPECT_TRUE(test::sameEvents(accessEvents({R32(0x0D800214, 0x5A)}), r.events));
    // No config is passed here, so this call runs on the default chip instead of the one with id
    // 0x5A.
    r = simtest::call(simtest::program("calls"), "greet", {});
    EXPECT_EQ(r.console, "hi\n");
}

TEST(Call, AReturnWithTheStackMovedFails) {
    sim::RunResult r = simtest::call(simtest::program("calls"), "badStack", {});
    // The function did come back, so the kind is still Returned. The failure comes from the stack
    // pointer, which is 8 bytes below its value at the call.
    EXPECT_EQ(r.verdict.kind, Kind::Returned);
    EXPECT_FALSE(r.passed());
    EXPECT_TRUE(contains(r.verdict.text, "with sp 0x0007FFF8, not 0x00080000")) << r.verdict.text;
}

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
    // Takes the place of the image's _stack. The check on return must use it too, or a balanced
    // function like sum4 would fail here.
    c.sp = 0x00040000;
    sim::RunResult r = simtest::call(simtest::program("calls"), "sum4", {1, 1, 1, 1}, c);
    EXPECT_TRUE(r.passed());
    EXPECT_EQ(r.sp, 0x00040000u);
}

TEST(Call, OnlyFunctionsCanBeCalled) {
    sim::Simulator s(simtest::program("calls"), {});
    EXPECT_TRUE(s.hasFunction("sum4"));
    EXPECT_FALSE(s.hasFunction("dataObject"));
    // Three different refusals, each thrown as invalid_argument: a symbol that exists but is data,
    // a name that is not in the image, and one argument too many.
    EXPECT_THROW(s.call("dataObject", {}), std::invalid_argument);
    EXPECT_THROW(s.call("nothing", {}), std::invalid_argument);
    EXPECT_THROW(s.call("sum4", {1, 2, 3, 4, 5}), std::invalid_argument);
}

TEST(Simulator, ABadPresetIsRefusedBeforeAnythingRuns) {
    sim::SimConfig c;
    // The first preset is accepted and the second is unknown, so one bad name among good ones is
    // enough. The exception comes from the constructor, before any boot() or call().
    c.chip.preset("plls-started").preset("no-such-preset");
    EXPECT_THROW(sim::Simulator(simtest::program("calls"), c), std::invalid_argument);
}

TEST(Simulator, EachRunStartsFromAFreshChip) {
    sim::Simulator s(simtest::program("calls"), withChipId(3));
    sim::RunResult first = s.call("readChip", {});
    sim::RunResult second = s.call("readChip", {});
    EXPECT_EQ(first.r0, 3u);
    EXPECT_EQ(second.r0, 3u);
    // Would be 2 if the counters carried over from the first call on the same Simulator.
    EXPECT_EQ(second.busAccesses, 1u);
    EXPECT_EQ(second.cycles, first.cycles);
}

} // namespace
