// Test scaffolding: the chip model's register bus under the name the tests use, and a fixture
// that installs it for each test.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "chip_model.h"
#include "register_bus.h"
#include "regs/bus.h"
#include "trace.h"

namespace test {

using ModelBus = chip::ModelBus;

// Installs a fresh chip model as the register bus. The model starts with every register at 0
// and the timer at 0, advancing one tick per read.
class BusTest : public ::testing::Test {
  protected:
    BusTest() : bus(model) { fw::installRegisterBus(&bus); }
    ~BusTest() override {
        fw::installRegisterBus(nullptr);
        EXPECT_TRUE(model.errors().empty()) << "chip model errors:\n" << errorText();
    }

    std::string errorText() const {
        std::string out;
        for (const std::string &e : model.errors())
            out += e + "\n";
        return out;
    }

    std::vector<chip::Event> events() const { return chip::normalize(model.trace()); }

    chip::ChipModel model;
    ModelBus bus;
};

// Compares two traces and shows both in full when they differ.
::testing::AssertionResult sameTrace(const std::vector<chip::Access> &expected,
                                     const std::vector<chip::Access> &actual);
::testing::AssertionResult sameEvents(const std::vector<chip::Event> &expected,
                                      const std::vector<chip::Event> &actual);

inline chip::Event acc(const chip::Access &a) {
    return chip::Event::makeAccess(a);
}
inline chip::Event wait(uint32_t ticks) {
    return chip::Event::makeWait(ticks);
}

} // namespace test
