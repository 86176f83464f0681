// bootsim's skip campaign on the boot image against a peer made the way fault simulators on this
// engine are commonly made: one engine, the reset context and memory restored for each fault,
// the n-th instruction skipped in a code hook that counts every instruction, the run taken to
// the hand-off or the budget. The peer answers the register blocks from their last written
// values (bootsim's default chip preset) and reads the timer as bootsim does, one tick every
// CYCLES_PER_TICK instructions, so that its waits last what the golden run's do. Both run the
// same sample of the skip campaign's faults on one worker (goal: bootsim at least 20 times the
// peer's runs per second).
//
//   bench_fault_peer [boot.elf] [stride]

#include <unicorn/unicorn.h>

#include <algorithm>
#include <cstdio>
#include <exception>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench_support.h"
#include "chip_model.h"
#include "faults/campaign.h"
#include "image/memory_map.h"
#include "register_map.h"

namespace {

namespace faults = sim::faults;
using bench::Clock;
using bench::seconds;

constexpr char TOOL[] = "bench_fault_peer";
constexpr double RATIO_GOAL = 20;
constexpr int DEFAULT_STRIDE = 4;

uint32_t swap32(uint32_t v) {
    return (v >> 24) | ((v >> 8) & 0xFF00) | ((v << 8) & 0xFF0000) | (v << 24);
}

void check(uc_err err, const char *what) {
    if (err != UC_ERR_OK)
        throw std::runtime_error(std::string(what) + ": " + uc_strerror(err));
}

class Peer {
  public:
    Peer(const sim::ElfImage &image, uint64_t budget) : budget_(budget) {
        check(uc_open(UC_ARCH_ARM, static_cast<uc_mode>(UC_MODE_ARM | UC_MODE_BIG_ENDIAN), &uc_),
              "open the engine");
        check(uc_ctl_set_cpu_model(uc_, UC_CPU_ARM_926), "the ARM926 model");
        chip::ChipModel defaults;
        chip::applyDefaults(defaults);
        for (unsigned i = 0; i < chip::REGISTER_WINDOW_COUNT; ++i)
            blocks_.push_back(Block{this, chip::REGISTER_WINDOWS[i].base,
                                    std::vector<uint32_t>(chip::REGISTER_WINDOWS[i].size / 4)});
        for (Block &b : blocks_)
            for (uint32_t addr : {chip::CHIP_ID_ADDR, chip::CLK_DIV0_ADDR})
                if (addr - b.base < b.words.size() * 4)
                    b.words[(addr - b.base) / 4] = swap32(defaults.value(addr));
        resetBlocks_ = blocks_;
        check(uc_mem_map(uc_, sim::ONCHIP_BASE, sim::ONCHIP_SIZE, UC_PROT_ALL), "map on-chip");
        check(uc_mem_map(uc_, sim::RAM_BASE, sim::RAM_SIZE, UC_PROT_ALL), "map RAM");
        for (Block &b : blocks_)
            check(uc_mmio_map(uc_, b.base, b.words.size() * 4, readRegister, &b, writeRegister, &b),
                  "map a register block");
        for (const sim::Segment &s : image.segments)
            if (!s.bytes.empty())
                check(uc_mem_write(uc_, s.paddr, s.bytes.data(), s.bytes.size()), "load");
        const uint32_t sp = sim::DEFAULT_STACK;
        check(uc_reg_write(uc_, UC_ARM_REG_SP, &sp), "stack pointer");
        onChip_.resize(sim::ONCHIP_SIZE);
        ram_.resize(sim::RAM_SIZE);
        check(uc_mem_read(uc_, sim::ONCHIP_BASE, onChip_.data(), onChip_.size()), "save on-chip");
        check(uc_mem_read(uc_, sim::RAM_BASE, ram_.data(), ram_.size()), "save RAM");
        check(uc_context_alloc(uc_, &reset_), "a context");
        check(uc_context_save(uc_, reset_), "save the reset context");
        uc_hook hook;
        check(uc_hook_add(uc_, &hook, UC_HOOK_CODE, reinterpret_cast<void *>(onCode), this, 1, 0),
              "the code hook");
    }
    ~Peer() {
        uc_context_free(reset_);
        uc_close(uc_);
    }

