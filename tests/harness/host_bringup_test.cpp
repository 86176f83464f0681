#include "host_bringup.h"

#include <gtest/gtest.h>

#include "model_bus.h"
#include "startup/init_chip.h"

namespace {

void setUp(chip::ChipModel &model, uint32_t id) {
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
    EXPECT_TRUE(test::sameTrace(directRun(GetParam()), trace));
    ASSERT_FALSE(trace.empty());
    EXPECT_EQ(trace.front(), chip::R32(0x0D800214, GetParam()));
}

TEST_P(HostBringup, RecordsEvenWhenTheModelKeepsNoTrace) {
    chip::ChipModel model;
    setUp(model, GetParam());
    model.setRecording(false);
    const std::vector<chip::Access> trace = harness::runHostBringup(model);
    EXPECT_TRUE(model.trace().empty());
    EXPECT_TRUE(test::sameTrace(directRun(GetParam()), trace));
}

INSTANTIATE_TEST_SUITE_P(Identities, HostBringup,
                         ::testing::Values(0x00u, 0x10u, 0x11u, 0x20u, 0xF3u));

TEST(HostBringupRuns, ASecondRunReturnsOnlyItsOwnAccesses) {
    chip::ChipModel model;
    setUp(model, 0x10);
    const std::vector<chip::Access> first = harness::runHostBringup(model);
    const std::vector<chip::Access> second = harness::runHostBringup(model);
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
    EXPECT_DEATH(busRead32(0x0D800214), "no register bus installed");
}

} // namespace
