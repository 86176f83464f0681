// The hardened initChip: every access of the bring-up's eleven steps, in their order, then its
// one read of its own, ACR 0x060 read back after the last step; then the hand-off with the flow
// count complete and the security verdict. A read-back that does not show bit 3 ends in
// failClosed instead, with the same accesses before it.

#include <ostream>
#include <string>
#include <vector>

#include "bring_up.h"
#include "guard_support.h"
#include "model_bus.h"
#include "startup/init_chip.h"

namespace {

using test::Chip;
using test::Ending;
using test::IdentityCase;
using test::SECURITY_ADDR;
using test::Segment;

struct HardenedRun {
    Ending ending;
    std::vector<chip::Access> trace;
};

// The hardened initChip on a model set up for c; then whatever setUp adds.
HardenedRun runHardenedInitChip(const Chip &c,
                                const std::function<void(chip::ChipModel &)> &setUp = {}) {
    chip::ChipModel model;
    test::setUpModel(model, c);
    if (setUp)
        setUp(model);
    HardenedRun run;
    test::onModel(model, [&] { run.ending = test::ending([] { fw::initChip(); }); });
    EXPECT_TRUE(model.errors().empty()) << test::errorText(model);
    run.trace = model.trace();
    return run;
}

// The steps' reference, then the read-back as the hardened image makes it.
std::vector<Segment> withReadBack(std::vector<Segment> steps, uint32_t readBack) {
    steps.push_back({"checkSecuritySetting", {test::acc(chip::R32(SECURITY_ADDR, readBack))}});
    return steps;
}

class HardenedInitChip : public ::testing::TestWithParam<IdentityCase> {};

TEST_P(HardenedInitChip, RunsTheElevenStepsThenReadsTheSecuritySettingBackAndHandsOff) {
    const IdentityCase &c = GetParam();
    const test::Reference ref =
        test::referenceRun(c.chip, test::bringUpSteps(c.revision, c.subRevision));
    ASSERT_EQ(ref.segments.size(), 11u);

    const HardenedRun run = runHardenedInitChip(c.chip);
    EXPECT_TRUE(test::matchesStepByStep(withReadBack(ref.segments, 0x00000008),
                                        chip::normalize(run.trace)));
    std::vector<chip::Access> expected = ref.trace;
    expected.push_back(chip::R32(SECURITY_ADDR, 0x00000008));
    EXPECT_TRUE(test::sameTrace(expected, run.trace));
    EXPECT_EQ(test::handedOffComplete(), run.ending);
}

INSTANTIATE_TEST_SUITE_P(Identities, HardenedInitChip,
                         ::testing::ValuesIn(test::bringUpIdentities()),
                         [](const auto &info) { return std::string(info.param.name); });

// What the read-back of ACR 0x060 returns (the model's reads of it scripted: the first is
// initSecuritySettings' read-modify-write, the second the read-back), and how the run ends.
struct ReadBackCase {
    const char *name;
    uint32_t readBack;
    bool handsOff;
};

void PrintTo(const ReadBackCase &c, std::ostream *os) {
    *os << c.name;
}

const ReadBackCase READ_BACKS[] = {
    {"Bit3Alone", 0x00000008, true},   {"AllOnes", 0xFFFFFFFF, true}, {"Zero", 0x00000000, false},
    {"AllButBit3", 0xFFFFFFF7, false}, {"Bit2", 0x00000004, false},   {"Bit4", 0x00000010, false},
};

class HardenedInitChipReadBack : public ::testing::TestWithParam<ReadBackCase> {};

TEST_P(HardenedInitChipReadBack, HandsOffOnlyWhenTheReadBackShowsBit3) {
    const ReadBackCase &c = GetParam();
    const Chip chip{.id = 0x10};
    const test::Reference ref = test::referenceRun(chip, test::bringUpSteps(1, 0));

    const HardenedRun run = runHardenedInitChip(chip, [&](chip::ChipModel &m) {
        m.script(SECURITY_ADDR, {0x00000000, c.readBack});
    });
    std::vector<chip::Access> expected = ref.trace;
    expected.push_back(chip::R32(SECURITY_ADDR, c.readBack));
    EXPECT_TRUE(test::sameTrace(expected, run.trace));
    EXPECT_EQ(c.handsOff ? test::handedOffComplete() : test::failedClosed(), run.ending);
}

INSTANTIATE_TEST_SUITE_P(ReadBacks, HardenedInitChipReadBack, ::testing::ValuesIn(READ_BACKS),
                         [](const auto &info) { return std::string(info.param.name); });

} // namespace
