// Test scaffolding: a register bus that forwards the firmware's accesses to a chip model, and a
// fixture that installs it for each test.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "chip_model.h"
#include "regs/bus.h"
#include "trace.h"

namespace test {

class ModelBus : public fw::RegisterBus {
  public:
    explicit ModelBus(chip::ChipModel &model) : model_(model) {}
    uint32_t read32(uint32_t addr) override { return model_.read(32, addr); }
    void write32(uint32_t addr, uint32_t value) override { model_.write(32, addr, value); }
    uint16_t read16(uint32_t addr) override {
        return static_cast<uint16_t>(model_.read(16, addr));
    }
    void write16(uint32_t addr, uint16_t value) override { model_.write(16, addr, value); }

  private:
    chip::ChipModel &model_;
};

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

inline chip::Event acc(const chip::Access &a) { return chip::Event::makeAccess(a); }
inline chip::Event wait(uint32_t ticks) { return chip::Event::makeWait(ticks); }

} // namespace test