    // The boot from reset with the instruction at cycle `skip` skipped: the cycle it ended at.
    uint64_t run(uint64_t skip) {
        check(uc_context_restore(uc_, reset_), "restore the context");
        check(uc_mem_write(uc_, sim::ONCHIP_BASE, onChip_.data(), onChip_.size()), "on-chip");
        check(uc_mem_write(uc_, sim::RAM_BASE, ram_.data(), ram_.size()), "RAM");
        for (size_t i = 0; i < blocks_.size(); ++i)
            blocks_[i].words = resetBlocks_[i].words;
        count_ = 0;
        skip_ = skip;
        uc_emu_start(uc_, sim::RESET_PC, sim::HANDOFF_PC, 0, 0);
        return count_;
    }

  private:
    struct Block {
        Peer *peer;
        uint32_t base;
        std::vector<uint32_t> words;
    };

    static void onCode(uc_engine *uc, uint64_t addr, uint32_t size, void *user) {
        auto *p = static_cast<Peer *>(user);
        if (p->count_ >= p->budget_) {
            uc_emu_stop(uc);
            return;
        }
        if (p->count_++ == p->skip_) {
            uint32_t cpsr = 0;
            uc_reg_read(uc, UC_ARM_REG_CPSR, &cpsr);
            const uint32_t next = static_cast<uint32_t>(addr + size) | ((cpsr & 0x20) ? 1u : 0u);
            uc_reg_write(uc, UC_ARM_REG_PC, &next);
        }
    }
    static uint64_t readRegister(uc_engine *, uint64_t offset, unsigned size, void *user) {
        auto *b = static_cast<Block *>(user);
        if (b->base + offset == chip::TIMER_ADDR)
            return swap32(static_cast<uint32_t>(b->peer->count_ / sim::CYCLES_PER_TICK));
        const uint32_t v = b->words[offset / 4];
        return size == 2 ? (offset & 2 ? v >> 16 : v & 0xFFFF) : v;
    }
    static void writeRegister(uc_engine *, uint64_t offset, unsigned size, uint64_t value,
                              void *user) {
        auto *b = static_cast<Block *>(user);
        uint32_t &word = b->words[offset / 4];
        if (size == 2) {
            const unsigned shift = offset & 2 ? 16 : 0;
            word = (word & ~(0xFFFFu << shift)) | (static_cast<uint32_t>(value & 0xFFFF) << shift);
        } else {
            word = static_cast<uint32_t>(value);
        }
    }

    uc_engine *uc_ = nullptr;
    uc_context *reset_ = nullptr;
    std::vector<Block> blocks_, resetBlocks_;
    std::vector<uint8_t> onChip_, ram_;
    uint64_t budget_;
    uint64_t count_ = 0, skip_ = 0;
};

} // namespace

int main(int argc, char **argv) {
    const std::optional<bench::Setup> setup = bench::setUp(TOOL, argc, argv, DEFAULT_STRIDE);
    if (!setup)
        return 1;
    const sim::ElfImage &image = setup->image;
    const uint64_t stride = static_cast<uint64_t>(setup->runs);
    try {
        std::string why;
        faults::Golden golden(image, {}, {});
        faults::Plan plan(golden, *faults::parseModels("skip", why), false);
        std::vector<uint64_t> ids;
        for (uint64_t id = 0; id < plan.size(); id += stride)
            ids.push_back(id);

        Peer peer(image, golden.hangBudget());
        peer.run(golden.result().cycles); // translated once, as bootsim's worker below
        auto start = Clock::now();
        for (uint64_t id : ids)
            peer.run(golden.sites()[plan.at(id).site].cycle);
        const double peerTime = seconds(Clock::now() - start);

        faults::Worker worker(image, {}, golden);
        worker.run(plan.at(0));
        start = Clock::now();
        for (uint64_t id : ids)
            worker.run(plan.at(id));
        const double bootsimTime = seconds(Clock::now() - start);

        const double peerRate = ids.size() / peerTime, bootsimRate = ids.size() / bootsimTime;
        std::printf("The skip campaign on %s, every %llu-th of its %llu runs (%zu), one worker\n",
                    setup->path.c_str(), static_cast<unsigned long long>(stride),
                    static_cast<unsigned long long>(plan.size()), ids.size());
        std::printf("%-52s %10.1f runs/s\n", "peer: reset restored, n-th step skipped in a hook",
                    peerRate);
        std::printf("%-52s %10.1f runs/s\n", "bootsim: checkpoints, early end", bootsimRate);
        const double ratio = bootsimRate / peerRate;
        std::printf("bootsim against the peer: %.1fx (goal >= %.0fx: %s)\n", ratio, RATIO_GOAL,
                    ratio >= RATIO_GOAL ? "met" : "missed");
    } catch (const std::exception &e) {
        std::fprintf(stderr, "%s: %s\n", TOOL, e.what());
        return 1;
    }
    return 0;
}
