// The emulated ARM926EJ-S: owns the Unicorn engine (opened big-endian with the ARM926 model),
// maps on-chip memory, RAM and the chip's register blocks, and turns the engine's hooks into
// calls of one EngineClient. Values on the register bus are in the guest's order here.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "image/memory_map.h"

struct uc_struct;

namespace sim {

class EngineClient {
  public:
    virtual ~EngineClient() = default;
    // Before each instruction.
    virtual void instruction(uint32_t addr, uint32_t size) = 0;
    // An exception the engine reports (see Exception in verdict.h).
    virtual void interrupt(uint32_t number) = 0;
    // An access to unmapped memory; the engine then stops.
    virtual void unmapped(bool fetch, bool write, uint32_t addr, int size) = 0;
    // Before each access to a register block, with the access as the instruction made it.
    virtual void windowAccess(bool write, uint32_t addr, int size) = 0;
    // The register bus: size 2 or 4 bytes, value in the guest's order.
    virtual uint32_t busRead(uint32_t addr, unsigned size) = 0;
    virtual void busWrite(uint32_t addr, unsigned size, uint32_t value) = 0;
    // A store to on-chip memory or RAM (with storeHooks).
    virtual void stored() = 0;
    // A load or store to on-chip memory or RAM (with memoryHooks).
    virtual void memoryAccess(bool write, uint32_t addr, int size) = 0;
};

// The processor's whole state as the engine keeps it (the registers of every mode, the
// coprocessor registers), saved to be restored later: into the engine that saved it or into any
// other engine of the same build. It does not change once saved.
class CpuContext {
  public:
    bool empty() const { return !data_; }
    // XXH3 of the saved bytes.
    uint64_t hash() const { return hash_; }
    size_t size() const { return size_; }
    bool operator==(const CpuContext &o) const;
    bool operator!=(const CpuContext &o) const { return !(*this == o); }

  private:
    friend class Engine;
    std::shared_ptr<const void> data_;
    size_t size_ = 0;
    uint64_t hash_ = 0;
};

// Guest memory in pages, for tracking what a run wrote: RAM's pages first, then on-chip
// memory's.
constexpr uint32_t PAGE_SIZE = 1024;
constexpr uint32_t RAM_PAGES = RAM_SIZE / PAGE_SIZE;
constexpr uint32_t PAGE_COUNT = RAM_PAGES + ONCHIP_SIZE / PAGE_SIZE;
inline uint32_t pageAddress(uint32_t page) {
    return page < RAM_PAGES ? RAM_BASE + page * PAGE_SIZE
                            : ONCHIP_BASE + (page - RAM_PAGES) * PAGE_SIZE;
}

class Engine {
  public:
    // Throws std::runtime_error when the engine cannot be set up. storeHooks: every store to
    // on-chip memory or RAM is told to the client and its page noted (see writtenPages).
    Engine(EngineClient &client, bool storeHooks, bool memoryHooks = false);
    ~Engine();
    Engine(const Engine &) = delete;
    Engine &operator=(const Engine &) = delete;

    // The processor's state. Not while the engine runs but from inside a hook.
    CpuContext saveContext();
    // Whether the processor's state now is the one saved (compared byte by byte).
    bool contextEquals(const CpuContext &c);
    // Not from inside a hook.
    void restoreContext(const CpuContext &c);

    // The pages written since the last clearWritten(), by the guest (with storeHooks) or through
    // write(), each once, in the order first written.
    const std::vector<uint32_t> &writtenPages() const { return writtenList_; }
    bool tracksWrites() const { return storeHooks_; }
    void clearWritten();
    // A whole page, PAGE_SIZE bytes; writing one is not noted as written.
    void readPage(uint32_t page, uint8_t *dst);
    void writePage(uint32_t page, const uint8_t *src);
    // Notes [addr, addr + len) of mapped memory as written.
    void noteWritten(uint32_t addr, uint32_t len) {
        const uint64_t end = uint64_t{addr} + len;
        for (uint64_t a = addr & ~uint64_t{PAGE_SIZE - 1}; a < end; a += PAGE_SIZE)
            notePage(pageOf(static_cast<uint32_t>(a)));
    }

