/*
 * Checks the harness that runs the chip bring-up on a model and returns its register accesses, on
 * request with the function behind each access and with a limit on reads. Its results are compared
 * with the model's own trace, with a direct run of fw::initChip and with one another. Further
 * tests cover how symbols become names, how timer reads fold into waits, and where a read budget
 * cuts a run.
 */
#include "host_bringup.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "caller_names.h"
#include "model_bus.h"
#include "param_name.h"
#include "register_map.h"
#include "startup/init_chip.h"

namespace {

void setUp(chip::ChipModel &model, uint32_t id) {
    // The defaults go in first, so that they cannot overwrite the id given here.
    chip::applyDefaults(model);
    model.setChipId(id);
}

// The bring-up as a test would run it by hand: the fixture's bus, the model's own trace.
std::vector<chip::Access> directRun(uint32_t id) {
    chip::ChipModel model;
    setUp(model, id);
    test::ModelBus bus(model);
    fw::installRegisterBus(&bus);
    fw::initChip();
    // The bus is a local of this function, so it has to be uninstalled before the return, or the
    // installed pointer would dangle.
    fw::installRegisterBus(nullptr);
    EXPECT_TRUE(model.errors().empty());
    return model.trace();
}

class HostBringup : public ::testing::TestWithParam<uint32_t> {};

TEST_P(HostBringup, ReturnsExactlyTheAccessesOfInitChip) {
    chip::ChipModel model;
    setUp(model, GetParam());
    const std::vector<chip::Access> trace = harness::runHostBringup(model);
    EXPECT_TRUE(model.errors().empty());
    EXPECT_TRUE(test::sameTrace(model.trace(), trace));
    // The model's trace shows that recording neither lost nor added an access; the direct run
    // shows that the harness makes no accesses of its own.
    EXPECT_TRUE(test::sameTrace(directRun(GetParam()), trace));
    ASSERT_FALSE(trace.empty());
    EXPECT_EQ(trace.front(), chip::R32(0x0D800214, GetParam()));
}

TEST_P(HostBringup, RecordsEvenWhenTheModelKeepsNoTrace) {
    chip::ChipModel model;
    setUp(model, GetParam());
    // The model's trace stays empty from here on, so the accesses returned must come from the
    // harness's own record.
    model.setRecording(false);
    const std::vector<chip::Access> trace = harness::runHostBringup(model);
    EXPECT_TRUE(model.trace().empty());
    EXPECT_TRUE(test::sameTrace(directRun(GetParam()), trace));
}

INSTANTIATE_TEST_SUITE_P(Identities, HostBringup,
                         ::testing::Values(0x00u, 0x10u, 0x11u, 0x20u, 0xF3u), test::PrintedName());

TEST(HostBringupRuns, ASecondRunReturnsOnlyItsOwnAccesses) {
    chip::ChipModel model;
    setUp(model, 0x10);
    const std::vector<chip::Access> first = harness::runHostBringup(model);
    const std::vector<chip::Access> second = harness::runHostBringup(model);
    // The model's trace grows over both runs, so the second run's part starts at index
    // first.size(). If the second call returned the whole trace, the first run would be counted
    // twice and this sum would fail.
    ASSERT_EQ(model.trace().size(), first.size() + second.size());
    EXPECT_TRUE(test::sameTrace(
        std::vector<chip::Access>(model.trace().begin() + static_cast<long>(first.size()),
                                  model.trace().end()),
        second));
}

using HostBringupDeathTest = ::testing::Test;

TEST_F(HostBringupDeathTest, UninstallsTheBusAfterTheRun) {
    chip::ChipModel model;
    setUp(model, 0x10);
    harness::runHostBringup(model);
    // EXPECT_DEATH runs the read in a child process, so the abort does not end this test program.
    EXPECT_DEATH(busRead32(0x0D800214), "no register bus installed");
}

// ---- function names ---------------------------------------------------------------------------

harness::HostRun namedRun(uint32_t id, harness::HostRunOptions options = {}) {
    chip::ChipModel model;
    setUp(model, id);
    // options is a copy, so a budget set by the caller is kept and the caller's object stays as it
    // was.
    options.nameFunctions = true;
    return harness::runHostBringup(model, options);
}

TEST(HostBringupNames, EveryAccessIsNamedByTheFirmwareFunctionThatMadeIt) {
    const harness::HostRun run = namedRun(0x10);
    // functions[i] names the maker of accesses[i], so the sizes must agree before the loop indexes
    // both.
    ASSERT_EQ(run.functions.size(), run.accesses.size());
    ASSERT_FALSE(run.accesses.empty());
    EXPECT_EQ(run.functions.front(), "getChipId");
    std::set<std::string> names;
    for (size_t i = 0; i < run.accesses.size(); ++i) {
        const chip::Access &a = run.accesses[i];
        EXPECT_FALSE(run.functions[i].empty()) << chip::formatAccess(a);
        // Only the wait reads the timer, and only getChipId the identity.
        if (a.addr == chip::TIMER_ADDR) {
            EXPECT_EQ(run.functions[i], "udelay") << i;
        }
        if (a.addr == chip::CHIP_ID_ADDR) {
            EXPECT_EQ(run.functions[i], "getChipId") << i;
        }
        names.insert(run.functions[i]);
    }
    // The bus helpers and file-local helpers are inlined in the image: never named.
    for (const std::string &n : names) {
        // rfind from position 0 can match only at the start, so this refuses names that begin with
        // "bus" but not names that contain it later.
        EXPECT_NE(n.rfind("bus", 0), 0u) << n;
        // _GLOBAL__N_ is how a mangled symbol spells an anonymous namespace.
        EXPECT_EQ(n.find("_GLOBAL__N_"), std::string::npos) << n;
        EXPECT_EQ(n.find("ModelBus"), std::string::npos) << n;
    }
    EXPECT_TRUE(names.count("getSysClk"));
    EXPECT_TRUE(names.count("init_AI_PLL"));
}

TEST(HostBringupNames, AreOnlyLookedUpWhenAsked) {
    chip::ChipModel model;
    setUp(model, 0x10);
    const harness::HostRun run = harness::runHostBringup(model, {});
    EXPECT_TRUE(run.functions.empty());
    // Looking names up must not change which accesses are recorded, so a run without names has to
    // match one with them.
    EXPECT_TRUE(test::sameTrace(namedRun(0x10).accesses, run.accesses));
}

// A symbol as the host build has it, and the name expected for it once the fw namespace is taken
// out.
struct ImageNameCase {
    const char *host;
    const char *image;
};

void PrintTo(const ImageNameCase &c, std::ostream *os) {
    *os << c.host;
}

class ImageName : public ::testing::TestWithParam<ImageNameCase> {};

TEST_P(ImageName, IsTheNameTheImageGivesTheFunction) {
    EXPECT_EQ(harness::CallerNames::imageName(GetParam().host), GetParam().image);
}

INSTANTIATE_TEST_SUITE_P(
    Symbols, ImageName,
    ::testing::Values(
        // fw::getChipId(unsigned*, unsigned*): C linkage in the image.
        ImageNameCase{"_ZN2fw9getChipIdEPjS0_", "getChipId"},
        ImageNameCase{"_ZN2fw6udelayEj", "udelay"},
        ImageNameCase{"_ZN2fw11init_AI_PLLEhh", "init_AI_PLL"},
        // Nested inside fw: the name without it, demangled.
        ImageNameCase{"_ZN2fw12_GLOBAL__N_15traceEv", "(anonymous namespace)::trace()"},
        ImageNameCase{"_ZN2fw4Sink5writeEc", "Sink::write(char)"},
        // Outside fw: demangled as it is.
        ImageNameCase{"_ZN12_GLOBAL__N_110writeAICfgEj",
                      "(anonymous namespace)::writeAICfg(unsigned int)"},
        ImageNameCase{"_Z9busRead32j", "busRead32(unsigned int)"}, ImageNameCase{"main", "main"},
        // Not a well-formed name after fw: kept, apart from the namespace.
        ImageNameCase{"_ZN2fw99xE", "_ZN99xE"}, ImageNameCase{"_ZN2fw", "_ZN"}),
    test::PrintedName());

// ---- normalized events with functions ---------------------------------------------------------

TEST(NamedEvents, AWaitIsNamedByItsFirstTimerRead) {
    harness::HostRun run;
    // The first three timer reads fold into one wait of 9 - 5 = 4 ticks. The write ends that wait,
    // so the read of 20 opens a new one; as a single read it spans 0 ticks.
    run.accesses = {chip::R32(chip::TIMER_ADDR, 5),  chip::R32(chip::TIMER_ADDR, 7),
                    chip::R32(chip::TIMER_ADDR, 9),  chip::W32(0x0D800194, 1),
                    chip::R32(chip::TIMER_ADDR, 20), chip::R32(chip::CHIP_ID_ADDR, 0x10)};
    run.functions = {"first", "second", "third", "writer", "alone", "reader"};
    const std::vector<harness::NamedEvent> events = harness::namedEvents(run);
    ASSERT_EQ(events.size(), 4u);
    EXPECT_EQ(events[0].event, chip::Event::makeWait(4));
    EXPECT_EQ(events[0].function, "first");
    EXPECT_EQ(events[1].event, chip::Event::makeAccess(chip::W32(0x0D800194, 1)));
    EXPECT_EQ(events[1].function, "writer");
    EXPECT_EQ(events[2].event, chip::Event::makeWait(0));
    EXPECT_EQ(events[2].function, "alone");
    EXPECT_EQ(events[3].function, "reader");
}

TEST(NamedEvents, WithoutNamesEveryFunctionIsEmpty) {
    harness::HostRun run;
    // functions is left empty, so there is no entry to take a name from, and the events must still
    // be built.
    run.accesses = {chip::R32(chip::TIMER_ADDR, 5), chip::W32(0x0D800194, 1)};
    const std::vector<harness::NamedEvent> events = harness::namedEvents(run);
    ASSERT_EQ(events.size(), 2u);
    for (const harness::NamedEvent &e : events)
        EXPECT_EQ(e.function, "");
}

// ---- the read budget --------------------------------------------------------------------------

class HostBringupBudget : public ::testing::TestWithParam<uint64_t> {};

TEST_P(HostBringupBudget, StopsBeforeTheReadPastIt) {
    const harness::HostRun full = namedRun(0x10);
    harness::HostRunOptions options;
    options.maxReads = GetParam();
    const harness::HostRun cut = namedRun(0x10, options);
    // With a budget as large as the full run nothing would be cut, and the comparisons below would
    // prove nothing.
    ASSERT_LT(GetParam(), full.reads);
    EXPECT_TRUE(cut.budgetUsedUp);
    // The refused read is not counted: with a budget of 3, reads stays at 3 and the fourth read is
    // the refused one.
    EXPECT_EQ(cut.reads, GetParam());
    // The same accesses as the full run up to the read past the budget, which is not made.
    ASSERT_LT(cut.accesses.size(), full.accesses.size());
    EXPECT_TRUE(test::sameTrace(
        std::vector<chip::Access>(full.accesses.begin(),
                                  full.accesses.begin() + static_cast<long>(cut.accesses.size())),
        cut.accesses));
    // The first access the cut run lacks must be a read. Writes use up no budget, so those after
    // the last allowed read are still made.
    const chip::Access &refused = full.accesses[cut.accesses.size()];
    EXPECT_EQ(refused.dir, chip::Dir::Read) << chip::formatAccess(refused);
    // The refused read has no entry in cut.functions, so its function is reported separately.
    EXPECT_EQ(cut.budgetFunction, full.functions[cut.accesses.size()]);
    EXPECT_EQ(cut.functions.size(), cut.accesses.size());
}

// The bring-up starts with a read, so a budget of 0 refuses its first access and leaves the cut
// run empty.
INSTANTIATE_TEST_SUITE_P(Budgets, HostBringupBudget, ::testing::Values(0, 1, 3, 50, 400),
                         test::PrintedName());

TEST(HostBringupBudgetEdge, AllTheReadsOfTheRunFitExactly) {
    const harness::HostRun full = namedRun(0x10);
    EXPECT_FALSE(full.budgetUsedUp);
    harness::HostRunOptions options;
    // The limit is inclusive: the budget counts as used up only when a further read is tried, not
    // when the last allowed one is made.
    options.maxReads = full.reads;
    const harness::HostRun exact = namedRun(0x10, options);
    EXPECT_FALSE(exact.budgetUsedUp);
    EXPECT_EQ(exact.reads, full.reads);
    EXPECT_TRUE(test::sameTrace(full.accesses, exact.accesses));
}

TEST(HostBringupBudgetEdge, TheBusIsUninstalledWhenTheBudgetEndsTheRun) {
    harness::HostRunOptions options;
    options.maxReads = 5;
    // The budget stops the bring-up before its normal end, so the bus must be uninstalled on this
    // way out too.
    EXPECT_TRUE(namedRun(0x10, options).budgetUsedUp);
    EXPECT_DEATH(busRead32(0x0D800214), "no register bus installed");
}

} // namespace
