// The firmware's register bus over a chip model, for the host build of the firmware (it
// implements fw::RegisterBus of firmware/regs/bus.h): each access the firmware makes is one access
// of the model.
#pragma once

#include <cstdint>
#include <functional>
#include <utility>

#include "chip_model.h"
#include "regs/bus.h"
#include "trace.h"

namespace chip {

class ModelBus : public fw::RegisterBus {
  public:
    explicit ModelBus(ChipModel &model) : model_(model) {}

    uint32_t read32(uint32_t addr) override {
        uint32_t v = model_.read(32, addr);
        made(R32(addr, v));
        return v;
    }
    void write32(uint32_t addr, uint32_t value) override {
        model_.write(32, addr, value);
        made(W32(addr, value));
    }
    uint16_t read16(uint32_t addr) override {
        uint16_t v = static_cast<uint16_t>(model_.read(16, addr));
        made(R16(addr, v));
        return v;
    }
    void write16(uint32_t addr, uint16_t value) override {
        model_.write(16, addr, value);
        made(W16(addr, value));
    }

    // Called after each access, from within it, with the access as the model answered it. It may
    // throw to end the firmware's run (the exception passes through the firmware's frames).
    void setListener(std::function<void(const Access &)> f) { listener_ = std::move(f); }

  private:
    void made(const Access &a) {
        if (listener_)
            listener_(a);
    }

    ChipModel &model_;
    std::function<void(const Access &)> listener_;
};

} // namespace chip
