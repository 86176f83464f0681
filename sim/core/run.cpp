#include "core/run.h"

#include <algorithm>
#include <stdexcept>

#include "core/sysclk.h"
#include "image/memory_map.h"
#include "register_map.h"
#include "text.h"

namespace sim {

namespace {

using chip::hex;

// The semihosting traps: svc 0xAB in Thumb state, svc 0x123456 in ARM state (any condition).
constexpr uint16_t THUMB_SEMIHOST_SVC = 0xDFAB;
constexpr uint32_t ARM_SEMIHOST_SVC = 0x0F123456;
constexpr uint32_t ARM_CONDITION_MASK = 0xF0000000;

// The ARMv5 wait for interrupt, mcr p15, 0, rX, c7, c0, 4 (any condition, any register): the
// engine stops on it as if the run were over.
constexpr uint32_t ARM_WFI = 0x0E070F90;
constexpr uint32_t ARM_WFI_MASK = 0x0FFF0FFF;

// Longest pass of a polling loop whose instructions are kept for the observers of instructions;
// a longer loop is emulated pass by pass.
constexpr size_t MAX_PASS_INSTRUCTIONS = 256;

// The callbacks of SimConfig as an observer.
class Callbacks final : public RunObserver {
  public:
    explicit Callbacks(const SimConfig &c, RunResult &result) : config_(c), result_(result) {}
    void access(const BusRecord &r) override {
        if (config_.onAccess)
            config_.onAccess(r.access, r.function);
    }
    void repeatedAccess(const BusRecord &r, uint64_t count, uint64_t) override {
        if (config_.onAccess)
            for (uint64_t i = 0; i < count; ++i)
                config_.onAccess(r.access, r.function);
    }
    void event(const chip::Event &e, const std::string &function) override {
        if (config_.onEvent)
            config_.onEvent(e, function);
        if (config_.keepEvents) {
            result_.events.push_back(e);
            result_.eventFunctions.push_back(function);
        }
    }

