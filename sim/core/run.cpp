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

// The B bit of the CP15 control register: set, the core runs big-endian (code and data), as
// the engine emulates it; the engine would decode the instructions after clearing it
// byte-swapped, and bootsim models no other byte order.
constexpr uint32_t CP15_BIG_ENDIAN = 1u << 7;

// The engine translates code in pages of this size and decodes a Thumb bl/blx pair (a prefix
// 0xF000-0xF7FF, then a suffix 0xF800-0xFFFF for bl, 0xE800-0xEFFF for blx) as one instruction
// when both halves lie in one page, but as two when the prefix is a page's last halfword.
constexpr uint32_t TRANSLATION_PAGE = 1024;

bool isBlPrefix(uint16_t h) {
    return (h & 0xF800) == 0xF000;
}
bool isBlSuffix(uint16_t h) {
    return (h & 0xF800) == 0xF800 || (h & 0xF800) == 0xE800;
}

// Longest pass of a polling loop whose instructions are kept for the observers of instructions;
// a longer loop is emulated pass by pass.
constexpr size_t MAX_PASS_INSTRUCTIONS = 256;

// The callbacks of SimConfig as an observer.
class Callbacks final : public RunObserver {
  public:
    explicit Callbacks(const SimConfig &c, RunResult &result) : config_(c), result_(result) {}
    bool wantsAccesses() const override { return static_cast<bool>(config_.onAccess); }
    bool wantsEvents() const override {
        return static_cast<bool>(config_.onEvent) || config_.keepEvents;
    }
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

// The record of counted passes: the timer read of the first, at its end.
BusRecord countedRead(uint64_t first, uint64_t pass, uint32_t pc, uint32_t value,
                      const std::string &function) {
    return BusRecord{first - 1 + pass, pc,
                     chip::Access{chip::Dir::Read, 32, chip::TIMER_ADDR, value}, function};
}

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
    book_.entrySp = entryStackPointer(config_, symbols_);
    sh.stackBase = book_.entrySp;
    sh.stackLimit = RAM_BASE;
    sh.console = [this](ConsoleStream s, const std::string &text) { consoleText(s, text); };
    sh.warn = [this](const std::string &text) {
        if (book_.warnings.add("semihosting " + semihostWarningKind(text)))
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

    engine_ = std::make_unique<Engine>(*this, config_.skipIdlePolls || config_.checkpoints,
                                       stream_.wantsMemory());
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
    if (config_.checkpoints)
        reset_ = save();
}

Run::~Run() = default;

const std::vector<Frame> &Run::callStack() const {
    static const std::vector<Frame> none;
    if (stackAtEnd_)
        return *stackAtEnd_;
    return calls_ ? calls_->stack() : none;
}

uint32_t Run::clockMhz() {
    return systemClockMhz(model_);
}

RunResult Run::boot() {
    startBoot();
    runUntil(NEVER);
    return finish();
}

RunResult Run::call(const FunctionEntry &f, const CallSetup &setup) {
    startCall(f, setup);
    runUntil(NEVER);
    return finish();
}

void Run::rewind() {
    if (!started_)
        return;
    if (!reset_)
        throw std::logic_error("a run starts again only with SimConfig::checkpoints");
    restore(reset_);
    reached_ = 0;
}

void Run::startBoot() {
    rewind();
    book_.call = false;
    begin(RESET_PC, false, {});
}

void Run::startCall(const FunctionEntry &f, const CallSetup &setup) {
    rewind();
    book_.call = true;
    book_.stopAddr = setup.stopAddr;
    book_.callMemory = setup.memory;
    for (const CallMemory &m : book_.callMemory)
        if (!engine_->write(m.addr, m.bytes.data(), static_cast<uint32_t>(m.bytes.size())))
            throw std::invalid_argument("call memory at " + hex(m.addr) + " (" +
                                        std::to_string(m.bytes.size()) +
                                        " bytes) is not in mapped memory");
    // Further arguments lie where the caller's stack holds them: from sp on, in the core's byte
    // order.
    std::vector<uint8_t> words(setup.stack.size() * 4);
    for (size_t i = 0; i < setup.stack.size(); ++i)
        chip::storeBe32(words.data() + 4 * i, setup.stack[i]);
    if (!words.empty() &&
        !engine_->write(book_.entrySp, words.data(), static_cast<uint32_t>(words.size())))
        throw std::invalid_argument("the call's stack arguments at " + hex(book_.entrySp) +
                                    " are not in mapped memory");
    begin(f.addr, f.thumb, setup.regs);
}

void Run::begin(uint32_t pc, bool thumb, const std::vector<uint32_t> &args) {
    started_ = true;
    pairSuffix_ = NO_PAIR;
    loop_.pc = NO_PAIR;
    ended_ = false;
    paused_ = true;
    pendingEnd_.reset();
    stackAtEnd_.reset();
    idle_.held = HeldStretch();
    stream_.setHeld(false);
    verdict_ = Verdict();
    // As after reset: supervisor mode, IRQ and FIQ masked.
    uint32_t cpsr = engine_->reg(REG_CPSR);
    cpsr = (cpsr & ~(CPSR_MODE_MASK | CPSR_T)) | CPSR_MODE_SVC | CPSR_I | CPSR_F;
    engine_->setReg(REG_CPSR, cpsr);
    book_.entryCpsr = engine_->reg(REG_CPSR);
    if ((book_.entryCpsr & CPSR_MODE_MASK) != CPSR_MODE_SVC ||
        (book_.entryCpsr & (CPSR_I | CPSR_F)) != (CPSR_I | CPSR_F))
        throw std::runtime_error("emulator: cannot enter supervisor mode with IRQ and FIQ "
                                 "masked (CPSR " +
                                 hex(book_.entryCpsr) + ")");
    for (int r = 0; r <= 12; ++r)
        engine_->setReg(r, 0);
    for (size_t i = 0; i < args.size(); ++i)
        engine_->setReg(static_cast<int>(i), args[i]);
    engine_->setReg(REG_SP, book_.entrySp);
    engine_->setReg(REG_LR, book_.call ? book_.stopAddr : 0);
    book_.entryControl = engine_->controlRegister();
    resumePc_ = pc | (thumb ? 1u : 0u);
    setNextCheck();
    setNextBoundary();

    for (RunObserver *o : stream_.observers())
        o->started(*this);
}

bool Run::runUntil(uint64_t cycle) {
    if (ended_)
        return false;
    if (!started_)
        throw std::logic_error("run: runUntil before the run was started");
    if (cycles_ >= cycle)
        return true;
    pauseAt_ = cycle;
    paused_ = false;
    setNextBoundary();
    emulate();
    return !ended_;
}

void Run::emulate() {
    running_ = true;
    bool undefined = false;
    std::string err = engine_->run(resumePc_, undefined);
    running_ = false;
    if (paused_ && !ended_)
        return;
    if (!ended_) {
        uint32_t at = engine_->reg(REG_PC);
        if (undefined) {
            bool t = this->thumb();
            end(verdicts::undefinedInstruction(symbols_, at, readInstruction(at, t), t));
        } else if (!err.empty() && inRegisterBlock(at)) {
            // The engine refuses to fetch from I/O before the instruction hook sees the address.
            end(verdicts::strayJump(symbols_, at, book_.lastPc));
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

uint64_t Run::timerTicks() const {
    return config_.timerStuck ? 0 : cycles_ / CYCLES_PER_TICK;
}

RunResult Run::finish() {
    if (!ended_)
        throw std::logic_error("run: finish before the run ended");
    if (idle_.held.open)
        releaseHeld();
    stream_.finish();
    if (calls_) {
        stackAtEnd_ = calls_->stack();
        calls_->finish(cycles_);
    }
    // The call's memory arguments as the call left them.
    result_.callMemory = book_.callMemory;
    for (CallMemory &m : result_.callMemory)
        engine_->read(m.addr, m.bytes.data(), static_cast<uint32_t>(m.bytes.size()));
    result_.warnings = book_.keptWarnings;
    result_.modelErrors = book_.keptRefusals;
    result_.skippedPasses = book_.skippedPasses;
    if (result_.console.size() > RunResult::CONSOLE_TAIL)
        result_.console.erase(0, result_.console.size() - RunResult::CONSOLE_TAIL);
    result_.modelErrorKinds = book_.refusals.kinds();
    result_.modelErrorCount = book_.refusals.total();
    result_.warningKinds = book_.warnings.kinds();
    result_.warningCount = book_.warnings.total();
    if (config_.warn)
        for (const std::string &line : moreLines(book_.warnings.kinds()))
            config_.warn(line);
    result_.verdict = verdict_;
    result_.cycles = cycles_;
    result_.clockMhz = systemClockMhz(model_);
    result_.clockSource = describeSystemClock(model_);
    result_.chipId = model_.value(chip::CHIP_ID_ADDR);
    result_.busAccesses = model_.accessCount();
    result_.udelayCalls = udelay_.calls();
    result_.udelayCycles = udelay_.cyclesUpTo(cycles_);
    result_.udelayRequiredTicks = udelay_.requiredTicks();
    for (int i = 0; i < REG_COUNT; ++i)
        result_.regs[static_cast<size_t>(i)] = engine_->reg(i);
    result_.r0 = result_.regs[0];
    result_.sp = result_.regs[REG_SP];
    result_.pc = result_.regs[REG_PC];
    result_.cpsr = result_.regs[REG_CPSR];
    result_.entryCpsr = book_.entryCpsr;
    for (RunObserver *o : stream_.observers())
        o->ended(*this, verdict_);
    return std::move(result_);
}

void Run::warn(const std::string &text) {
    book_.keptWarnings.push_back(text);
    if (config_.warn && !quiet_)
        config_.warn(text);
}

// The console text goes out as it comes; the result keeps its end, trimmed now and then so that
// the trimming costs little per byte.
void Run::consoleText(ConsoleStream s, const std::string &text) {
    if (quiet_)
        return;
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

bool Run::progressCheck(uint32_t addr) {
    if (byteOrderChanged(addr))
        return true;
    if (cycles_ >= config_.maxCycles) {
        end(verdicts::budget(symbols_, config_.maxCycles, addr));
        return true;
    }
    if (config_.interrupt && *config_.interrupt) {
        end(verdicts::interrupted(symbols_, addr, cycles_));
        return true;
    }
    if (config_.progress && !quiet_)
        config_.progress(Progress{cycles_, config_.maxCycles, model_.accessCount()});
    setNextCheck();
    watchForLoop(addr);
    return false;
}

// The visits of an instruction looked at before the look is given up: a loop whose passes all
// differ (a counter) costs this many comparisons per progress check.
constexpr unsigned MAX_LOOP_VISITS = 64;

void Run::watchForLoop(uint32_t addr) {
    loop_.pc = NO_PAIR;
    // Observers of instructions or calls hear of each pass; a stretch held for the outputs, a
    // pause or a quiet stretch (a debugger) are left to the passes as they come.
    if (!config_.countEndlessLoops || !config_.skipIdlePolls || calls_ ||
        stream_.wantsInstructions() || idle_.held.open || quiet_ || diverted_)
        return;
    loop_.pc = addr;
    loop_.cycle = cycles_;
    loop_.stores = idle_.stores;
    loop_.accesses = model_.accessCount();
    loop_.traps = idle_.traps;
    loop_.udelayCalls = udelay_.calls();
    loop_.udelayOpen = udelay_.open();
    loop_.waits = udelay_.waits().size();
    loop_.visits = 0;
    engine_->readPollRegs(ALL_POLL_REGS, loop_.regs.data());
    loop_.cpu = engine_->saveContext();
}

// Back at the instruction the look began at. Nothing outside the processor changed since (no
// store, no bus access, no trap, no udelay call entered or left): where the processor is as it
// was then, every pass from here on is the one just run, and nothing in them depends on the
// cycle, so that the run at the budget is where this one would be after the passes that fit.
bool Run::loopVisited() {
    if (cycles_ == loop_.cycle) // the instruction the look began at, not yet run
        return false;
    if (idle_.stores != loop_.stores || model_.accessCount() != loop_.accesses ||
        idle_.traps != loop_.traps || udelay_.calls() != loop_.udelayCalls ||
        udelay_.open() != loop_.udelayOpen || udelay_.waits().size() != loop_.waits ||
        idle_.held.open || ++loop_.visits > MAX_LOOP_VISITS) {
        loop_.pc = NO_PAIR;
        return false;
    }
    PollRegs regs;
    engine_->readPollRegs(ALL_POLL_REGS, regs.data());
    if (regs != loop_.regs || !engine_->contextEquals(loop_.cpu))
        return false;
    loop_.pc = NO_PAIR;
    const uint64_t pass = cycles_ - loop_.cycle;
    const uint64_t until = std::min(config_.maxCycles, pauseAt_);
    if (pass == 0 || until <= cycles_ + pass)
        return false;
    cycles_ += (until - cycles_) / pass * pass;
    setNextCheck();
    return true;
}

// ---- running in steps

void Run::setNextBoundary() {
    nextBoundary_ = std::min(pauseAt_, watchNext_);
    if (quiet_ && !diverted_)
        nextBoundary_ = std::min(nextBoundary_, reached_);
    if (idle_.held.open)
        nextBoundary_ = std::min(nextBoundary_, idle_.held.end());
}

void Run::divert() {
    if (!config_.checkpoints)
        throw std::logic_error("run: a diversion needs SimConfig::checkpoints");
    reached_ = reached();
    diverted_ = true;
    quiet_ = true;
    stream_.setQuiet(true);
    setNextBoundary();
}

void Run::setWatch(CycleWatch *watch) {
    watch_ = watch;
    watchNext_ = watch ? watch->nextCycle() : NEVER;
    setNextBoundary();
}

void Run::pause() {
    pauseAt_ = NEVER;
    paused_ = true;
    engine_->stop();
}

// Nothing of the instruction at addr has been seen yet: a pause here leaves the run exactly as
// a checkpoint takes it, and going on runs that instruction as if there had been no pause.
bool Run::boundary(uint32_t addr) {
    resumePc_ = addr | (thumb() ? 1u : 0u);
    if (quiet_ && !diverted_ && cycles_ >= reached_) {
        quiet_ = false;
        stream_.setQuiet(false);
    }
    if (idle_.held.open && cycles_ >= idle_.held.end())
        releaseHeld();
    bool go = true;
    if (watch_ && cycles_ >= watchNext_) {
        go = watch_->reached(*this);
        watchNext_ = watch_ ? watch_->nextCycle() : NEVER;
    }
    if (cycles_ >= pauseAt_)
        go = false;
    if (!go)
        pause();
    setNextBoundary();
    return go;
}

void Run::corruptRead(unsigned index, uint32_t keep, uint32_t flip) {
    readFault_ = ReadFault{true, cycles_, index, 0, keep, flip};
}

void Run::end(Verdict v) {
    if (!ended_) {
        ended_ = true;
        // What the core did after the change is not what bootsim ran: the change is the verdict.
        const uint32_t control = engine_->controlRegister();
        if (v.kind != Verdict::Kind::Interrupted && v.kind != Verdict::Kind::Unmodelled &&
            ((control ^ book_.entryControl) & CP15_BIG_ENDIAN) != 0)
            v = verdicts::byteOrderChanged(symbols_, v.pc, control);
        verdict_ = std::move(v);
    }
    engine_->stop();
}

bool Run::byteOrderChanged(uint32_t pc) {
    const uint32_t control = engine_->controlRegister();
    if (((control ^ book_.entryControl) & CP15_BIG_ENDIAN) == 0)
        return false;
    end(verdicts::byteOrderChanged(symbols_, pc, control));
    return true;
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
    if (ended_ || paused_) {
        engine_->stop();
        return;
    }
    if (pendingEnd_) {
        end(*pendingEnd_);
        return;
    }
    // The suffix of a bl/blx pair the engine split runs as the second half of the pair's one
    // instruction: it counts no cycle and is no event, no boundary lies before it, and pc_ and
    // the last PC stay the prefix's.
    if (pairSuffix_ != NO_PAIR) {
        const bool second = addr == pairSuffix_;
        pairSuffix_ = NO_PAIR;
        if (second)
            return;
    }
    if (cycles_ >= nextBoundary_ && !boundary(addr))
        return;
    pc_ = addr;
    if (udelay_.returnsAt(addr)) {
        const uint32_t sp = engine_->reg(REG_SP);
        if (watch_ && udelay_.closes(sp)) {
            resumePc_ = addr | (thumb() ? 1u : 0u);
            if (!watch_->udelayReturns(*this)) {
                pause();
                return;
            }
        }
        udelay_.leave(cycles_, sp, timerTicks());
    }
    if (!inOnChip(addr)) {
        if (!book_.call && addr == HANDOFF_PC)
            end(verdicts::handOff(symbols_, book_.lastPc, engine_->reg(REG_CPSR),
                                  engine_->reg(REG_SP), book_.entryCpsr));
        else if (book_.call && addr == book_.stopAddr)
            end(verdicts::returned(symbols_, book_.lastPc, engine_->reg(REG_CPSR),
                                   engine_->reg(REG_SP), book_.entrySp, book_.entryCpsr));
        else if (cycles_ == 0)
            end(verdicts::entryOutside(symbols_, addr));
        else
            end(verdicts::strayJump(symbols_, addr, book_.lastPc));
        return;
    }
    if (config_.haltAt && addr == *config_.haltAt) {
        end(verdicts::halted(symbols_, addr, config_.haltName,
                             cycles_ == 0 ? std::nullopt : std::optional<uint32_t>(book_.lastPc)));
        return;
    }
    if (cycles_ >= nextCheck_ && progressCheck(addr))
        return;
    // Counted up to the budget: the run goes on as at the cycle it came to.
    if (addr == loop_.pc && loopVisited()) {
        if (cycles_ >= nextBoundary_ && !boundary(addr))
            return;
        if (cycles_ >= nextCheck_ && progressCheck(addr))
            return;
    }
    if (udelay_.entersAt(addr))
        udelay_.enter(cycles_, engine_->reg(REG_SP), engine_->reg(REG_LR),
                      requiredTicks(engine_->reg(0), systemClockMhz(model_)), timerTicks());
    // A pair split at a page's end is one 4-byte instruction, as the engine runs it elsewhere:
    // the boot's cycles, events and boundaries do not depend on where a bl falls.
    const bool splitPair = size == 2 && addr % TRANSLATION_PAGE == TRANSLATION_PAGE - 2 &&
                           inOnChip(addr + 2) && splitBlPair(addr);
    if (splitPair)
        size = 4;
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
    }
    // The pass's instructions, for the observers of instructions and for telling what decides a
    // polling pass.
    if (stream_.wantsInstructions() || config_.skipIdlePolls) {
        if (idle_.passPcs.size() < MAX_PASS_INSTRUCTIONS)
            idle_.passPcs.push_back(addr);
        else
            idle_.passTooLong = true;
    }
    ++cycles_;
    book_.lastPc = addr;
    lastThumb_ = size == 2;
    if (splitPair)
        pairSuffix_ = addr + 2;
}

bool Run::splitBlPair(uint32_t addr) {
    uint8_t b[4];
    return engine_->read(addr, b, 4) && isBlPrefix(chip::loadBe16(b)) &&
           isBlSuffix(chip::loadBe16(b + 2));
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
        end(verdicts::softwareInterrupt(symbols_, at, t ? insn & 0xFF : insn & 0xFFFFFF, t));
        return;
    }
    case Exception::Undefined:
        end(verdicts::undefinedInstruction(symbols_, pc, readInstruction(pc, t), t));
        return;
    case Exception::DataAbort:
        // The PC the engine reports is not the faulting instruction's.
        end(verdicts::inState(verdicts::exception(symbols_, Exception::DataAbort, pc_), t));
        return;
    default:
        end(verdicts::exception(symbols_, static_cast<Exception>(number), pc));
        return;
    }
}

void Run::semihostTrap() {
    if (byteOrderChanged(pc_))
        return;
    ++idle_.traps;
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
        end(verdicts::fetchUnmapped(symbols_, addr, book_.lastPc));
    else
        end(verdicts::inState(verdicts::dataUnmapped(symbols_, addr, size, write, pc_), thumb()));
}

// ---- the register bus

// The bus takes whole 16- and 32-bit accesses at addresses aligned to their width; anything else
// (a byte access, an unaligned halfword or word) is refused with a data abort.
void Run::windowAccess(bool write, uint32_t addr, int size) {
    if (ended_)
        return;
    // No access after a change of the byte order reaches the chip. The timer's reads from the
    // polling loop read last, the bulk of a run's accesses, change nothing and are left out of
    // the check; a loop's first read is not.
    const bool polling = addr == chip::TIMER_ADDR && idle_.poll.valid && idle_.poll.pc == pc_;
    if ((write || !polling) && byteOrderChanged(pc_))
        return;
    if ((size == 2 || size == 4) && addr % static_cast<uint32_t>(size) == 0)
        return;
    end(verdicts::inState(verdicts::busAbort(symbols_, addr, size, write, pc_), thumb()));
}

uint32_t Run::busRead(uint32_t addr, unsigned size) {
    if (ended_)
        return 0;
    uint32_t v = model_.read(static_cast<uint8_t>(size * 8), addr);
    const bool corrupted = corrupted_.has_value();
    if (corrupted) {
        v = *corrupted_;
        corrupted_.reset();
    }
    // A value the timer did not give: no pass can be counted from it.
    if (addr == chip::TIMER_ADDR && config_.skipIdlePolls) {
        if (corrupted)
            idle_.poll.valid = false;
        else
            timerPolled(v);
    }
    idle_.passPcs.clear();
    idle_.passTooLong = false;
    return v;
}

void Run::busWrite(uint32_t addr, unsigned size, uint32_t value) {
    if (ended_)
        return;
    model_.write(static_cast<uint8_t>(size * 8), addr, value);
}

// ---- idle polling: passes counted instead of emulated (kept in this file with the hooks that
// call them, for the speed of the polling loop)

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
    now.stores = idle_.stores;
    now.traps = idle_.traps;
    now.looping = idle_.poll.valid && idle_.poll.pc == pc_;
    now.thumb = lastThumb_;
    if (now.looping) {
        // The pass began in the state it ends in, or it is no repeat and decides on everything.
        now.live = now.thumb == idle_.poll.thumb ? passInputsNow(now.thumb) : ALL_POLL_REGS;
        engine_->readPollRegs(now.live, now.regs.data());
    }

    // A pass too long for its instructions to be kept is counted only for observers that do
    // not need them.
    if (repeatsLastPass(idle_.poll, now) && !(idle_.passTooLong && stream_.wantsInstructions())) {
        const uint64_t pass = now.cycles - idle_.poll.cycles;
        const uint64_t change =
            nextTimerChange(cycles_, CYCLES_PER_TICK, config_.timerStuck, config_.maxCycles);
        const uint64_t countable = countablePasses(cycles_, pass, change, config_.maxCycles);
        // The outputs are told of the passes as counted, whoever else needs them emulated.
        const bool outputs = !idle_.held.open && countable > 0 && stream_.outputsAllowIdleSkip();
        if (outputs && stream_.replayObservers().empty() && nextBoundary_ > cycles_ &&
            countable <= (nextBoundary_ - cycles_) / pass &&
            countable <= stream_.idleStretchLimit() / pass) {
            // Nothing keeps the run from counting them all: at once, for everyone.
            countForAll(value, pass, countable);
        } else if (outputs) {
            idle_.held.open = true;
            idle_.held.first = cycles_;
            idle_.held.pass = pass;
            idle_.held.passes = countable;
            idle_.held.pc = pc_;
            idle_.held.value = value;
            idle_.held.function = &functionOf(pc_);
            idle_.held.pcs.assign(idle_.passPcs.begin(), idle_.passPcs.end());
            stream_.setHeld(true);
            setNextBoundary();
        }
        if (idle_.held.open)
            countPasses(value, pass, countable);
        now.cycles = cycles_;
        now.accesses = model_.accessCount();
    }
    now.valid = true;
    idle_.poll = now;
}

PollRegSet Run::passInputsNow(bool thumb) {
    if (idle_.passTooLong)
        return ALL_POLL_REGS;
    PathInputs &c = pathInputs_;
    if (c.valid && c.thumb == thumb && c.stores == idle_.stores && c.traps == idle_.traps &&
        c.path == idle_.passPcs)
        return c.live;
    c.live = passInputs(idle_.passPcs, pc_, thumb, [this](uint32_t addr, bool t, uint32_t &insn) {
        uint8_t b[4];
        if (!engine_->read(addr, b, t ? 2 : 4))
            return false;
        insn = t ? chip::loadBe16(b) : chip::loadBe32(b);
        return true;
    });
    c.path = idle_.passPcs;
    c.thumb = thumb;
    c.stores = idle_.stores;
    c.traps = idle_.traps;
    c.valid = true;
    return c.live;
}

void Run::skipPasses(uint32_t value, uint64_t pass, uint64_t passes) {
    cycles_ += passes * pass;
    model_.repeatRead(32, chip::TIMER_ADDR, value, passes);
}

void Run::tellOutputsOfPasses(const BusRecord &first, uint64_t pass, uint64_t passes,
                              const std::vector<uint32_t> &pcs) {
    if (stream_.wantsAccesses())
        stream_.outputsRepeatedAccess(first, passes, pass);
    if (stream_.wantsInstructions())
        for (RunObserver *o : stream_.outputInstructionObservers())
            o->idlePasses(first.cycle + 1 - pass, passes, pcs);
    book_.skippedPasses += passes;
}

void Run::countForAll(uint32_t value, uint64_t pass, uint64_t passes) {
    const uint64_t first = cycles_;
    skipPasses(value, pass, passes);
    tellOutputsOfPasses(countedRead(first, pass, pc_, value, functionOf(pc_)), pass, passes,
                        idle_.passPcs);
}

// Of the held passes, as many as every observer lets the run count, never past a boundary (where
// the run may pause or be looked at); the observers that see replays hear of them now.
void Run::countPasses(uint32_t value, uint64_t pass, uint64_t countable) {
    if (!stream_.allowsIdleSkip())
        return;
    uint64_t passes = std::min(countable, stream_.idleStretchLimit() / pass);
    if (nextBoundary_ != NEVER)
        passes = std::min(passes, nextBoundary_ > cycles_ ? (nextBoundary_ - cycles_) / pass : 0);
    if (passes == 0)
        return;
    const uint64_t first = cycles_;
    skipPasses(value, pass, passes);
    if (stream_.replayObservers().empty())
        return;
    const BusRecord rec = countedRead(first, pass, pc_, value, functionOf(pc_));
    for (RunObserver *o : stream_.replayObservers())
        o->repeatedAccess(rec, passes, pass);
    for (RunObserver *o : stream_.replayInstructionObservers())
        o->idlePasses(first, passes, idle_.passPcs);
}

// The run is past the held passes, or ends among them: the outputs hear of those it ran.
void Run::releaseHeld() {
    idle_.held.open = false;
    stream_.setHeld(false);
    setNextBoundary();
    const uint64_t passes =
        std::min(idle_.held.passes, (cycles_ - idle_.held.first) / idle_.held.pass);
    if (passes == 0)
        return;
    tellOutputsOfPasses(countedRead(idle_.held.first, idle_.held.pass, idle_.held.pc,
                                    idle_.held.value, *idle_.held.function),
                        idle_.held.pass, passes, idle_.held.pcs);
}

void Run::busAccess(const chip::Access &access) {
    chip::Access a = access;
    if (readFault_.armed && a.dir == chip::Dir::Read && cycles_ - 1 == readFault_.cycle &&
        readFault_.seen++ == readFault_.index) {
        const uint32_t width = a.width == 16 ? 0xFFFFu : 0xFFFFFFFFu;
        a.value = ((a.value & readFault_.keep) ^ readFault_.flip) & width;
        corrupted_ = a.value;
        readFault_.armed = false;
    }
    const std::string &fn = functionOf(pc_);
    if (!model_.errors().empty()) {
        for (const std::string &e : model_.errors()) {
            const std::string kind = refusalKind(e);
            if (book_.refusals.add(kind))
                book_.keptRefusals.push_back(ModelError{e, pc_, fn});
            if (book_.warnings.add("chip model: " + kind))
                warn("chip model: " + e + " at " + hex(pc_) + " (" + symbols_.describe(pc_) + ")");
        }
        model_.clearErrors();
    }
    if (stream_.wantsAccesses())
        stream_.access(BusRecord{cycles_ - 1, pc_, a, fn});
}

} // namespace sim
