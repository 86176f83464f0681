// initChip runs the eleven bring-up steps once each, in order, with the revision pair of its
// single identity read. The expected trace is built step by step: the same steps, called one
// after another with the arguments they must receive, on a second model set up identically.
// Each step's slice of that reference run is the step's expected sequence, and initChip's
// normalized trace must be exactly their concatenation.

#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "bring_up.h"
#include "chip/chip.h"
#include "clock/clock.h"
#include "io/io.h"
#include "model_bus.h"
#include "startup/init_chip.h"

namespace {

using test::bringUpSteps;
using test::call;
using test::Chip;
using test::IdentityCase;
using test::matchesStepByStep;
using test::onModel;
using test::Reference;
using test::referenceRun;
using test::Segment;
using test::setUpModel;
using test::Step;

// The address of the identity register. The first step's events must be exactly one read of it
// that returns the id set in the model.
constexpr uint32_t CHIP_ID = 0x0D800214;

struct Actual {
    std::vector<chip::Access> trace;
    std::vector<chip::Event> events;
};

Actual runInitChip(const Chip &c) {
    chip::ChipModel model;
    setUpModel(model, c);
    onModel(model, [] { fw::initChip(); });
    EXPECT_TRUE(model.errors().empty()) << test::errorText(model);
    return {model.trace(), chip::normalize(model.trace())};
}

class InitChip : public ::testing::TestWithParam<IdentityCase> {};

TEST_P(InitChip, RunsTheElevenStepsOnceEachInOrder) {
    const IdentityCase &c = GetParam();
    const Reference ref = referenceRun(c.chip, bringUpSteps(c.revision, c.subRevision));
    // This has to be an ASSERT, because segments[0] is read below.
    ASSERT_EQ(ref.segments.size(), 11u);
    // Every step reaches the bus, so none can go missing or move unnoticed.
    for (const Segment &s : ref.segments)
        EXPECT_FALSE(s.events.empty()) << s.name;
    EXPECT_TRUE(
        test::sameEvents({test::acc(chip::R32(CHIP_ID, c.chip.id))}, ref.segments[0].events));

    const Actual actual = runInitChip(c.chip);
    // The first comparison names the step that differs. The second works on the accesses before
    // normalization, so it also notices differences that normalizing would hide.
    EXPECT_TRUE(matchesStepByStep(ref.segments, actual.events));
    EXPECT_TRUE(test::sameTrace(ref.trace, actual.trace));
}

INSTANTIATE_TEST_SUITE_P(Identities, InitChip, ::testing::ValuesIn(test::bringUpIdentities()),
                         [](const auto &info) { return std::string(info.param.name); });

// Wrong bring-up sequences that the step-by-step comparison must tell from initChip's.
struct Mutation {
    const char *name;
    Chip chip;
    std::function<void(std::vector<Step> &)> apply;
};

void PrintTo(const Mutation &c, std::ostream *os) {
    *os << c.name;
}

// Puts another step in place of step index.
std::function<void(std::vector<Step> &)> replace(size_t index, Step step) {
    // index and step are captured by value, since the function is stored in a table and runs long
    // after replace has returned.
    return [index, step](std::vector<Step> &s) { s[index] = step; };
}

// Each entry changes the correct list in one place. For id 0x10 the right pair is 1 and 0, so
// revision 0 or 2 and sub-revision 1 are wrong there. Revision 1 is in turn wrong for ids 0x20 and
// 0x00, which shows that a fixed 1 would be noticed.
const Mutation MUTATIONS[] = {
    {"UsbQorvGetsRevision0", {.id = 0x10}, replace(6, call("init_USB_Qorv", fw::init_USB_Qorv, 0))},
    {"UsbQorvGetsRevision2", {.id = 0x10}, replace(6, call("init_USB_Qorv", fw::init_USB_Qorv, 2))},
    {"WorkAroundsGetSubRevision1",
     {.id = 0x10},
     replace(9, call("initSWWorkArounds", fw::initSWWorkArounds, 1, 1))},
    {"WorkAroundsGetRevision0",
     {.id = 0x10},
     replace(9, call("initSWWorkArounds", fw::initSWWorkArounds, 0, 0))},
    {"WorkAroundsGetTheIdentityWord",
     {.id = 0x10},
     replace(9, call("initSWWorkArounds", fw::initSWWorkArounds, 0x10, 0))},
    {"AiPllMode1", {.id = 0x10}, replace(1, call("init_AI_PLL", fw::init_AI_PLL, 1, 0))},
    {"AiPllForced", {.id = 0x10}, replace(1, call("init_AI_PLL", fw::init_AI_PLL, 0, 1))},
    {"AiPllForcedWhenStarted",
     {.id = 0x10, .pllsStarted = true},
     replace(1, call("init_AI_PLL", fw::init_AI_PLL, 0, 1))},
    {"ViPllForced", {.id = 0x10}, replace(2, call("init_VI_PLL", fw::init_VI_PLL, 1))},
    {"ViPllForcedWhenStarted",
     {.id = 0x10, .pllsStarted = true},
     replace(2, call("init_VI_PLL", fw::init_VI_PLL, 1))},
    {"PllsSwapped", {.id = 0x10}, [](std::vector<Step> &s) { std::swap(s[1], s[2]); }},
    {"GpioBeforeUsb", {.id = 0x10}, [](std::vector<Step> &s) { std::swap(s[6], s[7]); }},
    {"SecurityAfterWorkArounds", {.id = 0x10}, [](std::vector<Step> &s) { std::swap(s[8], s[9]); }},
    {"SecurityLeftOut", {.id = 0x10}, [](std::vector<Step> &s) { s.erase(s.begin() + 8); }},
    {"HwFixesTwice", {.id = 0x10}, [](std::vector<Step> &s) { s.push_back(s[10]); }},
    {"ChipIdReadTwice", {.id = 0x10}, [](std::vector<Step> &s) { s.insert(s.begin(), s[0]); }},
    {"UsbQorvGetsRevision1OnRevision2",
     {.id = 0x20},
     replace(6, call("init_USB_Qorv", fw::init_USB_Qorv, 1))},
    {"WorkAroundsGetRevision1OnRevision0",
     {.id = 0x00},
     replace(9, call("initSWWorkArounds", fw::initSWWorkArounds, 1, 0))},
};

class InitChipComparison : public ::testing::TestWithParam<Mutation> {};

TEST_P(InitChipComparison, RejectsAWrongSequence) {
    const Mutation &m = GetParam();
    // Splits the id as the identity table does: 0x20 gives revision 2 and sub-revision 0.
    uint32_t revision = (m.chip.id >> 4) & 0xF;
    uint32_t subRevision = m.chip.id & 0xF;
    std::vector<Step> steps = bringUpSteps(revision, subRevision);
    m.apply(steps);

    const Actual actual = runInitChip(m.chip);
    // The unchanged list has to match first; otherwise the rejection below could come from a
    // comparison that rejects everything.
    EXPECT_TRUE(matchesStepByStep(
        referenceRun(m.chip, bringUpSteps(revision, subRevision)).segments, actual.events));
    // The mutation is on the expected side, while initChip runs as it is. A mutation that made no
    // difference on the bus would therefore fail here, so a new entry must change the events for
    // its chip.
    EXPECT_FALSE(matchesStepByStep(referenceRun(m.chip, steps).segments, actual.events));
}

INSTANTIATE_TEST_SUITE_P(Mutations, InitChipComparison, ::testing::ValuesIn(MUTATIONS),
                         [](const auto &info) { return std::string(info.param.name); });

} // namespace
