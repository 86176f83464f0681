#include "host_bringup.h"

#include "startup/init_chip.h"

namespace harness {

uint32_t ChipModelBus::read32(uint32_t addr) {
    uint32_t v = model_.read(32, addr);
    accesses_.push_back(chip::R32(addr, v));
    return v;
}

void ChipModelBus::write32(uint32_t addr, uint32_t value) {
    model_.write(32, addr, value);
    accesses_.push_back(chip::W32(addr, value));
}

uint16_t ChipModelBus::read16(uint32_t addr) {
    uint16_t v = static_cast<uint16_t>(model_.read(16, addr));
    accesses_.push_back(chip::R16(addr, v));
    return v;
}

void ChipModelBus::write16(uint32_t addr, uint16_t value) {
    model_.write(16, addr, value);
    accesses_.push_back(chip::W16(addr, value));
}

namespace {

// Keeps the bus installed for exactly the lifetime of the run.
class InstalledBus {
  public:
    explicit InstalledBus(fw::RegisterBus &bus) { fw::installRegisterBus(&bus); }
    ~InstalledBus() { fw::installRegisterBus(nullptr); }
    InstalledBus(const InstalledBus &) = delete;
    InstalledBus &operator=(const InstalledBus &) = delete;
};

} // namespace

std::vector<chip::Access> runHostBringup(chip::ChipModel &model) {
    ChipModelBus bus(model);
    {
        InstalledBus installed(bus);
        fw::initChip();
    }
    return bus.accesses();
}

} // namespace harness