    // r0..r15 (0..15), the CPSR (16) and the current mode's SPSR (17).
    uint32_t reg(int index);
    void setReg(int index, uint32_t value);
    // The CP15 control register (c1).
    uint32_t controlRegister();
    // r0..r12, sp, lr and the CPSR, in that order: those of the set `which` (bit i for the
    // i-th), the others left as they are.
    static constexpr size_t POLL_REG_TOTAL = 16;
    void readPollRegs(uint32_t which, uint32_t *regs);

    // On-chip memory and RAM only, never the register blocks.
    bool read(uint32_t addr, void *dst, uint32_t len);
    bool write(uint32_t addr, const void *src, uint32_t len);
    static bool mapped(uint32_t addr, uint32_t len);

    // Runs from pc (bit 0: Thumb state) until stop(); "" or the engine's error.
    // undefinedInstruction tells an undefined instruction apart from other errors.
    //
    // Code runs as memory holds it when it runs: after a store into an on-chip page that
    // instructions were translated from, the engine drops the translations of the bytes written
    // and goes on from the next instruction with code read afresh, as after write(). The client
    // sees nothing of it: the instructions, cycles and hooks are those of a run that read each
    // instruction just before running it.
    std::string run(uint32_t pc, bool &undefinedInstruction);
    void stop();

    // Drops of translated code after which the engine is opened afresh (see boundTranslations):
    // it keeps the code of every dropped translation until closed, a few KiB each.
    static constexpr uint64_t REWRITE_BOUND = 1024;

    EngineClient &client() { return client_; }

    // From the hooks: before each instruction (true: the client is not to see it, the engine
    // goes on from it afresh), and after each store into on-chip memory.
    bool beforeInstruction(uint32_t addr, uint32_t size);
    void storedOnChip(uint32_t addr, uint32_t size);

    // A register block as the engine's I/O callbacks see it.
    struct Window {
        Engine *engine;
        uint32_t base;
    };

  private:
    void dropTranslations(uint32_t addr, uint32_t len);
    // [addr, end) of on-chip memory was written while the engine ran: run() drops its
    // translations and goes on afresh before the next instruction.
    void noteRewritten(uint32_t addr, uint32_t end);
    // Drops the translations of the code stores wrote into (see run()).
    void dropRewritten();
    // A new engine, set up as the constructor sets one up.
    uc_struct *open();
    // Opens the engine afresh once REWRITE_BOUND drops were made since.
    void boundTranslations();
    static uint32_t onChipPage(uint32_t addr) { return (addr - ONCHIP_BASE) / PAGE_SIZE; }
    static uint32_t pageOf(uint32_t addr) {
        return inRam(addr) ? (addr - RAM_BASE) / PAGE_SIZE
                           : RAM_PAGES + (addr - ONCHIP_BASE) / PAGE_SIZE;
    }
    void notePage(uint32_t page) {
        if (!written_[page]) {
            written_[page] = 1;
            writtenList_.push_back(page);
        }
    }

    EngineClient &client_;
    uc_struct *uc_ = nullptr;
    std::vector<Window> windows_;
    bool storeHooks_;
    bool memoryHooks_;
    std::vector<uint8_t> written_; // per page
    std::vector<uint32_t> writtenList_;
    std::shared_ptr<void> scratch_; // a context to compare with
    // What readPollRegs asks the engine for.
    std::array<int, POLL_REG_TOTAL> pollIds_{};
    std::array<void *, POLL_REG_TOTAL> pollPointers_{};
    bool translated_ = false; // it has run, so there may be translated code to drop

    // On-chip pages instructions were translated from (since the engine was last opened).
    std::vector<uint8_t> codePages_;
    // A store wrote into such a page since the last instruction: the bytes it wrote to.
    bool rewritten_ = false;
    uint32_t rewriteStart_ = 0;
    uint32_t rewriteEnd_ = 0;
    // The engine stopped itself to go on afresh from restartPc_ (bit 0: Thumb state).
    bool restart_ = false;
    uint32_t restartPc_ = 0;
    bool stopped_ = false; // stop() since the run began
    bool running_ = false; // inside the engine's run, so in a hook
    uint64_t droppedSinceOpen_ = 0;
};

} // namespace sim
