// Runs the bring-up on the host: initChip against a chip model, with every register access
// recorded as it is made.
#pragma once

#include <cstdint>
#include <vector>

#include "chip_model.h"
#include "regs/bus.h"
#include "trace.h"

namespace harness {

// A register bus that forwards each access to a chip model and keeps the accesses in order.
class ChipModelBus : public fw::RegisterBus {
  public:
    explicit ChipModelBus(chip::ChipModel &model) : model_(model) {}

    uint32_t read32(uint32_t addr) override;
    void write32(uint32_t addr, uint32_t value) override;
    uint16_t read16(uint32_t addr) override;
    void write16(uint32_t addr, uint16_t value) override;

    const std::vector<chip::Access> &accesses() const { return accesses_; }

  private:
    chip::ChipModel &model_;
    std::vector<chip::Access> accesses_;
};

// Installs a bus on the model, runs fw::initChip, uninstalls the bus and returns the accesses of
// the bring-up in order. The model is used as the caller set it up (identity, presets, timer).
std::vector<chip::Access> runHostBringup(chip::ChipModel &model);

} // namespace harness
