// The firmware's register bus over the chip model: one model access per bus access, and the
// listener told of each as the model answered it.

#include "register_bus.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <vector>

#include "model_bus.h"
#include "register_map.h"

namespace {

constexpr uint32_t RESETS = 0x0D800194;
constexpr uint32_t DDR_INDEX = 0x0D8B4074;

TEST(RegisterBus, EachAccessIsOneAccessOfTheModelAndTheListenerSeesIt) {
    chip::ChipModel model;
    model.preset(RESETS, 0x55);
    // The scripted value is wider than the register on purpose: 0x12345 cut to 16 bits is 0x2345,
    // and both the bus and the trace must show the cut value.
    model.script(DDR_INDEX, {0x12345});
    chip::ModelBus bus(model);
    std::vector<chip::Access> told;
    // The listener holds a reference to told, so the vector has to outlive the accesses made
    // through the bus.
    bus.setListener([&](const chip::Access &a) { told.push_back(a); });

    EXPECT_EQ(bus.read32(RESETS), 0x55u);
    bus.write32(RESETS, 0xA0);
    EXPECT_EQ(bus.read16(DDR_INDEX), 0x2345u); // the model keeps 16 bits
    bus.write16(DDR_INDEX + 2, 0xBEEF);

    const std::vector<chip::Access> expected = {chip::R32(RESETS, 0x55), chip::W32(RESETS, 0xA0),
                                                chip::R16(DDR_INDEX, 0x2345),
                                                chip::W16(DDR_INDEX + 2, 0xBEEF)};
    EXPECT_TRUE(test::sameTrace(expected, model.trace()));
    // Both lists are held against the same expectation, so the listener must get the same accesses
    // in the same order as the model's trace.
    EXPECT_TRUE(test::sameTrace(expected, told));
    EXPECT_EQ(model.value(RESETS), 0xA0u);
    EXPECT_TRUE(model.errors().empty());
}

TEST(RegisterBus, WorksWithoutAListener) {
    chip::ChipModel model;
    chip::ModelBus bus(model);
    bus.write32(RESETS, 7);
    EXPECT_EQ(bus.read32(RESETS), 7u);
    // One write and one read: a missing listener neither drops an access nor adds one.
    EXPECT_EQ(model.accessCount(), 2u);
}

TEST(RegisterBus, AListenerThatThrowsEndsTheAccessAfterTheModelMadeIt) {
    chip::ChipModel model;
    chip::ModelBus bus(model);
    bus.setListener([](const chip::Access &a) {
        // Throws for the timer alone, so the write before it passes and the trace shows both
        // accesses.
        if (a.addr == chip::TIMER_ADDR)
            throw std::runtime_error("stop");
    });
    bus.write32(RESETS, 1);
    EXPECT_THROW(bus.read32(chip::TIMER_ADDR), std::runtime_error);
    EXPECT_TRUE(
        test::sameTrace({chip::W32(RESETS, 1), chip::R32(chip::TIMER_ADDR, 0)}, model.trace()));
}

} // namespace
