// The emulated ARM926EJ-S: owns the Unicorn engine (opened big-endian with the ARM926 model),
// maps on-chip memory, RAM and the chip's register blocks, and turns the engine's hooks into
// calls of one EngineClient. Values on the register bus are in the guest's order here.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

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

class Engine {
  public:
    // Throws std::runtime_error when the engine cannot be set up.
    Engine(EngineClient &client, bool storeHooks, bool memoryHooks = false);
    ~Engine();
    Engine(const Engine &) = delete;
    Engine &operator=(const Engine &) = delete;

    // r0..r15 (0..15) and the CPSR (16).
    uint32_t reg(int index);
    void setReg(int index, uint32_t value);
    // r0..r12, sp, lr and the CPSR, in that order.
    void readPollRegs(uint32_t *regs);

    // On-chip memory and RAM only, never the register blocks.
    bool read(uint32_t addr, void *dst, uint32_t len);
    bool write(uint32_t addr, const void *src, uint32_t len);
    static bool mapped(uint32_t addr, uint32_t len);

    // Runs from pc (bit 0: Thumb state) until stop(); "" or the engine's error.
    // undefinedInstruction tells an undefined instruction apart from other errors.
    std::string run(uint32_t pc, bool &undefinedInstruction);
    void stop();

    EngineClient &client() { return client_; }

    // A register block as the engine's I/O callbacks see it.
    struct Window {
        Engine *engine;
        uint32_t base;
    };

  private:
    EngineClient &client_;
    uc_struct *uc_ = nullptr;
    std::vector<Window> windows_;
};

} // namespace sim
