/*
 * Checks the register model that the firmware tests run on, and the trace code that turns its
 * accesses into events and text. The model cases cover what a read returns (override, pending
 * script, timer or stored value), what is recorded, counted and observed, and which accesses are
 * reported as errors. The normalizer cases check how runs of timer reads fold into waits, both
 * over a whole trace and one access at a time. The last group pins the text and JSON forms
 * exactly, so a change in spacing or hex digits fails here.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "chip_model.h"
#include "model_bus.h"
#include "trace.h"

using chip::ChipModel;
using chip::R16;
using chip::R32;
using chip::W16;
using chip::W32;

namespace {

constexpr uint32_t TIMER = 0x0D800010;
constexpr uint32_t RESETS = 0x0D800194;
constexpr uint32_t DDR_INDEX = 0x0D8B4074;

// ---- register file ----------------------------------------------------------------------------

TEST(ChipModelRegisters, UnwrittenRegistersReadZero) {
    ChipModel m;
    EXPECT_EQ(m.read(32, RESETS), 0u);
    EXPECT_EQ(m.value(RESETS), 0u);
}

// Scripted values are used up in order, one per read, and leave the preset value as it was, so the
// fourth and fifth reads both return 0x55.
TEST(ChipModelRegisters, ScriptedReadsComeFirstThenThePresetValue) {
    ChipModel m;
    m.preset(RESETS, 0x55);
    m.script(RESETS, {0x1, 0x2});
    m.script(RESETS, {0x3}); // appended after the earlier ones
    std::vector<uint32_t> got;
    for (int i = 0; i < 5; ++i)
        got.push_back(m.read(32, RESETS));
    EXPECT_EQ(got, (std::vector<uint32_t>{0x1, 0x2, 0x3, 0x55, 0x55}));
    EXPECT_TRUE(test::sameTrace({R32(RESETS, 0x1), R32(RESETS, 0x2), R32(RESETS, 0x3),
                                 R32(RESETS, 0x55), R32(RESETS, 0x55)},
                                m.trace()));
    EXPECT_TRUE(m.errors().empty());
}

// A write stores its value at once, but a scripted read still goes first: 0xAA comes back once,
// then the written 0x12345678.
TEST(ChipModelRegisters, WritesChangeTheValueButNotThePendingScript) {
    ChipModel m;
    m.script(RESETS, {0xAA});
    m.write(32, RESETS, 0x12345678);
    EXPECT_EQ(m.value(RESETS), 0x12345678u);
    EXPECT_EQ(m.read(32, RESETS), 0xAAu);
    EXPECT_EQ(m.read(32, RESETS), 0x12345678u);
    EXPECT_TRUE(test::sameTrace(
        {W32(RESETS, 0x12345678), R32(RESETS, 0xAA), R32(RESETS, 0x12345678)}, m.trace()));
}

TEST(ChipModelRegisters, RegistersAreIndependent) {
    ChipModel m;
    m.script(0x0D800190, {0x2});
    m.write(32, 0x0D8001B0, 0x1);
    EXPECT_EQ(m.read(32, 0x0D8001B4), 0u);
    EXPECT_EQ(m.read(32, 0x0D800190), 0x2u);
    EXPECT_EQ(m.read(32, 0x0D8001B0), 0x1u);
}

// The written 0x12345678 is cut to 0x5678 both in the register and in the trace, and the preset
// 0xABCD1234 reads as 0x1234.
TEST(ChipModelRegisters, SixteenBitAccessesKeepTheLowHalf) {
    ChipModel m;
    m.write(16, DDR_INDEX, 0x12345678);
    EXPECT_EQ(m.value(DDR_INDEX), 0x5678u);
    m.preset(DDR_INDEX + 2, 0xABCD1234);
    EXPECT_EQ(m.read(16, DDR_INDEX + 2), 0x1234u);
    EXPECT_TRUE(test::sameTrace({W16(DDR_INDEX, 0x5678), R16(DDR_INDEX + 2, 0x1234)}, m.trace()));
    EXPECT_TRUE(m.errors().empty());
}

TEST(ChipModelRegisters, ReadOverrideAnswersInsteadOfTheRegister) {
    ChipModel m;
    m.preset(RESETS, 0x1);
    m.preset(0x0D800060, 0x2);
    // Returning true makes v the answer; returning false leaves the read to the register. The
    // override changes the read alone: value() still gives the stored 0x1.
    m.setReadOverride([](uint32_t addr, uint32_t &v) {
        if (addr != RESETS)
            return false;
        v = 0xFFFF0000;
        return true;
    });
    EXPECT_EQ(m.read(32, RESETS), 0xFFFF0000u);
    EXPECT_EQ(m.read(32, 0x0D800060), 0x2u);
    EXPECT_EQ(m.value(RESETS), 0x1u);
}

// Recording governs the trace alone. With it off the read is still observed and counted, so the
// observer holds two accesses and the trace one.
TEST(ChipModelRegisters, ObserverSeesAccessesAlsoWhenNotRecording) {
    ChipModel m;
    std::vector<chip::Access> seen;
    m.setObserver([&](const chip::Access &a) { seen.push_back(a); });
    m.write(32, RESETS, 0x7);
    m.setRecording(false);
    m.read(32, RESETS);
    EXPECT_TRUE(test::sameTrace({W32(RESETS, 0x7)}, m.trace()));
    EXPECT_TRUE(test::sameTrace({W32(RESETS, 0x7), R32(RESETS, 0x7)}, seen));
    EXPECT_EQ(m.accessCount(), 2u);
    m.clearTrace();
    EXPECT_TRUE(m.trace().empty());
}

// ---- timer ------------------------------------------------------------------------------------

struct TimerCase {
    const char *name;
    uint32_t start;
    uint32_t step;
    std::vector<uint32_t> scripted;
    std::vector<uint32_t> reads; // the values of the reads that follow, scripted ones first
};

// A read returns the count and then adds the step, modulo 2^32: 0xFFFFFFF0 + 0x10 gives 0. In the
// last row two scripted reads still move the count from 0x1000 to 0x1002, which the third read
// returns.
const TimerCase TIMER_CASES[] = {
    {"DefaultsCountFromZero", 0, 1, {}, {0, 1, 2, 3}},
    {"StartAndStep", 0x100, 5, {}, {0x100, 0x105, 0x10A}},
    {"WrapsPastTheTop", 0xFFFFFFFE, 1, {}, {0xFFFFFFFE, 0xFFFFFFFF, 0x0, 0x1}},
    {"StepWrapsPastTheTop", 0xFFFFFFF0, 0x10, {}, {0xFFFFFFF0, 0x0, 0x10}},
    {"StepZeroStandsStill", 0x42, 0, {}, {0x42, 0x42, 0x42}},
    // A scripted read is still a read: the free-running count goes on behind it.
    {"ScriptedReadsCount", 0x1000, 1, {0x7, 0x8}, {0x7, 0x8, 0x1002, 0x1003}},
};

void PrintTo(const TimerCase &c, std::ostream *os) {
    *os << c.name;
}

class ChipModelTimer : public ::testing::TestWithParam<TimerCase> {};

TEST_P(ChipModelTimer, AdvancesPerRead) {
    const TimerCase &c = GetParam();
    ChipModel m;
    // The setters are called only for values that differ from 0 and 1, so the first row tests the
    // model's own defaults.
    if (c.start != 0)
        m.setTimerStart(c.start);
    if (c.step != 1)
        m.setTimerStepPerRead(c.step);
    if (!c.scripted.empty())
        m.script(TIMER, c.scripted);
    std::vector<uint32_t> got;
    for (size_t i = 0; i < c.reads.size(); ++i)
        got.push_back(m.read(32, TIMER));
    EXPECT_EQ(got, c.reads);
    EXPECT_TRUE(m.errors().empty());
}

INSTANTIATE_TEST_SUITE_P(Cases, ChipModelTimer, ::testing::ValuesIn(TIMER_CASES),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(ChipModelTimerSource, ExternalSourceGivesTheTicks) {
    ChipModel m;
    uint64_t ticks = 0x1'0000'0003; // only the low 32 bits show
    m.setTimerStart(0x10);
    // The source replaces the count per read, and the start value is added to it: 0x10 +
    // 0x1'0000'0003 has the low half 0x13. Reading twice gives the same value; the timer moves
    // when the source does.
    m.setTimerSource([&] { return ticks; });
    EXPECT_EQ(m.read(32, TIMER), 0x13u);
    EXPECT_EQ(m.read(32, TIMER), 0x13u);
    ticks += 0x20;
    EXPECT_EQ(m.read(32, TIMER), 0x33u);
}

// Accesses to another register come between the two timer reads, yet the count goes up by one
// only, for the first timer read.
TEST(ChipModelTimer, OtherRegistersDoNotAdvanceIt) {
    ChipModel m;
    EXPECT_EQ(m.read(32, TIMER), 0u);
    m.read(32, RESETS);
    m.write(32, RESETS, 1);
    EXPECT_EQ(m.read(32, TIMER), 1u);
}

// ---- errors -----------------------------------------------------------------------------------

// Every register the firmware touches, at its width: no error.
struct MappedRegister {
    uint32_t addr;
    uint8_t width;
};

const MappedRegister MAPPED[] = {
    {0x0D800010, 32}, {0x0D800060, 32}, {0x0D800088, 32}, {0x0D8000C0, 32}, {0x0D8000C4, 32},
    {0x0D8000DC, 32}, {0x0D8000E0, 32}, {0x0D8000E4, 32}, {0x0D8000EC, 32}, {0x0D8000F4, 32},
    {0x0D8000FC, 32}, {0x0D800140, 32}, {0x0D800180, 32}, {0x0D80018C, 32}, {0x0D800190, 32},
    {0x0D800194, 32}, {0x0D8001B0, 32}, {0x0D8001B4, 32}, {0x0D8001C8, 32}, {0x0D8001CC, 32},
    {0x0D8001D0, 32}, {0x0D8001D8, 32}, {0x0D8001E0, 32}, {0x0D8001E4, 32}, {0x0D800214, 32},
    {0x0D8B0010, 32}, {0x0D8B4074, 16}, {0x0D8B4076, 16}, {0x0D0400A4, 32}, {0x0D0400B0, 32},
    {0x0D0400B4, 32}, {0x0D0400CC, 32},
};

TEST(ChipModelErrors, TheRegisterMapIsAcceptedAtItsWidths) {
    ChipModel m;
    for (const MappedRegister &r : MAPPED) {
        m.write(r.width, r.addr, 0);
        m.read(r.width, r.addr);
    }
    // Joined so that a failure lists every error message, not just the fact that there were some.
    std::string all;
    for (const std::string &e : m.errors())
        all += e + "\n";
    EXPECT_TRUE(m.errors().empty()) << all;
}

struct BadAccess {
    const char *name;
    bool write;
    uint8_t width;
    uint32_t addr;
    const char *mustContain[2];
};

// The rows include an address between two registers, one that lies two bytes into a 32-bit
// register, and right addresses at the wrong width. A wrong width still gets the register's name
// in the message, while the first three rows expect the text for an address outside the map.
const BadAccess BAD_ACCESSES[] = {
    {"UnmappedAcrRead", false, 32, 0x0D800004, {"0x0D800004", "outside the register map"}},
    {"UnmappedWrite", true, 32, 0x0D8B0014, {"0x0D8B0014", "outside the register map"}},
    {"BetweenUsbRegisters", false, 32, 0x0D0400A8, {"0x0D0400A8", "outside the register map"}},
    {"Unaligned", true, 32, 0x0D800192, {"0x0D800192", "write"}},
    {"NarrowAcr", false, 16, 0x0D800194, {"0x0D800194", "ACR 0x194 block reset"}},
    {"WideDdrIndex", true, 32, 0x0D8B4074, {"0x0D8B4074", "memory controller DDR index"}},
    {"UnmappedSixteen", false, 16, 0x0D8B4078, {"0x0D8B4078", "16-bit read"}},
};

void PrintTo(const BadAccess &c, std::ostream *os) {
    *os << c.name;
}

class ChipModelBadAccess : public ::testing::TestWithParam<BadAccess> {};

TEST_P(ChipModelBadAccess, IsReportedAndStillRecorded) {
    const BadAccess &c = GetParam();
    ChipModel m;
    // Takes index 0 of the trace, so the bad access is at index 1, and shows that a mapped access
    // adds no error.
    m.write(32, RESETS, 1); // a good access before it
    if (c.write)
        m.write(c.width, c.addr, 0x1234);
    else
        m.read(c.width, c.addr);
    ASSERT_EQ(m.errors().size(), 1u);
    for (const char *s : c.mustContain)
        EXPECT_NE(m.errors()[0].find(s), std::string::npos) << m.errors()[0] << " lacks " << s;
    ASSERT_EQ(m.trace().size(), 2u);
    EXPECT_EQ(m.trace()[1].addr, c.addr);
    EXPECT_EQ(m.trace()[1].width, c.width);
}

INSTANTIATE_TEST_SUITE_P(Cases, ChipModelBadAccess, ::testing::ValuesIn(BAD_ACCESSES),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(ChipModelErrors, AreKeptInOrder) {
    ChipModel m;
    m.read(32, 0x0D800000);
    m.read(32, RESETS);
    m.write(32, 0x0D800008, 1);
    ASSERT_EQ(m.errors().size(), 2u);
    EXPECT_NE(m.errors()[0].find("0x0D800000"), std::string::npos);
    EXPECT_NE(m.errors()[0].find("read"), std::string::npos);
    EXPECT_NE(m.errors()[1].find("0x0D800008"), std::string::npos);
    EXPECT_NE(m.errors()[1].find("write"), std::string::npos);
}

// ---- presets ----------------------------------------------------------------------------------

// A repeated read is recorded and counted as that many single reads, and the timer goes on from
// there as if they had been made; the observer is not told.
TEST(ChipModelRepeatRead, CountsAsThatManySingleReads) {
    ChipModel repeated, single;
    for (ChipModel *m : {&repeated, &single})
        m->preset(RESETS, 0x400);
    int observed = 0;
    repeated.setObserver([&observed](const chip::Access &) { ++observed; });

    // The first timer read returns 0. Three repeated reads move the count to 4, though they are
    // recorded with the given value 0, so the last read returns 4. A count of 0 records nothing,
    // and 0x12345 at 16 bits is recorded as 0x2345.
    repeated.read(32, TIMER);
    repeated.repeatRead(32, TIMER, 0, 3);
    repeated.repeatRead(32, RESETS, 0x400, 2);
    repeated.repeatRead(16, DDR_INDEX, 0x12345, 1);
    repeated.repeatRead(32, TIMER, 9, 0);
    repeated.read(32, TIMER);

    // The same trace by single reads: scripting 0 before a timer read gives the recorded value
    // while the count still advances.
    single.read(32, TIMER);
    for (int i = 0; i < 3; ++i)
        single.script(TIMER, {0}), single.read(32, TIMER);
    single.read(32, RESETS);
    single.read(32, RESETS);
    single.script(DDR_INDEX, {0x2345});
    single.read(16, DDR_INDEX);
    single.read(32, TIMER);

    EXPECT_TRUE(test::sameTrace(single.trace(), repeated.trace()));
    // The calls above add 1 + 3 + 2 + 1 + 0 + 1 accesses. The observer's count is 2 because only
    // the two plain timer reads reach it.
    EXPECT_EQ(repeated.accessCount(), 8u);
    EXPECT_EQ(repeated.trace().back(), R32(TIMER, 4)); // four timer reads before it
    EXPECT_EQ(observed, 2);
    EXPECT_TRUE(repeated.errors().empty());
}

TEST(ChipModelRepeatRead, OutsideTheMapIsReportedOnce) {
    ChipModel m;
    m.repeatRead(32, 0x0D800004, 0, 5);
    ASSERT_EQ(m.errors().size(), 1u);
    EXPECT_NE(m.errors()[0].find("0x0D800004"), std::string::npos);
    EXPECT_EQ(m.accessCount(), 5u);
}

// The presets build on each other: strap-162 adds to what the strap register holds, while
// divider-0 clears it, so the 0x1 seen after divider1-8 comes from that preset. An unknown name
// returns false.
TEST(ChipModelPresets, ApplyByName) {
    ChipModel m;
    m.preset(0x0D800190, 0x1);
    EXPECT_TRUE(chip::applyPreset(m, "strap-162"));
    EXPECT_EQ(m.value(0x0D800190), 0x3u); // bit 1 added, bit 0 kept
    EXPECT_TRUE(chip::applyPreset(m, "divider-0"));
    EXPECT_EQ(m.value(0x0D800190), 0u);
    EXPECT_EQ(m.value(0x0D8001B0), 0u);
    EXPECT_EQ(m.value(0x0D8001B4), 0u);
    EXPECT_TRUE(chip::applyPreset(m, "divider1-8"));
    EXPECT_EQ(m.value(0x0D800190), 0x1u);
    EXPECT_EQ(m.value(0x0D8001B4), 8u);
    EXPECT_TRUE(chip::applyPreset(m, "plls-started"));
    EXPECT_EQ(m.value(0x0D8001D0), 0xC0000000u);
    EXPECT_EQ(m.value(0x0D8001C8), 0xC0000000u);
    EXPECT_FALSE(chip::applyPreset(m, "no-such-preset"));
    EXPECT_TRUE(m.trace().empty()); // presets are not bus accesses
}

TEST(ChipModelPresets, DefaultsAreRevisionOneWithDivider24) {
    ChipModel m;
    chip::applyDefaults(m);
    EXPECT_EQ(m.value(0x0D800214), 0x10u);
    // The divider starts at bit 18, so 24 is stored as 0x00600000.
    EXPECT_EQ(m.value(0x0D8001B0), 24u << 18);
}

// ---- normalized trace -------------------------------------------------------------------------

TEST(Normalize, FoldsEachRunOfTimerReadsIntoOneWait) {
    std::vector<chip::Access> trace = {
        W32(0x0D8000E0, 0), R32(TIMER, 10),     R32(TIMER, 11),
        R32(TIMER, 15),     R32(RESETS, 0x400), R32(TIMER, 0xFFFFFFFE),
        R32(TIMER, 0x3),    W32(RESETS, 0x400), R32(TIMER, 0x77),
    };
    auto events = chip::normalize(trace);
    EXPECT_TRUE(test::sameEvents({test::acc(W32(0x0D8000E0, 0)), test::wait(5),
                                  test::acc(R32(RESETS, 0x400)), test::wait(5),
                                  test::acc(W32(RESETS, 0x400)), test::wait(0)},
                                 events));
    ASSERT_EQ(events.size(), 6u);
    // Event comparison ignores the number of reads in a wait, so it is checked apart.
    EXPECT_EQ(events[1].reads, 3u);
    EXPECT_EQ(events[3].reads, 2u); // 0x3 - 0xFFFFFFFE modulo 2^32
    EXPECT_EQ(events[5].reads, 1u);
}

// Adding up the steps as unsigned differences in a 64-bit total would count the drop from 100 to
// 50 as almost 2^32 ticks; last minus first gives 30.
TEST(Normalize, TicksAreLastMinusFirstNotTheSumOfSteps) {
    // A run that goes down and up again: only its ends count.
    auto events = chip::normalize({R32(TIMER, 100), R32(TIMER, 50), R32(TIMER, 130)});
    EXPECT_TRUE(test::sameEvents({test::wait(30)}, events));
}

TEST(Normalize, OnlyTimerReadsFold) {
    // A write to the timer's address, or a 16-bit access elsewhere, ends a run.
    auto events = chip::normalize({R32(TIMER, 1), W32(TIMER, 9), R32(TIMER, 4), R32(TIMER, 6),
                                   R16(DDR_INDEX, 0x163), R32(TIMER, 8)});
    // The write splits the timer reads: the 1 stands alone and gives 0, then 6 - 4 gives 2, and
    // the 16-bit read leaves the 8 alone.
    EXPECT_TRUE(test::sameEvents({test::wait(0), test::acc(W32(TIMER, 9)), test::wait(2),
                                  test::acc(R16(DDR_INDEX, 0x163)), test::wait(0)},
                                 events));
}

TEST(Normalize, EmptyAndTimerFreeTracesStayAsTheyAre) {
    EXPECT_TRUE(chip::normalize({}).empty());
    EXPECT_TRUE(test::sameEvents({test::acc(W32(RESETS, 1)), test::acc(R32(RESETS, 1))},
                                 chip::normalize({W32(RESETS, 1), R32(RESETS, 1)})));
}

// The trace ends inside a run of timer reads, so finish() has a wait to close. The first run
// crosses the top: 0x10 - 0xFFFFFFF0 gives 0x20.
TEST(Normalize, IncrementalNormalizerMatches) {
    std::vector<chip::Access> trace = {R32(TIMER, 0xFFFFFFF0), R32(TIMER, 0x10), W32(RESETS, 2),
                                       R32(TIMER, 7)};
    chip::Normalizer n;
    for (const chip::Access &a : trace)
        n.add(a);
    n.finish();
    n.finish(); // a second finish adds nothing
    EXPECT_TRUE(test::sameEvents(chip::normalize(trace), n.events()));
    EXPECT_TRUE(
        test::sameEvents({test::wait(0x20), test::acc(W32(RESETS, 2)), test::wait(0)}, n.events()));
}

// One read of 5 and four of 6 make one run: 5 reads, 1 tick. Repeated writes do not fold and stay
// two events, and the count of 0 adds nothing to the run at 9, which keeps 3 reads. That makes
// wait, write, write, wait, read: 5 events.
TEST(Normalize, RepeatedAccessesFoldAsSingleOnes) {
    chip::Normalizer repeated, single;
    const std::vector<std::pair<chip::Access, uint64_t>> runs = {
        {R32(TIMER, 5), 1}, {R32(TIMER, 6), 4}, {W32(RESETS, 2), 2},
        {R32(TIMER, 9), 3}, {R32(TIMER, 9), 0}, {R32(RESETS, 1), 1},
    };
    for (const auto &[a, count] : runs) {
        repeated.addRepeated(a, count);
        for (uint64_t i = 0; i < count; ++i)
            single.add(a);
    }
    repeated.finish();
    single.finish();
    EXPECT_TRUE(test::sameEvents(single.events(), repeated.events()));
    ASSERT_EQ(repeated.events().size(), 5u);
    EXPECT_EQ(repeated.events()[0].reads, 5u);
    EXPECT_EQ(repeated.events()[0].ticks, 1u);
    EXPECT_EQ(repeated.events()[3].reads, 3u);
}

// Because reads is left out of the comparison, an expected wait can be written with its ticks
// alone. A wait of 5 still differs from an access with value 5, and accesses that differ only in
// width are unequal.
TEST(Normalize, WaitsCompareByTicksAlone) {
    chip::Event a = chip::Event::makeWait(5);
    chip::Event b = chip::Event::makeWait(5);
    a.reads = 3;
    b.reads = 9;
    EXPECT_EQ(a, b);
    EXPECT_NE(a, chip::Event::makeWait(6));
    EXPECT_NE(a, chip::Event::makeAccess(R32(TIMER, 5)));
    EXPECT_NE(chip::Event::makeAccess(R32(TIMER, 5)), chip::Event::makeAccess(R16(TIMER, 5)));
}

// ---- text and JSON forms ----------------------------------------------------------------------

struct FormCase {
    const char *name;
    chip::Access access;
    const char *function;
    const char *text;
    const char *json;
};

const FormCase FORM_CASES[] = {
    {"WriteWithFunction", W32(0x0D800194, 0x07FFFFCF), "enableChipBlocks",
     "W32 0x0D800194 0x07FFFFCF  enableChipBlocks  ACR 0x194 block reset",
     R"({"dir":"W","width":32,"addr":"0x0D800194","value":"0x07FFFFCF",)"
     R"("function":"enableChipBlocks","register":"ACR 0x194 block reset"})"},
    {"ReadWithoutFunction", R32(0x0D800010, 0x5), "",
     "R32 0x0D800010 0x00000005  -  ACR 0x010 timer",
     R"({"dir":"R","width":32,"addr":"0x0D800010","value":"0x00000005",)"
     R"("register":"ACR 0x010 timer"})"},
    {"SixteenBit", R16(0x0D8B4074, 0x0163), "",
     "R16 0x0D8B4074 0x0163  -  memory controller DDR index",
     R"({"dir":"R","width":16,"addr":"0x0D8B4074","value":"0x00000163",)"
     R"("register":"memory controller DDR index"})"},
    {"OutsideTheMap", W32(0x0D800004, 0xFFFFFFFF), "",
     "W32 0x0D800004 0xFFFFFFFF  -  outside the register map",
     R"({"dir":"W","width":32,"addr":"0x0D800004","value":"0xFFFFFFFF",)"
     R"("register":"outside the register map"})"},
    {"FunctionNeedsEscapes", W32(0x0D8B0010, 0), "a\"b\\c\n",
     "W32 0x0D8B0010 0x00000000  a\"b\\c\\x0A  work-around register",
     R"({"dir":"W","width":32,"addr":"0x0D8B0010","value":"0x00000000",)"
     R"("function":"a\"b\\c\u000a","register":"work-around register"})"},
};

void PrintTo(const FormCase &c, std::ostream *os) {
    *os << c.name;
}

class TraceForms : public ::testing::TestWithParam<FormCase> {};

TEST_P(TraceForms, TextAndJson) {
    const FormCase &c = GetParam();
    EXPECT_EQ(chip::formatAccess(c.access, c.function), c.text);
    EXPECT_EQ(chip::accessJson(c.access, c.function), c.json);
    // An access event has the same forms as its access.
    EXPECT_EQ(chip::formatEvent(test::acc(c.access), c.function), c.text);
    EXPECT_EQ(chip::eventJson(test::acc(c.access), c.function), c.json);
}

INSTANTIATE_TEST_SUITE_P(Cases, TraceForms, ::testing::ValuesIn(FORM_CASES),
                         [](const auto &info) { return std::string(info.param.name); });

// Unlike an access, a wait without a function has no dash in its place. The number of reads is in
// the JSON form alone.
TEST(TraceForms, WaitEvents) {
    chip::Event w = chip::Event::makeWait(12);
    w.reads = 13;
    EXPECT_EQ(chip::formatEvent(w), "wait 12 ticks");
    EXPECT_EQ(chip::formatEvent(w, "udelay"), "wait 12 ticks  udelay");
    EXPECT_EQ(chip::eventJson(w), R"({"wait":12,"reads":13})");
    EXPECT_EQ(chip::eventJson(w, "udelay"), R"({"wait":12,"reads":13,"function":"udelay"})");
}

// Each line ends in a newline, the last one included, and an empty trace gives an empty string,
// not a blank line.
TEST(TraceForms, WholeTracesOneLineEach) {
    EXPECT_EQ(chip::formatTrace({R32(TIMER, 1), W32(RESETS, 2)}),
              "R32 0x0D800010 0x00000001  -  ACR 0x010 timer\n"
              "W32 0x0D800194 0x00000002  -  ACR 0x194 block reset\n");
    EXPECT_EQ(chip::formatEvents(chip::normalize({R32(TIMER, 1), R32(TIMER, 4), W32(RESETS, 2)})),
              "wait 3 ticks\n"
              "W32 0x0D800194 0x00000002  -  ACR 0x194 block reset\n");
    EXPECT_EQ(chip::formatTrace({}), "");
}

} // namespace