  private:
    const SimConfig &config_;
    RunResult &result_;
};

} // namespace

Run::Run(const ElfImage &image, const SymbolTable &symbols, const SimConfig &config)
    : image_(image), symbols_(symbols), config_(config) {
    config_.chip.apply(model_);
    if (config_.readOverride)
        model_.setReadOverride(config_.readOverride);
    model_.setRecording(false);
    model_.setObserver([this](const chip::Access &a) { busAccess(a); });
    model_.setTimerSource(
        [this]() -> uint64_t { return config_.timerStuck ? 0 : cycles_ / CYCLES_PER_TICK; });

    owned_.push_back(std::make_unique<Callbacks>(config_, result_));
    stream_.add(owned_.back().get());
    for (RunObserver *o : config_.observers)
        stream_.add(o);

    SemihostConfig sh;
    sh.root = config_.semihostRoot;
    sh.quota = config_.semihostQuota;
    sh.cmdline = config_.cmdline;
    sh.heapBase = HEAP_BASE;
    sh.heapLimit = HEAP_LIMIT;
    std::optional<uint32_t> stack = symbols_.value("_stack");
    entrySp_ = config_.sp ? *config_.sp : stack ? *stack : DEFAULT_STACK;
    sh.stackBase = entrySp_;
    sh.stackLimit = RAM_BASE;
    sh.console = [this](ConsoleStream s, const std::string &text) { consoleText(s, text); };
    sh.warn = [this](const std::string &text) {
        if (warnings_.add("semihosting " + semihostWarningKind(text)))
            warn("semihosting at " + hex(pc_) + " (" + symbols_.describe(pc_) + "): " + text);
    };
    sh.cycles = [this]() { return cycles_; };
    sh.clockHz = [this]() { return systemClockMhz(model_) * 1000000u; };
    try {
        semihost_ = std::make_unique<Semihost>(*this, sh);
    } catch (const std::runtime_error &e) {
        throw std::invalid_argument(e.what());
    }

    if (auto f = symbols_.function("udelay"))
        udelay_ = UdelayAccount(f->addr);

    engine_ =
        std::make_unique<Engine>(*this, config_.skipIdlePolls, !stream_.memoryObservers().empty());
    for (const Segment &s : image_.segments)
        if (!s.bytes.empty() &&
            !engine_->write(s.paddr, s.bytes.data(), static_cast<uint32_t>(s.bytes.size())))
            throw std::runtime_error("emulator: load image: segment at " + hex(s.paddr) +
                                     " is not in mapped memory");

    if (stream_.wantsCalls())
        calls_.emplace(
            image_, symbols_,
            [this](const Frame &f, size_t depth) {
                for (RunObserver *o : stream_.observers())
                    o->called(f, depth);
            },
            [this](const Frame &f, uint64_t cycle, size_t depth) {
                for (RunObserver *o : stream_.observers())
                    o->returned(f, cycle, depth);
            });
}

Run::~Run() = default;

const std::vector<Frame> &Run::callStack() const {
    static const std::vector<Frame> none;
    return calls_ ? calls_->stack() : none;
}

uint32_t Run::clockMhz() {
    return systemClockMhz(model_);
}

RunResult Run::boot() {
    mode_ = Mode::Boot;
    start(RESET_PC, false, {});
    return finish();
}

RunResult Run::call(const FunctionEntry &f, const CallSetup &setup) {
    mode_ = Mode::Call;
    stopAddr_ = setup.stopAddr;
    callMemory_ = setup.memory;
    for (const CallMemory &m : callMemory_)
        if (!engine_->write(m.addr, m.bytes.data(), static_cast<uint32_t>(m.bytes.size())))
            throw std::invalid_argument("call memory at " + hex(m.addr) + " (" +
                                        std::to_string(m.bytes.size()) +
                                        " bytes) is not in mapped memory");
    start(f.addr, f.thumb, setup.regs);
    return finish();
}

void Run::start(uint32_t pc, bool thumb, const std::vector<uint32_t> &args) {
    // As after reset: supervisor mode, IRQ and FIQ masked.
    uint32_t cpsr = engine_->reg(REG_CPSR);
    cpsr = (cpsr & ~(CPSR_MODE_MASK | CPSR_T)) | CPSR_MODE_SVC | CPSR_I | CPSR_F;
    engine_->setReg(REG_CPSR, cpsr);
    entryCpsr_ = engine_->reg(REG_CPSR);
    if ((entryCpsr_ & CPSR_MODE_MASK) != CPSR_MODE_SVC ||
        (entryCpsr_ & (CPSR_I | CPSR_F)) != (CPSR_I | CPSR_F))
        throw std::runtime_error("emulator: cannot enter supervisor mode with IRQ and FIQ "
                                 "masked (CPSR " +
                                 hex(entryCpsr_) + ")");
    for (int r = 0; r <= 12; ++r)
        engine_->setReg(r, 0);
    for (size_t i = 0; i < args.size(); ++i)
        engine_->setReg(static_cast<int>(i), args[i]);
    engine_->setReg(REG_SP, entrySp_);
    engine_->setReg(REG_LR, mode_ == Mode::Call ? stopAddr_ : 0);
    setNextCheck();

    for (RunObserver *o : stream_.observers())
        o->started(*this);

    bool undefined = false;
    std::string err = engine_->run(pc | (thumb ? 1u : 0u), undefined);
    if (!ended_) {
        uint32_t at = engine_->reg(REG_PC);
        if (undefined) {
            bool t = this->thumb();
            end(verdicts::undefinedInstruction(symbols_, at, readInstruction(at, t), t));
        } else if (!err.empty() && inRegisterBlock(at)) {
            // The engine refuses to fetch from I/O before the instruction hook sees the address.
            end(verdicts::strayJump(symbols_, at, lastPc_));
        } else if (err.empty() && waitForInterrupt(pc_)) {
            end(verdicts::waitForInterrupt(symbols_, pc_, engine_->reg(REG_CPSR)));
        } else if (!err.empty()) {
            end(verdicts::error(symbols_, "emulator stopped: " + err + " at " + hex(at), at));
        } else {
            end(verdicts::error(symbols_, "emulator stopped without a verdict at " + hex(at), at));
        }
    }
}

bool Run::waitForInterrupt(uint32_t addr) {
    return !thumb() && (readInstruction(addr, false) & ARM_WFI_MASK) == ARM_WFI;
}

RunResult Run::finish() {
    stream_.finish();
    if (calls_)
        calls_->finish(cycles_);
    for (CallMemory &m : callMemory_)
        engine_->read(m.addr, m.bytes.data(), static_cast<uint32_t>(m.bytes.size()));
    result_.callMemory = std::move(callMemory_);
    if (result_.console.size() > RunResult::CONSOLE_TAIL)
        result_.console.erase(0, result_.console.size() - RunResult::CONSOLE_TAIL);
    result_.modelErrorKinds = refusals_.kinds();
    result_.modelErrorCount = refusals_.total();
    result_.warningKinds = warnings_.kinds();
    result_.warningCount = warnings_.total();
    if (config_.warn)
        for (const std::string &line : moreLines(warnings_.kinds()))
            config_.warn(line);
    result_.verdict = verdict_;
    result_.cycles = cycles_;
    result_.clockMhz = systemClockMhz(model_);
    result_.clockSource = describeSystemClock(model_);
    result_.chipId = model_.value(chip::CHIP_ID_ADDR);
    result_.busAccesses = model_.accessCount();
    result_.udelayCalls = udelay_.calls();
    result_.udelayCycles = udelay_.cycles();
    result_.udelayRequiredTicks = udelay_.requiredTicks();
    for (int i = 0; i < REG_COUNT; ++i)
        result_.regs[static_cast<size_t>(i)] = engine_->reg(i);
    result_.r0 = result_.regs[0];
    result_.sp = result_.regs[REG_SP];
    result_.pc = result_.regs[REG_PC];
    result_.cpsr = result_.regs[REG_CPSR];
    result_.entryCpsr = entryCpsr_;
    for (RunObserver *o : stream_.observers())
        o->ended(*this, verdict_);
    return std::move(result_);
}

void Run::warn(const std::string &text) {
    result_.warnings.push_back(text);
    if (config_.warn)
        config_.warn(text);
}

// The console text goes out as it comes; the result keeps its end, trimmed now and then so that
// the trimming costs little per byte.
void Run::consoleText(ConsoleStream s, const std::string &text) {
    result_.consoleBytes += text.size();
    std::string &tail = result_.console;
    if (text.size() >= RunResult::CONSOLE_TAIL) {
        tail.assign(text, text.size() - RunResult::CONSOLE_TAIL, std::string::npos);
    } else {
        tail += text;
        if (tail.size() >= 2 * RunResult::CONSOLE_TAIL)
            tail.erase(0, tail.size() - RunResult::CONSOLE_TAIL);
    }
    if (config_.console)
        config_.console(s, text);
}

void Run::setNextCheck() {
    nextCheck_ = std::min<uint64_t>(config_.maxCycles,
                                    (cycles_ / PROGRESS_INTERVAL + 1) * PROGRESS_INTERVAL);
}

bool Run::checkpoint(uint32_t addr) {
    if (cycles_ >= config_.maxCycles) {
        end(verdicts::budget(symbols_, config_.maxCycles, addr));
        return true;
    }
    if (config_.interrupt && *config_.interrupt) {
        end(verdicts::interrupted(symbols_, addr, cycles_));
        return true;
    }
    if (config_.progress)
        config_.progress(Progress{cycles_, config_.maxCycles, model_.accessCount()});
    setNextCheck();
    return false;
}

void Run::end(Verdict v) {
    if (!ended_) {
        ended_ = true;
        verdict_ = std::move(v);
    }
    engine_->stop();
}

void Run::endRun(Verdict::Kind kind, const std::string &text) {
    Verdict v = verdicts::error(symbols_, text, pc_);
    v.kind = kind;
    pendingEnd_ = v;
}

uint32_t Run::readInstruction(uint32_t addr, bool thumb) {
    uint8_t b[4] = {0, 0, 0, 0};
    if (!engine_->read(addr, b, thumb ? 2 : 4))
        return 0;
    return thumb ? chip::loadBe16(b) : chip::loadBe32(b);
}

// ---- processor events

void Run::instruction(uint32_t addr, uint32_t size) {
    if (ended_) {
        engine_->stop();
        return;
    }
    if (pendingEnd_) {
        end(*pendingEnd_);
        return;
    }
    pc_ = addr;
    if (udelay_.returnsAt(addr))
        udelay_.leave(cycles_, engine_->reg(REG_SP));
    if (!inOnChip(addr)) {
        if (mode_ == Mode::Boot && addr == HANDOFF_PC)
            end(verdicts::handOff(symbols_, lastPc_, engine_->reg(REG_CPSR), engine_->reg(REG_SP),
                                  entryCpsr_));
        else if (mode_ == Mode::Call && addr == stopAddr_)
            end(verdicts::returned(symbols_, lastPc_, engine_->reg(REG_CPSR), engine_->reg(REG_SP),
                                   entrySp_));
        else if (cycles_ == 0)
            end(verdicts::entryOutside(symbols_, addr));
        else
            end(verdicts::strayJump(symbols_, addr, lastPc_));
        return;
    }
    if (cycles_ >= nextCheck_ && checkpoint(addr))
        return;
    if (udelay_.entersAt(addr))
        udelay_.enter(cycles_, engine_->reg(REG_SP), engine_->reg(REG_LR),
                      requiredTicks(engine_->reg(0), systemClockMhz(model_)));
    if (calls_ || stream_.wantsInstructions()) {
        if (calls_)
            calls_->instruction(cycles_, addr, size, [this](int r) { return engine_->reg(r); });
        if (stream_.wantsInstructions()) {
            const bool t = stream_.wantsInstructionState() && thumb();
            for (RunObserver *o : stream_.instructionObservers())
                o->instruction(cycles_, addr, t);
        }
        if (ended_ || pendingEnd_) {
            if (pendingEnd_ && !ended_)
                end(*pendingEnd_);
            return;
        }
        if (stream_.wantsInstructions()) {
            if (passPcs_.size() < MAX_PASS_INSTRUCTIONS)
                passPcs_.push_back(addr);
            else
                passTooLong_ = true;
        }
    }
    ++cycles_;
    lastPc_ = addr;
}

void Run::interrupt(uint32_t number) {
    const uint32_t pc = engine_->reg(REG_PC);
    const bool t = thumb();
    switch (static_cast<Exception>(number)) {
    case Exception::SoftwareInterrupt: {
        // The PC is past the trap.
        uint32_t at = pc - (t ? 2 : 4);
        uint32_t insn = readInstruction(at, t);
        if (t ? insn == THUMB_SEMIHOST_SVC : (insn & ~ARM_CONDITION_MASK) == ARM_SEMIHOST_SVC) {
            semihostTrap();
            return;
        }
        end(verdicts::softwareInterrupt(symbols_, at, t ? insn & 0xFF : insn & 0xFFFFFF));
        return;
    }
    case Exception::Undefined:
        end(verdicts::undefinedInstruction(symbols_, pc, readInstruction(pc, t), t));
        return;
    case Exception::DataAbort:
        // The PC the engine reports is not the faulting instruction's.
        end(verdicts::exception(symbols_, Exception::DataAbort, pc_));
        return;
    default:
        end(verdicts::exception(symbols_, static_cast<Exception>(number), pc));
        return;
    }
}

void Run::semihostTrap() {
    ++traps_;
    const uint32_t op = engine_->reg(0), param = engine_->reg(1);
    std::optional<uint32_t> r = semihost_->call(op, param);
    if (r)
        engine_->setReg(0, *r);
    // The call takes its time after the trap's own cycle, so that the budget bounds the work.
    const uint64_t cost = semihost_->cost();
    SemihostRecord rec{cycles_ - 1, pc_, op, param, r, cost};
    cycles_ += cost;
    for (RunObserver *o : stream_.observers())
        o->semihost(rec);
    if (const std::optional<ExitRequest> &exit = semihost_->exitRequest())
        end(verdicts::guestExit(symbols_, pc_, exit->describe(), exit->success()));
}

void Run::unmapped(bool fetch, bool write, uint32_t addr, int size) {
    if (fetch)
        end(verdicts::fetchUnmapped(symbols_, addr, lastPc_));
    else
        end(verdicts::dataUnmapped(symbols_, addr, size, write, pc_));
}

// ---- the register bus

// The bus takes whole 16- and 32-bit accesses at addresses aligned to their width; anything else
// (a byte access, an unaligned halfword or word) is refused with a data abort.
void Run::windowAccess(bool write, uint32_t addr, int size) {
    if (ended_)
        return;
    if ((size == 2 || size == 4) && addr % static_cast<uint32_t>(size) == 0)
        return;
    end(verdicts::busAbort(symbols_, addr, size, write, pc_));
}

uint32_t Run::busRead(uint32_t addr, unsigned size) {
    if (ended_)
        return 0;
    uint32_t v = model_.read(static_cast<uint8_t>(size * 8), addr);
    if (addr == chip::TIMER_ADDR && config_.skipIdlePolls)
        timerPolled(v);
    passPcs_.clear();
    passTooLong_ = false;
    return v;
}

void Run::busWrite(uint32_t addr, unsigned size, uint32_t value) {
    if (ended_)
        return;
    model_.write(static_cast<uint8_t>(size * 8), addr, value);
}

// A timer read. When the pass that ends with it repeats the last one (see idle_poll.h), the
// passes up to the timer's next tick are counted here, their reads recorded on the chip model
// and on the stream as the emulated ones would be, and emulation goes on from the last of them.
// The passes that reach the cycle budget are left to the emulator, so that a run ends where it
// would have ended.
void Run::timerPolled(uint32_t value) {
    PollSnapshot now;
    now.pc = pc_;
    now.value = value;
    now.cycles = cycles_;
    now.accesses = model_.accessCount();
    now.stores = stores_;
    now.traps = traps_;
    now.looping = poll_.valid && poll_.pc == pc_;
    if (now.looping)
        engine_->readPollRegs(now.regs.data());

    if (repeatsLastPass(poll_, now) && !passTooLong_ && stream_.allowsIdleSkip()) {
        const uint64_t pass = now.cycles - poll_.cycles;
        const uint64_t change =
            nextTimerChange(cycles_, CYCLES_PER_TICK, config_.timerStuck, config_.maxCycles);
        uint64_t passes = countablePasses(cycles_, pass, change, config_.maxCycles);
        if (passes > stream_.idleStretchLimit() / pass)
            passes = stream_.idleStretchLimit() / pass;
        if (passes > 0) {
            const uint64_t first = cycles_;
            cycles_ += passes * pass;
            model_.repeatRead(32, chip::TIMER_ADDR, value, passes);
            const chip::Access a{chip::Dir::Read, 32, chip::TIMER_ADDR, value};
            BusRecord rec{first - 1 + pass, pc_, a, symbols_.functionAt(pc_)};
            stream_.repeatedAccess(rec, passes, pass);
            if (stream_.wantsInstructions())
                for (RunObserver *o : stream_.instructionObservers())
                    o->idlePasses(first, passes, passPcs_);
            result_.skippedPasses += passes;
        }
        now.cycles = cycles_;
        now.accesses = model_.accessCount();
    }
    now.valid = true;
    poll_ = now;
}

void Run::busAccess(const chip::Access &a) {
    const std::string &fn = symbols_.functionAt(pc_);
    if (!model_.errors().empty()) {
        for (const std::string &e : model_.errors()) {
            const std::string kind = refusalKind(e);
            if (refusals_.add(kind))
                result_.modelErrors.push_back(ModelError{e, pc_, fn});
            if (warnings_.add("chip model: " + kind))
                warn("chip model: " + e + " at " + hex(pc_) + " (" + symbols_.describe(pc_) + ")");
        }
        model_.clearErrors();
    }
    stream_.access(BusRecord{cycles_ - 1, pc_, a, fn});
}

} // namespace sim
