// The bring-up under register values it does not expect: every register read but the timer's is
// answered by a value drawn from a seeded generator, a fresh one for each read, and every register
// of the map starts from a drawn value as well. Whatever the values, the bring-up must reach a
// correct hand-off, and it may touch no address outside the register map. The timer keeps running
// with the cycles, so every wait ends; random clock registers only make the waits longer (at most
// 3796 ticks each).

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "core/simulator.h"
#include "image/elf.h"
#include "register_map.h"

namespace {

constexpr unsigned SEEDS_PER_BLOCK = 25;
constexpr unsigned BLOCKS = 12; // 300 seeds

const sim::ElfImage &bootImage() {
    static const sim::ElfImage image = sim::loadElfImage(BOOT_IMAGE_DIR "/boot.elf");
    return image;
}

// Every register of the map but the timer, with its width.
const std::vector<chip::RegisterInfo> &mapRegisters() {
    static const std::vector<chip::RegisterInfo> regs = [] {
        std::vector<chip::RegisterInfo> found;
        for (unsigned w = 0; w < chip::REGISTER_WINDOW_COUNT; ++w) {
            const chip::RegisterWindow &win = chip::REGISTER_WINDOWS[w];
            for (uint32_t off = 0; off < win.size; off += 2) {
                const chip::RegisterInfo *r = chip::findRegister(win.base + off);
                if (r != nullptr && r->addr == win.base + off && r->addr != chip::TIMER_ADDR)
                    found.push_back(*r);
            }
        }
        return found;
    }();
    return regs;
}

// The chip of one seed: the default chip, then every register set to a drawn value (16 bits for
// a 16-bit register).
struct RandomChip {
    std::vector<std::pair<uint32_t, uint32_t>> values; // address, value
    sim::ChipSetup setup;
};

RandomChip randomChip(uint32_t seed) {
    std::mt19937 gen(seed);
    RandomChip chip;
    for (const chip::RegisterInfo &r : mapRegisters()) {
        uint32_t v = static_cast<uint32_t>(gen());
        if (r.width == 16)
            v &= 0xFFFF;
        chip.values.emplace_back(r.addr, v);
        chip.setup.set(r.addr, v);
    }
    return chip;
}

std::string describe(uint32_t seed, const RandomChip &chip, const sim::RunResult &r) {
    std::ostringstream out;
    out << "seed " << seed << ": " << r.verdict.text << " after " << r.cycles << " cycles\n";
    for (const sim::ModelError &e : r.modelErrors)
        out << "  chip model: " << e.text << " in " << e.function << "\n";
    out << "  register values:";
    for (const auto &v : chip.values)
        out << " 0x" << std::hex << v.first << "=0x" << v.second;
    return out.str();
}

class BootUnderRandomRegisters : public ::testing::TestWithParam<unsigned> {};

TEST(RandomRegisterSetup, CoversTheRegisterMapButNotTheTimer) {
    const std::vector<chip::RegisterInfo> &regs = mapRegisters();
    ASSERT_FALSE(regs.empty());
    bool chipId = false;
    for (const chip::RegisterInfo &r : regs) {
        EXPECT_NE(r.addr, chip::TIMER_ADDR);
        chipId = chipId || r.addr == chip::CHIP_ID_ADDR;
    }
    EXPECT_TRUE(chipId) << "the chip identity register should be drawn as well";
    // Different seeds give different chips, the same seed the same one.
    EXPECT_EQ(randomChip(7).values, randomChip(7).values);
    EXPECT_NE(randomChip(7).values, randomChip(8).values);
}

TEST_P(BootUnderRandomRegisters, ReachesTheHandOffWithinTheRegisterMap) {
    const sim::ElfImage &image = bootImage();
    for (unsigned i = 0; i < SEEDS_PER_BLOCK; ++i) {
        const uint32_t seed = GetParam() * SEEDS_PER_BLOCK + i;
        const RandomChip chip = randomChip(seed);
        sim::SimConfig config;
        config.chip = chip.setup;
        std::mt19937 reads(~seed);
        uint64_t answered = 0;
        config.readOverride = [&reads, &answered](uint32_t, uint32_t &value) {
            value = static_cast<uint32_t>(reads());
            ++answered;
            return true;
        };
        sim::Simulator simulator(image, config);
        const sim::RunResult r = simulator.boot();
        EXPECT_EQ(r.verdict.kind, sim::Verdict::Kind::HandOff) << describe(seed, chip, r);
        EXPECT_TRUE(r.passed()) << describe(seed, chip, r);
        // The bring-up reads ACR 0x214 first of all, so the override must have answered.
        EXPECT_GT(answered, 0u) << "seed " << seed << ": no register read was answered at random";
    }
}

INSTANTIATE_TEST_SUITE_P(SeedBlocks, BootUnderRandomRegisters, ::testing::Range(0u, BLOCKS));

} // namespace
