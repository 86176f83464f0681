#include "core/engine.h"

#include <unicorn/unicorn.h>
#include <xxhash.h>

#include <algorithm>
#include <cstring>
#include <iterator>
#include <stdexcept>

#include "image/memory_map.h"
#include "register_map.h"

namespace sim {

namespace {

// The order is the numbering that reg and setReg use: 0 to 12 are r0 to r12, then 13 sp, 14 lr, 15
// pc, 16 cpsr and 17 spsr.
constexpr int REGS[] = {
    UC_ARM_REG_R0,  UC_ARM_REG_R1, UC_ARM_REG_R2, UC_ARM_REG_R3, UC_ARM_REG_R4,   UC_ARM_REG_R5,
    UC_ARM_REG_R6,  UC_ARM_REG_R7, UC_ARM_REG_R8, UC_ARM_REG_R9, UC_ARM_REG_R10,  UC_ARM_REG_R11,
    UC_ARM_REG_R12, UC_ARM_REG_SP, UC_ARM_REG_LR, UC_ARM_REG_PC, UC_ARM_REG_CPSR, UC_ARM_REG_SPSR,
};
constexpr int REG_TOTAL = sizeof REGS / sizeof REGS[0];

// The order in which readPollRegs fills its output. The pc and spsr are left out, so index 15 is
// the cpsr here, unlike in REGS.
constexpr int POLL_REGS[] = {
    UC_ARM_REG_R0,  UC_ARM_REG_R1, UC_ARM_REG_R2, UC_ARM_REG_R3,   UC_ARM_REG_R4,  UC_ARM_REG_R5,
    UC_ARM_REG_R6,  UC_ARM_REG_R7, UC_ARM_REG_R8, UC_ARM_REG_R9,   UC_ARM_REG_R10, UC_ARM_REG_R11,
    UC_ARM_REG_R12, UC_ARM_REG_SP, UC_ARM_REG_LR, UC_ARM_REG_CPSR,
};
static_assert(std::size(POLL_REGS) == Engine::POLL_REG_TOTAL);

// Turns a Unicorn error into an exception that names the step. read, write and run report failures
// through their results instead.
void check(uc_err err, const char *what) {
    if (err != UC_ERR_OK)
        throw std::runtime_error(std::string("emulator: ") + what + ": " + uc_strerror(err));
}

// Values cross the engine's I/O interface byte-swapped in big-endian mode.
uint32_t swap32(uint32_t v) {
    return (v >> 24) | ((v >> 8) & 0xFF00) | ((v << 8) & 0xFF0000) | (v << 24);
}
uint32_t swap16(uint32_t v) {
    return ((v >> 8) & 0xFF) | ((v & 0xFF) << 8);
}
// Any size but 4 is swapped as a halfword, which drops the upper half, so callers let only 2 and 4
// through.
uint32_t swap(uint32_t v, unsigned size) {
    return size == 4 ? swap32(v) : swap16(v);
}

// An address no instruction lies at: emulation never stops on reaching it.
constexpr uint32_t NO_STOP = 0xFFFFFFFC;

void code(uc_engine *, uint64_t address, uint32_t size, void *self) {
    auto *engine = static_cast<Engine *>(self);
    if (!engine->beforeInstruction(static_cast<uint32_t>(address), size))
        engine->client().instruction(static_cast<uint32_t>(address), size);
}

void intr(uc_engine *, uint32_t intno, void *self) {
    static_cast<Engine *>(self)->client().interrupt(intno);
}

bool unmappedHook(uc_engine *, uc_mem_type type, uint64_t address, int size, int64_t, void *self) {
    static_cast<Engine *>(self)->client().unmapped(type == UC_MEM_FETCH_UNMAPPED,
                                                   type == UC_MEM_WRITE_UNMAPPED,
                                                   static_cast<uint32_t>(address), size);
    // False tells Unicorn that the access was not made good: emulation ends with an error, which
    // run returns as text.
    return false;
}

// Reports an access to a register window whatever its size, whereas the two callbacks below pass
// only halfwords and words on to the client's bus.
void windowHook(uc_engine *, uc_mem_type type, uint64_t address, int size, int64_t, void *self) {
    static_cast<Engine *>(self)->client().windowAccess(type == UC_MEM_WRITE,
                                                       static_cast<uint32_t>(address), size);
}

// Unicorn gives the offset within the window, so the base is added to get the bus address. A read
// of another size yields 0 without asking the client.
uint64_t mmioRead(uc_engine *, uint64_t offset, unsigned size, void *w) {
    auto *win = static_cast<Engine::Window *>(w);
    if (size != 2 && size != 4)
        return 0;
    return swap(win->engine->client().busRead(win->base + static_cast<uint32_t>(offset), size),
                size);
}

void mmioWrite(uc_engine *, uint64_t offset, unsigned size, uint64_t value, void *w) {
    auto *win = static_cast<Engine::Window *>(w);
    if (size != 2 && size != 4)
        return;
    win->engine->client().busWrite(win->base + static_cast<uint32_t>(offset), size,
                                   swap(static_cast<uint32_t>(value), size));
}

void memoryHook(uc_engine *, uc_mem_type type, uint64_t address, int size, int64_t, void *self) {
    static_cast<Engine *>(self)->client().memoryAccess(type == UC_MEM_WRITE,
                                                       static_cast<uint32_t>(address), size);
}

// Notes the pages before telling the client, so the record already includes this store when the
// client is called.
void storeHook(uc_engine *, uc_mem_type, uint64_t address, int size, int64_t, void *self) {
    auto *engine = static_cast<Engine *>(self);
    engine->noteWritten(static_cast<uint32_t>(address), static_cast<uint32_t>(size));
    engine->client().stored();
}

void onChipStoreHook(uc_engine *uc, uc_mem_type type, uint64_t address, int size, int64_t value,
                     void *self) {
    auto *engine = static_cast<Engine *>(self);
    engine->storedOnChip(static_cast<uint32_t>(address), static_cast<uint32_t>(size));
    if (engine->tracksWrites())
        storeHook(uc, type, address, size, value, self);
}

// A context buffer of the engine's size.
std::shared_ptr<void> newContext(uc_engine *uc) {
    uc_context *c = nullptr;
    check(uc_context_alloc(uc, &c), "allocate a processor context");
    // The context has to be released with uc_context_free, hence the deleter. A failed allocation
    // throws before there is anything to own.
    return std::shared_ptr<void>(c, [](void *p) { uc_context_free(static_cast<uc_context *>(p)); });
}

} // namespace

bool CpuContext::operator==(const CpuContext &o) const {
    // The size and hash settle most unequal cases cheaply. Copies that share one buffer need no
    // byte comparison, and the bytes decide for the others, so a hash collision cannot make two
    // contexts equal.
    return size_ == o.size_ && hash_ == o.hash_ &&
           (data_ == o.data_ ||
            (data_ && o.data_ && std::memcmp(data_.get(), o.data_.get(), size_) == 0));
}

Engine::Engine(EngineClient &client, bool storeHooks, bool memoryHooks)
    : client_(client), storeHooks_(storeHooks), memoryHooks_(memoryHooks), written_(PAGE_COUNT, 0),
      codePages_(ONCHIP_SIZE / PAGE_SIZE, 0) {
    windows_.reserve(chip::REGISTER_WINDOW_COUNT); // the engine keeps pointers to them
    for (unsigned i = 0; i < chip::REGISTER_WINDOW_COUNT; ++i)
        windows_.push_back(Window{this, chip::REGISTER_WINDOWS[i].base});
    uc_ = open();
}

uc_struct *Engine::open() {
    uc_engine *uc = nullptr;
    check(uc_open(UC_ARCH_ARM, static_cast<uc_mode>(UC_MODE_ARM | UC_MODE_BIG_ENDIAN), &uc),
          "open");
    try {
        check(uc_ctl_set_cpu_model(uc, UC_CPU_ARM_926), "ARM926 model");
        check(uc_mem_map(uc, ONCHIP_BASE, ONCHIP_SIZE, UC_PROT_ALL), "map on-chip memory");
        check(uc_mem_map(uc, RAM_BASE, RAM_SIZE, UC_PROT_ALL), "map RAM");
        for (unsigned i = 0; i < chip::REGISTER_WINDOW_COUNT; ++i) {
            const chip::RegisterWindow &w = chip::REGISTER_WINDOWS[i];
            check(uc_mmio_map(uc, w.base, w.size, mmioRead, &windows_[i], mmioWrite, &windows_[i]),
                  "map register block");
            uc_hook h;
            check(uc_hook_add(uc, &h, UC_HOOK_MEM_READ | UC_HOOK_MEM_WRITE,
                              reinterpret_cast<void *>(windowHook), this, w.base,
                              w.base + w.size - 1),
                  "hook register block");
        }
        uc_hook h;
        check(uc_hook_add(uc, &h, UC_HOOK_CODE, reinterpret_cast<void *>(code), this, 1, 0),
              "code hook");
        check(uc_hook_add(uc, &h, UC_HOOK_INTR, reinterpret_cast<void *>(intr), this, 1, 0),
              "interrupt hook");
        check(uc_hook_add(uc, &h, UC_HOOK_MEM_UNMAPPED, reinterpret_cast<void *>(unmappedHook),
                          this, 1, 0),
              "unmapped-access hook");
        if (storeHooks_)
            check(uc_hook_add(uc, &h, UC_HOOK_MEM_WRITE, reinterpret_cast<void *>(storeHook), this,
                              RAM_BASE, RAM_BASE + RAM_SIZE - 1),
                  "RAM store hook");
        // Code runs from on-chip memory only: stores there may rewrite it.
        check(uc_hook_add(uc, &h, UC_HOOK_MEM_WRITE, reinterpret_cast<void *>(onChipStoreHook),
                          this, ONCHIP_BASE, ONCHIP_BASE + ONCHIP_SIZE - 1),
              "on-chip store hook");
        if (memoryHooks_) {
            for (uint32_t base : {RAM_BASE, ONCHIP_BASE}) {
                const uint32_t size = base == RAM_BASE ? RAM_SIZE : ONCHIP_SIZE;
                check(uc_hook_add(uc, &h, UC_HOOK_MEM_READ | UC_HOOK_MEM_WRITE,
                                  reinterpret_cast<void *>(memoryHook), this, base,
                                  base + size - 1),
                      "memory hook");
            }
        }
    } catch (...) {
        uc_close(uc);
        throw;
    }
    return uc;
}

namespace {

// Starting the engine, or writing the pc, also sets the program counter of the 64-bit state,
// which no instruction of this core reads: the context of a run resumed at some instruction
// would differ from that of the same state reached without a pause. Where it lies is found once,
// on an engine of its own, by writing the pc twice: the bytes that change are the pc's and,
// after them, that counter's. {0, 0} when it cannot be told.
std::pair<size_t, size_t> findStalePc() {
    uc_engine *uc = nullptr;
    if (uc_open(UC_ARCH_ARM, static_cast<uc_mode>(UC_MODE_ARM | UC_MODE_BIG_ENDIAN), &uc) !=
        UC_ERR_OK)
        return {0, 0};
    std::pair<size_t, size_t> field{0, 0};
    try {
        check(uc_ctl_set_cpu_model(uc, UC_CPU_ARM_926), "ARM926 model");
        const size_t size = uc_context_size(uc);
        std::shared_ptr<void> a = newContext(uc), b = newContext(uc);
        // The two values differ in each of their four bytes, so the whole pc shows up as changed,
        // without a gap that would split it into two runs.
        const uint32_t values[] = {0x11111110, 0x22222220};
        for (int i = 0; i < 2; ++i) {
            uint32_t pc = values[i];
            check(uc_reg_write(uc, UC_ARM_REG_PC, &pc), "write the pc");
            check(uc_context_save(uc, static_cast<uc_context *>((i ? b : a).get())),
                  "save the context");
        }
        // Runs of changed bytes: the pc's first, then the counter's.
        const auto *x = static_cast<const uint8_t *>(a.get());
        const auto *y = static_cast<const uint8_t *>(b.get());
        // Each run is an offset and a length. If bytes 60 to 63 and 320 to 323 changed, the runs
        // are {60, 4} and {320, 4}, and the second is the result.
        std::vector<std::pair<size_t, size_t>> runs;
        for (size_t i = 0; i < size; ++i) {
            if (x[i] == y[i])
                continue;
            if (!runs.empty() && runs.back().first + runs.back().second == i)
                ++runs.back().second;
            else
                runs.emplace_back(i, 1);
        }
        // Anything else than two such fields: contexts are compared whole.
        if (runs.size() == 2)
            field = runs[1];
    } catch (const std::runtime_error &) {
    }
    uc_close(uc);
    return field;
}

// Clears the bytes of a saved context that hold no state of this core (see findStalePc).
void settle(void *context) {
    // Found on the first call and kept for the whole process, since it takes opening a second
    // engine.
    static const std::pair<size_t, size_t> stalePc = findStalePc();
    if (stalePc.second != 0)
        std::memset(static_cast<uint8_t *>(context) + stalePc.first, 0, stalePc.second);
}

} // namespace

Engine::~Engine() {
    uc_close(uc_);
}

CpuContext Engine::saveContext() {
    std::shared_ptr<void> c = newContext(uc_);
    check(uc_context_save(uc_, static_cast<uc_context *>(c.get())), "save the processor context");
    // The stale bytes must be cleared before hashing. Otherwise two equal states, one of them
    // reached through a pause, would get different hashes and fail the byte comparison too.
    settle(c.get());
    CpuContext saved;
    saved.size_ = uc_context_size(uc_);
    saved.hash_ = XXH3_64bits(c.get(), saved.size_);
    saved.data_ = std::move(c);
    return saved;
}

// Compares the present state with c without building a CpuContext: the buffer scratch_ is
// allocated once and reused. It is settled as in saveContext, because c holds settled bytes. An
// empty context equals no state.
bool Engine::contextEquals(const CpuContext &c) {
    if (c.empty())
        return false;
    if (!scratch_)
        scratch_ = newContext(uc_);
    check(uc_context_save(uc_, static_cast<uc_context *>(scratch_.get())),
          "save the processor context");
    settle(scratch_.get());
    const size_t size = uc_context_size(uc_);
    // The size comes first, so that memcmp does not read beyond the end of c's buffer.
    return size == c.size_ && XXH3_64bits(scratch_.get(), size) == c.hash_ &&
           std::memcmp(scratch_.get(), c.data_.get(), size) == 0;
}

void Engine::restoreContext(const CpuContext &c) {
    // A context is a raw copy of the engine's internal state, so one of another size is refused
    // before any of it is copied in.
    if (c.empty() || c.size_ != uc_context_size(uc_))
        throw std::runtime_error("emulator: restore the processor context: it is not one of "
                                 "this engine's kind");
    // The engine only reads the context it restores.
    check(uc_context_restore(uc_, static_cast<uc_context *>(const_cast<void *>(c.data_.get()))),
          "restore the processor context");
}

// Resets only the pages in the list, so the cost follows the number of pages written and not
// PAGE_COUNT. The flags and the list have to change together.
void Engine::clearWritten() {
    for (uint32_t p : writtenList_)
        written_[p] = 0;
    writtenList_.clear();
}

void Engine::readPage(uint32_t page, uint8_t *dst) {
    check(uc_mem_read(uc_, pageAddress(page), dst, PAGE_SIZE), "read a page");
}

// Unlike write, this does not note the page as written; the caller has to account for it.
void Engine::writePage(uint32_t page, const uint8_t *src) {
    const uint32_t addr = pageAddress(page);
    check(uc_mem_write(uc_, addr, src, PAGE_SIZE), "write a page");
    // Before the first run nothing has been translated, so there is nothing to drop.
    if (translated_ && inOnChip(addr))
        dropTranslations(addr, PAGE_SIZE);
}

// The engine does not always see that memory it translated instructions from was written
// (unless the write made it translate that page again since): its translations of the range are
// dropped, so that the next execution reads the instructions as they are now.
void Engine::dropTranslations(uint32_t addr, uint32_t len) {
    check(uc_ctl_remove_cache(uc_, addr, uint64_t{addr} + len), "drop translated code");
    ++droppedSinceOpen_;
}

void Engine::dropRewritten() {
    rewritten_ = false;
    dropTranslations(rewriteStart_, rewriteEnd_ - rewriteStart_);
}

// A dropped translation stays in the engine's buffer until the engine is closed; once the buffer
// is full, the engine empties it in the middle of running code and fails there (emptying it
// between runs makes it resident whole, 1 GiB). So after REWRITE_BOUND drops the engine is
// opened afresh, between runs, and given the processor's state and the memory as they are: the
// run goes on as it would have, only the translations are gone.
void Engine::boundTranslations() {
    if (droppedSinceOpen_ < REWRITE_BOUND)
        return;
    const CpuContext cpu = saveContext();
    std::vector<uint8_t> onChip(ONCHIP_SIZE), ram(RAM_SIZE);
    check(uc_mem_read(uc_, ONCHIP_BASE, onChip.data(), ONCHIP_SIZE), "read on-chip memory");
    check(uc_mem_read(uc_, RAM_BASE, ram.data(), RAM_SIZE), "read RAM");
    uc_engine *fresh = open();
    uc_close(uc_);
    uc_ = fresh;
    scratch_.reset();
    check(uc_mem_write(uc_, ONCHIP_BASE, onChip.data(), ONCHIP_SIZE), "write on-chip memory");
    check(uc_mem_write(uc_, RAM_BASE, ram.data(), RAM_SIZE), "write RAM");
    restoreContext(cpu);
    droppedSinceOpen_ = 0;
    std::fill(codePages_.begin(), codePages_.end(), 0);
}

// The engine translates straight-line code in stretches that stay within a page, and runs a
// stretch as it read it: after a store into a page it translated code from, it is stopped
// before the next instruction, the translations of the bytes written are dropped and it goes on
// from that instruction, read as memory holds it now.
bool Engine::beforeInstruction(uint32_t addr, uint32_t size) {
    if (inOnChip(addr)) {
        codePages_[onChipPage(addr)] = 1;
        const uint32_t last = addr + (size ? size : 1) - 1;
        if (inOnChip(last))
            codePages_[onChipPage(last)] = 1;
    }
    if (!rewritten_ || stopped_)
        return false;
    restartPc_ = addr | ((reg(16) & CPSR_T) ? 1u : 0u);
    restart_ = true;
    uc_emu_stop(uc_);
    return true;
}

void Engine::storedOnChip(uint32_t addr, uint32_t size) {
    const uint32_t end = static_cast<uint32_t>(
        std::min<uint64_t>(uint64_t{addr} + size, uint64_t{ONCHIP_BASE} + ONCHIP_SIZE));
    if (end > addr && (codePages_[onChipPage(addr)] || codePages_[onChipPage(end - 1)]))
        noteRewritten(addr, end);
}

void Engine::noteRewritten(uint32_t addr, uint32_t end) {
    if (!rewritten_) {
        rewriteStart_ = addr;
        rewriteEnd_ = end;
    } else {
        rewriteStart_ = std::min(rewriteStart_, addr);
        rewriteEnd_ = std::max(rewriteEnd_, end);
    }
    rewritten_ = true;
}

// Reads CP15 register c1. The fields left at zero select c0 and both opcodes 0, as in mrc p15, 0,
// r0, c1, c0, 0.
uint32_t Engine::controlRegister() {
    uc_arm_cp_reg r{};
    r.cp = 15;
    r.crn = 1;
    uc_reg_read(uc_, UC_ARM_REG_CP_REG, &r);
    return static_cast<uint32_t>(r.val);
}

// An index outside REGS reads as 0, and setReg ignores one.
uint32_t Engine::reg(int index) {
    uint32_t v = 0;
    if (index >= 0 && index < REG_TOTAL)
        uc_reg_read(uc_, REGS[index], &v);
    return v;
}

void Engine::setReg(int index, uint32_t value) {
    if (index >= 0 && index < REG_TOTAL)
        uc_reg_write(uc_, REGS[index], &value);
}

void Engine::readPollRegs(uint32_t which, uint32_t *regs) {
    size_t count = 0;
    for (uint32_t left = which & ((1u << POLL_REG_TOTAL) - 1); left != 0; left &= left - 1) {
        const auto i = static_cast<size_t>(__builtin_ctz(left));
        pollIds_[count] = POLL_REGS[i];
        pollPointers_[count] = &regs[i];
        ++count;
    }
    if (count != 0)
        uc_reg_read_batch(uc_, pollIds_.data(), pollPointers_.data(), static_cast<int>(count));
}

bool Engine::mapped(uint32_t addr, uint32_t len) {
    // In 32 bits, 0xFFFFFFF0 + 0x20 would wrap to 0x10 and could pass for a low end. The range has
    // to lie wholly within RAM or wholly within on-chip memory.
    uint64_t end = static_cast<uint64_t>(addr) + len;
    return (addr >= RAM_BASE && end <= static_cast<uint64_t>(RAM_BASE) + RAM_SIZE) ||
           (addr >= ONCHIP_BASE && end <= static_cast<uint64_t>(ONCHIP_BASE) + ONCHIP_SIZE);
}

bool Engine::read(uint32_t addr, void *dst, uint32_t len) {
    if (!mapped(addr, len))
        return false;
    return len == 0 || uc_mem_read(uc_, addr, dst, len) == UC_ERR_OK;
}

bool Engine::write(uint32_t addr, const void *src, uint32_t len) {
    if (!mapped(addr, len))
        return false;
    if (len == 0)
        return true;
    noteWritten(addr, len);
    if (uc_mem_write(uc_, addr, src, len) != UC_ERR_OK)
        return false;
    if (running_ && inOnChip(addr))
        noteRewritten(addr, addr + len); // from a hook: as a store of the instruction
    else if (translated_ && inOnChip(addr))
        dropTranslations(addr, len);
    return true;
}

std::string Engine::run(uint32_t pc, bool &undefinedInstruction) {
    translated_ = true;
    stopped_ = false;
    for (;;) {
        if (rewritten_)
            dropRewritten();
        boundTranslations();
        restart_ = false;
        running_ = true;
        const uc_err err = uc_emu_start(uc_, pc, NO_STOP, 0, 0);
        running_ = false;
        if (err == UC_ERR_OK && restart_ && !stopped_) {
            pc = restartPc_;
            continue;
        }
        restart_ = false;
        undefinedInstruction = err == UC_ERR_INSN_INVALID;
        return err == UC_ERR_OK ? std::string() : std::string(uc_strerror(err));
    }
}

void Engine::stop() {
    stopped_ = true;
    uc_emu_stop(uc_);
}

} // namespace sim
