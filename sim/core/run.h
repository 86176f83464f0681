// One emulated run: a fresh processor, memory and chip model, from its start to its verdict. It
// counts the cycles, serves the register bus and the semihosting traps, counts idle polling
// passes, follows calls when asked, judges the ending and puts every event on the stream.
#pragma once

#include <memory>
#include <optional>
#include <vector>

#include "core/call_tracker.h"
#include "core/engine.h"
#include "core/event_stream.h"
#include "core/idle_poll.h"
#include "core/simulator.h"
#include "core/udelay_account.h"
#include "image/memory_map.h"
#include "semihost/dispatch.h"

namespace sim {

// What a call starts with: r0..r3, the memory its buf: and str: arguments take, and the address
// it returns to.
struct CallSetup {
    std::vector<uint32_t> regs;
    std::vector<CallMemory> memory;
    uint32_t stopAddr = CALL_STOP_BASE;
};

class Run final : public EngineClient, public RunContext, public GuestMemory {
  public:
    enum class Mode { Boot, Call };

    Run(const ElfImage &image, const SymbolTable &symbols, const SimConfig &config);
    ~Run() override;
    Run(const Run &) = delete;
    Run &operator=(const Run &) = delete;

    RunResult boot();
    RunResult call(const FunctionEntry &f, const CallSetup &setup);

    // RunContext
    uint64_t cycles() const override { return cycles_; }
    uint32_t reg(int index) override { return engine_->reg(index); }
    void setReg(int index, uint32_t value) override { engine_->setReg(index, value); }
    bool readMemory(uint32_t addr, void *dst, uint32_t len) override {
        return engine_->read(addr, dst, len);
    }
    bool writeMemory(uint32_t addr, const void *src, uint32_t len) override {
        return engine_->write(addr, src, len);
    }
    chip::ChipModel &chip() override { return model_; }
    const SymbolTable &symbols() const override { return symbols_; }
    const std::vector<Frame> &callStack() const override;
    uint32_t clockMhz() override;
    void endRun(Verdict::Kind kind, const std::string &text) override;

  private:
    // EngineClient
    void instruction(uint32_t addr, uint32_t size) override;
    void interrupt(uint32_t number) override;
    void unmapped(bool fetch, bool write, uint32_t addr, int size) override;
    void windowAccess(bool write, uint32_t addr, int size) override;
    uint32_t busRead(uint32_t addr, unsigned size) override;
    void busWrite(uint32_t addr, unsigned size, uint32_t value) override;
    void stored() override { ++stores_; }
    void memoryAccess(bool write, uint32_t addr, int size) override {
        for (RunObserver *o : stream_.memoryObservers())
            o->memory(addr, size, write);
    }

    // GuestMemory, for the semihosting host.
    bool read(uint32_t addr, void *dst, uint32_t len) override {
        return engine_->read(addr, dst, len);
    }
    bool write(uint32_t addr, const void *src, uint32_t len) override {
        return engine_->write(addr, src, len);
    }

    void start(uint32_t pc, bool thumb, const std::vector<uint32_t> &args);
    RunResult finish();
    void end(Verdict v);
    // A warning that warnings_ keeps.
    void warn(const std::string &text);
    // At a multiple of PROGRESS_INTERVAL cycles and at the budget: ends the run for the budget or
    // an interrupt (true), else reports the progress.
    bool checkpoint(uint32_t addr);
    void setNextCheck();
    void consoleText(ConsoleStream s, const std::string &text);
    bool waitForInterrupt(uint32_t addr);
    uint32_t readInstruction(uint32_t addr, bool thumb);
    bool thumb() { return (engine_->reg(REG_CPSR) & CPSR_T) != 0; }
    void semihostTrap();
    void timerPolled(uint32_t value);
    void busAccess(const chip::Access &a);

    const ElfImage &image_;
    const SymbolTable &symbols_;
    const SimConfig &config_;
    chip::ChipModel model_;
    std::unique_ptr<Semihost> semihost_;
    std::unique_ptr<Engine> engine_;
    EventStream stream_;
    std::vector<std::unique_ptr<RunObserver>> owned_;
    std::optional<CallTracker> calls_;
    UdelayAccount udelay_;

    Mode mode_ = Mode::Boot;
    uint32_t stopAddr_ = 0; // where a call returns to
    std::vector<CallMemory> callMemory_;
    uint64_t cycles_ = 0;
    uint64_t nextCheck_ = 0; // the cycle of the next checkpoint
    uint32_t pc_ = 0;        // the instruction being executed
    uint32_t lastPc_ = 0;    // the last instruction executed
    uint32_t entryCpsr_ = 0;
    uint32_t entrySp_ = 0;

    PollSnapshot poll_;
    uint64_t stores_ = 0;
    uint64_t traps_ = 0;
    // The instructions since the last timer read, for observers of instructions.
    std::vector<uint32_t> passPcs_;
    bool passTooLong_ = false;

    NoticeLog warnings_;
    NoticeLog refusals_;
    bool ended_ = false;
    std::optional<Verdict> pendingEnd_;
    Verdict verdict_;
    RunResult result_;
};

} // namespace sim
