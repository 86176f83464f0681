// The boot on the bare engine: what a boot costs as a process at least, for the process benchmark
// to hold bootsim against. It opens Unicorn as bootsim does, places the image's loadable segments
// (read with libelf), maps RAM and the register blocks, and runs from reset to the hand-off. The
// register blocks answer from an array of their last written values, preset as bootsim's default
// chip, with the timer advancing one tick per read so that each wait ends; nothing is traced or
// checked beyond that.
//
//   bench_raw_boot [boot.elf]
//
// Exit status 0 at the hand-off; 1 with the reason on standard error otherwise.

#include <fcntl.h>
#include <gelf.h>
#include <libelf.h>
#include <unicorn/unicorn.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include "chip_model.h"
#include "image/memory_map.h"
#include "register_map.h"

namespace {

constexpr char TOOL[] = "bench_raw_boot";

// Register reads after which the boot counts as stuck in a loop that never ends.
constexpr uint64_t READ_LIMIT = 50000000;

uint32_t swap32(uint32_t v) {
    return (v >> 24) | ((v >> 8) & 0xFF00) | ((v << 8) & 0xFF0000) | (v << 24);
}

struct Block {
    uint32_t base;
    std::vector<uint32_t> words;
};

struct Registers {
    std::vector<Block> blocks;
    uint32_t timer = 0;
    uint64_t reads = 0;
    uc_engine *uc = nullptr;
};

struct Window {
    Registers *regs;
    Block *block;
};

// Values cross the engine's I/O interface byte-swapped in big-endian mode: the array keeps them
// as they cross, and the values made here (the timer, the presets) are swapped to match.
uint64_t readRegister(uc_engine *, uint64_t offset, unsigned size, void *user) {
    auto *w = static_cast<Window *>(user);
    if (++w->regs->reads > READ_LIMIT)
        uc_emu_stop(w->regs->uc);
    if (w->block->base + offset == chip::TIMER_ADDR)
        return swap32(w->regs->timer++);
    const uint32_t v = w->block->words[offset / 4];
    return size == 2 ? (offset & 2 ? v >> 16 : v & 0xFFFF) : v;
}

void writeRegister(uc_engine *, uint64_t offset, unsigned size, uint64_t value, void *user) {
    auto *w = static_cast<Window *>(user);
    uint32_t &word = w->block->words[offset / 4];
    if (size == 2) {
        const unsigned shift = offset & 2 ? 16 : 0;
        word = (word & ~(0xFFFFu << shift)) | (static_cast<uint32_t>(value & 0xFFFF) << shift);
    } else {
        word = static_cast<uint32_t>(value);
    }
}

bool checked(uc_err err, const char *what) {
    if (err != UC_ERR_OK)
        std::fprintf(stderr, "%s: %s: %s\n", TOOL, what, uc_strerror(err));
    return err == UC_ERR_OK;
}

// Writes each loadable segment of the image at its physical address.
bool loadSegments(uc_engine *uc, const char *path) {
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        std::fprintf(stderr, "%s: %s: %s\n", TOOL, path, std::strerror(errno));
        return false;
    }
    elf_version(EV_CURRENT);
    Elf *elf = elf_begin(fd, ELF_C_READ_MMAP, nullptr);
    size_t count = 0;
    bool ok = elf != nullptr && elf_getphdrnum(elf, &count) == 0;
    size_t size = 0;
    const char *file = ok ? elf_rawfile(elf, &size) : nullptr;
    ok = ok && file != nullptr;
    for (size_t i = 0; ok && i < count; ++i) {
        GElf_Phdr ph;
        ok = gelf_getphdr(elf, static_cast<int>(i), &ph) != nullptr &&
             ph.p_offset + ph.p_filesz <= size;
        if (ok && ph.p_type == PT_LOAD && ph.p_filesz != 0)
            ok = checked(uc_mem_write(uc, ph.p_paddr, file + ph.p_offset, ph.p_filesz),
                         "place a segment");
    }
    if (!ok)
        std::fprintf(stderr, "%s: %s: cannot read its segments: %s\n", TOOL, path, elf_errmsg(-1));
    if (elf)
        elf_end(elf);
    ::close(fd);
    return ok;
}

} // namespace

int main(int argc, char **argv) {
    const char *path = argc > 1 ? argv[1] : BOOT_ELF;
    uc_engine *uc = nullptr;
    if (!checked(uc_open(UC_ARCH_ARM, static_cast<uc_mode>(UC_MODE_ARM | UC_MODE_BIG_ENDIAN), &uc),
                 "open"))
        return 1;
    bool ok = checked(uc_ctl_set_cpu_model(uc, UC_CPU_ARM_926), "ARM926 model");

    // The registers start as bootsim's default chip has them (its identity, its clock divider).
    chip::ChipModel defaults;
    chip::applyDefaults(defaults);
    Registers regs;
    regs.uc = uc;
    for (unsigned i = 0; i < chip::REGISTER_WINDOW_COUNT; ++i)
        regs.blocks.push_back(Block{chip::REGISTER_WINDOWS[i].base,
                                    std::vector<uint32_t>(chip::REGISTER_WINDOWS[i].size / 4)});
    for (Block &b : regs.blocks)
        for (uint32_t addr : {chip::CHIP_ID_ADDR, chip::CLK_DIV0_ADDR})
            if (addr - b.base < b.words.size() * 4)
                b.words[(addr - b.base) / 4] = swap32(defaults.value(addr));
    std::vector<Window> windows;
    for (Block &b : regs.blocks)
        windows.push_back(Window{&regs, &b});

    ok = ok &&
         checked(uc_mem_map(uc, sim::ONCHIP_BASE, sim::ONCHIP_SIZE, UC_PROT_ALL),
                 "map on-chip memory") &&
         checked(uc_mem_map(uc, sim::RAM_BASE, sim::RAM_SIZE, UC_PROT_ALL), "map RAM");
    for (size_t i = 0; ok && i < windows.size(); ++i)
        ok = checked(uc_mmio_map(uc, regs.blocks[i].base, regs.blocks[i].words.size() * 4,
                                 readRegister, &windows[i], writeRegister, &windows[i]),
                     "map a register block");
    ok = ok && loadSegments(uc, path);
    const uint32_t sp = sim::DEFAULT_STACK;
    ok = ok && checked(uc_reg_write(uc, UC_ARM_REG_SP, &sp), "stack pointer") &&
         checked(uc_emu_start(uc, sim::RESET_PC, sim::HANDOFF_PC, 0, 0), "run");
    uint32_t pc = 0;
    ok = ok && checked(uc_reg_read(uc, UC_ARM_REG_PC, &pc), "read the PC");
    uc_close(uc);
    if (!ok)
        return 1;
    if (pc != sim::HANDOFF_PC) {
        std::fprintf(stderr, "%s: %s: the boot stopped at 0x%08X, not at the hand-off 0x%08X%s\n",
                     TOOL, path, pc, sim::HANDOFF_PC,
                     regs.reads > READ_LIMIT ? " (stuck reading registers)" : "");
        return 1;
    }
    return 0;
}
