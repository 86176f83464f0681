#include "simulator.h"

#include <unicorn/unicorn.h>

#include <array>
#include <cstdio>
#include <stdexcept>

#include "memory_map.h"
#include "register_map.h"
#include "symbols.h"
#include "sysclk.h"

namespace sim {

namespace {

// Exception numbers the emulator reports to the interrupt hook.
constexpr uint32_t EXCP_UDEF = 1;
constexpr uint32_t EXCP_SWI = 2;
constexpr uint32_t EXCP_PREFETCH_ABORT = 3;
constexpr uint32_t EXCP_DATA_ABORT = 4;
constexpr uint32_t EXCP_IRQ = 5;
constexpr uint32_t EXCP_FIQ = 6;
constexpr uint32_t EXCP_BKPT = 7;

// The Thumb semihosting trap, svc 0xAB.
constexpr uint16_t THUMB_SEMIHOST_SVC = 0xDFAB;

// An address no instruction lies at: emulation never stops on reaching it.
constexpr uint32_t NO_STOP = 0xFFFFFFFC;

constexpr uint32_t NO_FUNCTION = 0xFFFFFFFF;

// The processor state compared between two reads of a polling loop.
constexpr int POLL_REGS[] = {
    UC_ARM_REG_R0,  UC_ARM_REG_R1, UC_ARM_REG_R2, UC_ARM_REG_R3,   UC_ARM_REG_R4,  UC_ARM_REG_R5,
    UC_ARM_REG_R6,  UC_ARM_REG_R7, UC_ARM_REG_R8, UC_ARM_REG_R9,   UC_ARM_REG_R10, UC_ARM_REG_R11,
    UC_ARM_REG_R12, UC_ARM_REG_SP, UC_ARM_REG_LR, UC_ARM_REG_CPSR,
};
constexpr size_t POLL_REG_COUNT = sizeof POLL_REGS / sizeof POLL_REGS[0];

std::string hex(uint32_t v) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "0x%08X", static_cast<unsigned>(v));
    return buf;
}

uint32_t swap32(uint32_t v) {
    return (v >> 24) | ((v >> 8) & 0xFF00) | ((v << 8) & 0xFF0000) | (v << 24);
}
uint32_t swap16(uint32_t v) {
    return ((v >> 8) & 0xFF) | ((v & 0xFF) << 8);
}

bool isTimerRead(const chip::Access &a) {
    return a.dir == chip::Dir::Read && a.addr == chip::TIMER_ADDR;
}

std::string registerName(uint32_t addr) {
    const chip::RegisterInfo *r = chip::findRegister(addr);
    return r ? std::string(" (") + r->name + ")" : std::string();
}

void check(uc_err err, const char *what) {
    if (err != UC_ERR_OK)
        throw std::runtime_error(std::string("emulator: ") + what + ": " + uc_strerror(err));
}

} // namespace

struct Simulator::Impl {
    explicit Impl(const ElfImage &image) : symbols(image.symbols) {}
    SymbolTable symbols;
};

// One emulated run: a fresh processor, memory and chip model.
class Simulator::Run : public GuestMemory {
  public:
    enum class Mode { Boot, Call };

    Run(const ElfImage &image, const SymbolTable &symbols, const SimConfig &config)
        : image_(image), symbols_(symbols), config_(config) {
        config_.chip.apply(model_);
        if (config_.readOverride)
            model_.setReadOverride(config_.readOverride);
        model_.setRecording(false);
        model_.setObserver([this](const chip::Access &a) { busAccess(a); });
        model_.setTimerSource(
            [this]() -> uint64_t { return config_.timerStuck ? 0 : cycles_ / CYCLES_PER_TICK; });

        SemihostConfig sh;
        sh.root = config_.semihostRoot;
        sh.cmdline = config_.cmdline;
        sh.heapBase = HEAP_BASE;
        sh.heapLimit = HEAP_LIMIT;
        std::optional<uint32_t> stack = symbols_.value("_stack");
        entrySp_ = config_.sp ? *config_.sp : stack ? *stack : DEFAULT_STACK;
        sh.stackBase = entrySp_;
        sh.stackLimit = RAM_BASE;
        sh.console = [this](ConsoleStream s, const std::string &text) {
            result_.console += text;
            if (config_.console)
                config_.console(s, text);
        };
        sh.warn = [this](const std::string &text) {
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
            udelayAddr_ = f->addr;

        check(uc_open(UC_ARCH_ARM, static_cast<uc_mode>(UC_MODE_ARM | UC_MODE_BIG_ENDIAN), &uc_),
              "open");
        check(uc_ctl_set_cpu_model(uc_, UC_CPU_ARM_926), "ARM926 model");
        check(uc_mem_map(uc_, ONCHIP_BASE, ONCHIP_SIZE, UC_PROT_ALL), "map on-chip memory");
        check(uc_mem_map(uc_, RAM_BASE, RAM_SIZE, UC_PROT_ALL), "map RAM");
        windows_.reserve(chip::REGISTER_WINDOW_COUNT); // the emulator keeps pointers to them
        for (unsigned i = 0; i < chip::REGISTER_WINDOW_COUNT; ++i) {
            windows_.push_back(Window{this, chip::REGISTER_WINDOWS[i].base});
            check(uc_mmio_map(uc_, chip::REGISTER_WINDOWS[i].base, chip::REGISTER_WINDOWS[i].size,
                              mmioRead, &windows_[i], mmioWrite, &windows_[i]),
                  "map register block");
            uc_hook h;
            check(uc_hook_add(uc_, &h, UC_HOOK_MEM_READ | UC_HOOK_MEM_WRITE,
                              reinterpret_cast<void *>(windowAccess), this,
                              chip::REGISTER_WINDOWS[i].base,
                              chip::REGISTER_WINDOWS[i].base + chip::REGISTER_WINDOWS[i].size - 1),
                  "hook register block");
        }
        for (const Segment &s : image_.segments)
            if (!s.bytes.empty())
                check(uc_mem_write(uc_, s.paddr, s.bytes.data(), s.bytes.size()), "load image");

        uc_hook h;
        check(uc_hook_add(uc_, &h, UC_HOOK_CODE, reinterpret_cast<void *>(code), this, 1, 0),
              "code hook");
        check(uc_hook_add(uc_, &h, UC_HOOK_INTR, reinterpret_cast<void *>(interrupt), this, 1, 0),
              "interrupt hook");
        check(uc_hook_add(uc_, &h, UC_HOOK_MEM_UNMAPPED, reinterpret_cast<void *>(unmapped), this,
                          1, 0),
              "unmapped-access hook");
        if (config_.skipIdlePolls) {
            check(uc_hook_add(uc_, &h, UC_HOOK_MEM_WRITE, reinterpret_cast<void *>(stored), this,
                              RAM_BASE, RAM_BASE + RAM_SIZE - 1),
                  "RAM store hook");
            check(uc_hook_add(uc_, &h, UC_HOOK_MEM_WRITE, reinterpret_cast<void *>(stored), this,
                              ONCHIP_BASE, ONCHIP_BASE + ONCHIP_SIZE - 1),
                  "on-chip store hook");
        }
    }

    ~Run() override {
        if (uc_)
            uc_close(uc_);
    }

    Run(const Run &) = delete;
    Run &operator=(const Run &) = delete;

    RunResult boot() {
        mode_ = Mode::Boot;
        start(RESET_PC, false, {});
        return finish();
    }

    RunResult call(const FunctionEntry &f, const std::vector<uint32_t> &args) {
        mode_ = Mode::Call;
        start(f.addr, f.thumb, args);
        return finish();
    }

    // GuestMemory: on-chip memory and RAM only, never the register blocks.
    bool read(uint32_t addr, void *dst, uint32_t len) override {
        if (!mapped(addr, len))
            return false;
        return len == 0 || uc_mem_read(uc_, addr, dst, len) == UC_ERR_OK;
    }
    bool write(uint32_t addr, const void *src, uint32_t len) override {
        if (!mapped(addr, len))
            return false;
        return len == 0 || uc_mem_write(uc_, addr, src, len) == UC_ERR_OK;
    }

  private:
    struct Window {
        Run *run;
        uint32_t base;
    };

    static bool mapped(uint32_t addr, uint32_t len) {
        uint64_t end = static_cast<uint64_t>(addr) + len;
        return (addr >= RAM_BASE && end <= static_cast<uint64_t>(RAM_BASE) + RAM_SIZE) ||
               (addr >= ONCHIP_BASE && end <= static_cast<uint64_t>(ONCHIP_BASE) + ONCHIP_SIZE);
    }

    uint32_t reg(int r) {
        uint32_t v = 0;
        uc_reg_read(uc_, r, &v);
        return v;
    }
    void setReg(int r, uint32_t v) { uc_reg_write(uc_, r, &v); }

    void start(uint32_t pc, bool thumb, const std::vector<uint32_t> &args) {
        // As after reset: supervisor mode, IRQ and FIQ masked.
        uint32_t cpsr = reg(UC_ARM_REG_CPSR);
        cpsr = (cpsr & ~(CPSR_MODE_MASK | CPSR_T)) | CPSR_MODE_SVC | CPSR_I | CPSR_F;
        setReg(UC_ARM_REG_CPSR, cpsr);
        entryCpsr_ = reg(UC_ARM_REG_CPSR);
        if ((entryCpsr_ & CPSR_MODE_MASK) != CPSR_MODE_SVC ||
            (entryCpsr_ & (CPSR_I | CPSR_F)) != (CPSR_I | CPSR_F))
            throw std::runtime_error("emulator: cannot enter supervisor mode with IRQ and FIQ "
                                     "masked (CPSR " +
                                     hex(entryCpsr_) + ")");
        for (int r = UC_ARM_REG_R0; r <= UC_ARM_REG_R12; ++r)
            setReg(r, 0);
        for (size_t i = 0; i < args.size(); ++i)
            setReg(UC_ARM_REG_R0 + static_cast<int>(i), args[i]);
        setReg(UC_ARM_REG_SP, entrySp_);
        setReg(UC_ARM_REG_LR, mode_ == Mode::Call ? CALL_RETURN_ADDR : 0);

        uc_err err = uc_emu_start(uc_, pc | (thumb ? 1u : 0u), NO_STOP, 0, 0);
        if (!ended_) {
            uint32_t at = reg(UC_ARM_REG_PC);
            if (err == UC_ERR_INSN_INVALID)
                undefinedInstruction(at);
            else if (err != UC_ERR_OK)
                end(Verdict::Kind::Error, false,
                    std::string("emulator stopped: ") + uc_strerror(err) + " at " + hex(at), at);
            else
                end(Verdict::Kind::Error, false, "emulator stopped without a verdict at " + hex(at),
                    at);
        }
    }

    RunResult finish() {
        normalizer_.finish();
        emitEvents(std::string());
        result_.verdict = verdict_;
        result_.cycles = cycles_;
        result_.clockMhz = systemClockMhz(model_);
        result_.clockSource = describeSystemClock(model_);
        result_.chipId = model_.value(chip::CHIP_ID_ADDR);
        result_.busAccesses = model_.accessCount();
        result_.r0 = reg(UC_ARM_REG_R0);
        result_.sp = reg(UC_ARM_REG_SP);
        result_.pc = reg(UC_ARM_REG_PC);
        result_.cpsr = reg(UC_ARM_REG_CPSR);
        result_.entryCpsr = entryCpsr_;
        return std::move(result_);
    }

    void warn(const std::string &text) {
        result_.warnings.push_back(text);
        if (config_.warn)
            config_.warn(text);
    }

    void end(Verdict::Kind kind, bool ok, const std::string &text, uint32_t pc) {
        if (!ended_) {
            ended_ = true;
            verdict_.kind = kind;
            verdict_.ok = ok;
            verdict_.text = text;
            verdict_.pc = pc;
            verdict_.function = symbols_.functionAt(pc);
        }
        uc_emu_stop(uc_);
    }

    std::string where(uint32_t pc) const { return hex(pc) + " (" + symbols_.describe(pc) + ")"; }

    // ---- processor events

    static void code(uc_engine *, uint64_t address, uint32_t, void *self) {
        static_cast<Run *>(self)->instruction(static_cast<uint32_t>(address));
    }

    void instruction(uint32_t addr) {
        if (ended_) {
            uc_emu_stop(uc_);
            return;
        }
        pc_ = addr;
        if (inUdelay_ && addr == udelayReturn_ && reg(UC_ARM_REG_SP) == udelaySp_) {
            inUdelay_ = false;
            result_.udelayCycles += cycles_ - udelayStart_;
        }
        if (!inOnChip(addr)) {
            if (mode_ == Mode::Boot && addr == HANDOFF_PC)
                handOff();
            else if (mode_ == Mode::Call && addr == CALL_RETURN_ADDR)
                returned();
            else
                end(Verdict::Kind::StrayJump, false,
                    "execution left on-chip memory: jump to " + hex(addr) + " from " +
                        where(lastPc_),
                    lastPc_);
            return;
        }
        if (cycles_ >= config_.maxCycles) {
            end(Verdict::Kind::Budget, false,
                "cycle budget of " + std::to_string(config_.maxCycles) +
                    " cycles used up, spinning in " + symbols_.describe(addr) + " at " + hex(addr),
                addr);
            return;
        }
        if (addr == udelayAddr_ && !inUdelay_) {
            inUdelay_ = true;
            udelayStart_ = cycles_;
            udelayReturn_ = reg(UC_ARM_REG_LR) & ~1u;
            udelaySp_ = reg(UC_ARM_REG_SP);
            ++result_.udelayCalls;
            result_.udelayRequiredTicks +=
                requiredTicks(reg(UC_ARM_REG_R0), systemClockMhz(model_));
        }
        ++cycles_;
        lastPc_ = addr;
    }

    void handOff() {
        uint32_t cpsr = reg(UC_ARM_REG_CPSR);
        uint32_t sp = reg(UC_ARM_REG_SP);
        std::vector<std::string> wrong;
        if (cpsr & CPSR_T)
            wrong.push_back("in Thumb state, not ARM");
        if (sp != HANDOFF_SP)
            wrong.push_back("sp " + hex(sp) + ", not " + hex(HANDOFF_SP));
        if ((cpsr & CPSR_MODE_MASK) != CPSR_MODE_SVC)
            wrong.push_back("mode " + hex(cpsr & CPSR_MODE_MASK) + ", not supervisor");
        if ((cpsr & (CPSR_I | CPSR_F)) != (entryCpsr_ & (CPSR_I | CPSR_F)))
            wrong.push_back("IRQ/FIQ masks changed (CPSR " + hex(cpsr) + ")");
        std::string text = "hand-off to " + hex(HANDOFF_PC) + " from " + where(lastPc_);
        if (wrong.empty()) {
            text += ": ARM state, sp " + hex(sp) + ", supervisor mode, IRQ and FIQ masked";
        } else {
            text += " in the wrong state:";
            for (size_t i = 0; i < wrong.size(); ++i)
                text += (i ? ", " : " ") + wrong[i];
        }
        end(Verdict::Kind::HandOff, wrong.empty(), text, lastPc_);
    }

    void returned() {
        uint32_t sp = reg(UC_ARM_REG_SP);
        uint32_t cpsr = reg(UC_ARM_REG_CPSR);
        std::string text = "returned from " + symbols_.describe(lastPc_);
        bool ok = true;
        if (sp != entrySp_) {
            text += " with sp " + hex(sp) + ", not " + hex(entrySp_) + " as at the call";
            ok = false;
        }
        if ((cpsr & CPSR_MODE_MASK) != CPSR_MODE_SVC) {
            text += " in mode " + hex(cpsr & CPSR_MODE_MASK) + ", not supervisor";
            ok = false;
        }
        end(Verdict::Kind::Returned, ok, text, lastPc_);
    }

    uint32_t readInstruction(uint32_t addr, bool thumb) {
        uint8_t b[4] = {0, 0, 0, 0};
        if (!read(addr, b, thumb ? 2 : 4))
            return 0;
        return thumb
                   ? (uint32_t{b[0]} << 8) | b[1]
                   : (uint32_t{b[0]} << 24) | (uint32_t{b[1]} << 16) | (uint32_t{b[2]} << 8) | b[3];
    }

    void undefinedInstruction(uint32_t at) {
        bool thumb = (reg(UC_ARM_REG_CPSR) & CPSR_T) != 0;
        uint32_t insn = readInstruction(at, thumb);
        char buf[16];
        std::snprintf(buf, sizeof buf, thumb ? "0x%04X" : "0x%08X", static_cast<unsigned>(insn));
        end(Verdict::Kind::Exception, false,
            std::string("undefined instruction exception: ") + buf + " at " + where(at), at);
    }

    static void interrupt(uc_engine *, uint32_t intno, void *self) {
        static_cast<Run *>(self)->exception(intno);
    }

    void exception(uint32_t intno) {
        uint32_t pc = reg(UC_ARM_REG_PC);
        bool thumb = (reg(UC_ARM_REG_CPSR) & CPSR_T) != 0;
        switch (intno) {
        case EXCP_SWI: {
            // The PC is past the trap.
            uint32_t at = pc - (thumb ? 2 : 4);
            uint32_t insn = readInstruction(at, thumb);
            if (thumb && insn == THUMB_SEMIHOST_SVC) {
                ++traps_;
                std::optional<uint32_t> r = semihost_->call(reg(UC_ARM_REG_R0), reg(UC_ARM_REG_R1));
                if (r)
                    setReg(UC_ARM_REG_R0, *r);
                return;
            }
            uint32_t number = thumb ? insn & 0xFF : insn & 0xFFFFFF;
            end(Verdict::Kind::Exception, false,
                "software interrupt exception: svc " + hex(number) + " at " + where(at), at);
            return;
        }
        case EXCP_UDEF:
            undefinedInstruction(pc);
            return;
        case EXCP_BKPT:
            end(Verdict::Kind::Exception, false,
                "prefetch abort exception: breakpoint instruction at " + where(pc), pc);
            return;
        case EXCP_PREFETCH_ABORT:
            end(Verdict::Kind::Exception, false, "prefetch abort exception at " + where(pc), pc);
            return;
        case EXCP_DATA_ABORT:
            end(Verdict::Kind::Exception, false, "data abort exception at " + where(pc_), pc_);
            return;
        case EXCP_IRQ:
        case EXCP_FIQ:
            end(Verdict::Kind::Exception, false,
                std::string(intno == EXCP_IRQ ? "IRQ" : "FIQ") + " exception at " + where(pc), pc);
            return;
        default:
            end(Verdict::Kind::Exception, false,
                "exception " + std::to_string(intno) + " at " + where(pc), pc);
            return;
        }
    }

    static bool unmapped(uc_engine *, uc_mem_type type, uint64_t address, int size, int64_t,
                         void *self) {
        static_cast<Run *>(self)->unmappedAccess(type, static_cast<uint32_t>(address), size);
        return false;
    }

    void unmappedAccess(uc_mem_type type, uint32_t addr, int size) {
        if (type == UC_MEM_FETCH_UNMAPPED) {
            end(Verdict::Kind::Exception, false,
                "prefetch abort exception: instruction fetch from unmapped address " + hex(addr) +
                    " after " + where(lastPc_),
                lastPc_);
            return;
        }
        const char *dir = type == UC_MEM_WRITE_UNMAPPED ? "write" : "read";
        end(Verdict::Kind::Unmapped, false,
            "unmapped access: " + std::to_string(size * 8) + "-bit " + dir + " of " + hex(addr) +
                " at " + where(pc_),
            pc_);
    }

    // ---- the register bus

    // Before each access to a register block, as the instruction made it. The bus takes whole
    // 16- and 32-bit accesses at addresses aligned to their width; anything else (a byte
    // access, an unaligned halfword or word) is refused with a data abort.
    static void windowAccess(uc_engine *, uc_mem_type type, uint64_t address, int size, int64_t,
                             void *self) {
        static_cast<Run *>(self)->checkWindowAccess(type, static_cast<uint32_t>(address), size);
    }

    void checkWindowAccess(uc_mem_type type, uint32_t addr, int size) {
        if (ended_)
            return;
        if ((size == 2 || size == 4) && addr % static_cast<uint32_t>(size) == 0)
            return;
        const char *dir = type == UC_MEM_WRITE ? "write" : "read";
        end(Verdict::Kind::Exception, false,
            "data abort exception: " + std::to_string(size * 8) + "-bit " + dir + " of " +
                hex(addr) + registerName(addr) + " at " + where(pc_) +
                ": the register bus takes aligned 16- and 32-bit accesses only",
            pc_);
    }

    static uint64_t mmioRead(uc_engine *, uint64_t offset, unsigned size, void *w) {
        auto *win = static_cast<Window *>(w);
        return win->run->busRead(win->base + static_cast<uint32_t>(offset), size);
    }

    static void mmioWrite(uc_engine *, uint64_t offset, unsigned size, uint64_t value, void *w) {
        auto *win = static_cast<Window *>(w);
        win->run->busWrite(win->base + static_cast<uint32_t>(offset), size,
                           static_cast<uint32_t>(value));
    }

    // Values cross the emulator's I/O interface byte-swapped in big-endian mode.
    uint32_t busRead(uint32_t addr, unsigned size) {
        if (ended_ || (size != 2 && size != 4))
            return 0;
        uint32_t v = model_.read(static_cast<uint8_t>(size * 8), addr);
        if (addr == chip::TIMER_ADDR && config_.skipIdlePolls)
            timerPolled(v);
        return size == 4 ? swap32(v) : swap16(v);
    }

    static void stored(uc_engine *, uc_mem_type, uint64_t, int, int64_t, void *self) {
        ++static_cast<Run *>(self)->stores_;
    }

    // A timer read. When the instruction before it in the bus order was a read of the same value
    // by the same instruction, with the registers as they are now, and nothing was stored or
    // trapped in between, the processor is in a loop whose every pass repeats the last one until
    // the timer ticks: each pass makes the same read and gets the same value back. Those passes
    // are counted here, their reads recorded on the chip model and in the trace as the emulated
    // ones would be, and emulation goes on from the last of them. The passes that reach the cycle
    // budget are left to the emulator, so that a run ends where it would have ended.
    void timerPolled(uint32_t value) {
        PollSnapshot now;
        now.pc = pc_;
        now.value = value;
        now.cycles = cycles_;
        now.accesses = model_.accessCount();
        now.stores = stores_;
        now.traps = traps_;
        now.looping = poll_.valid && poll_.pc == pc_;
        if (now.looping)
            readPollRegs(now.regs);

        if (now.looping && poll_.looping && poll_.value == value &&
            now.accesses == poll_.accesses + 1 && now.stores == poll_.stores &&
            now.traps == poll_.traps && now.regs == poll_.regs && now.cycles > poll_.cycles) {
            const uint64_t pass = now.cycles - poll_.cycles;
            const uint64_t tick = config_.timerStuck
                                      ? config_.maxCycles
                                      : (cycles_ / CYCLES_PER_TICK + 1) * CYCLES_PER_TICK;
            uint64_t passes = tick > cycles_ ? (tick - 1 - cycles_) / pass : 0;
            uint64_t budget =
                config_.maxCycles > cycles_ ? (config_.maxCycles - cycles_) / pass : 0;
            budget = budget > 0 ? budget - 1 : 0;
            if (passes > budget)
                passes = budget;
            cycles_ += passes * pass;
            model_.repeatRead(32, chip::TIMER_ADDR, value, passes);
            busAccessRepeated(chip::Access{chip::Dir::Read, 32, chip::TIMER_ADDR, value}, passes);
            result_.skippedPasses += passes;
            now.cycles = cycles_;
            now.accesses = model_.accessCount();
        }
        now.valid = true;
        poll_ = now;
    }

    void readPollRegs(std::array<uint32_t, POLL_REG_COUNT> &regs) {
        void *ptrs[POLL_REG_COUNT];
        for (size_t i = 0; i < POLL_REG_COUNT; ++i)
            ptrs[i] = &regs[i];
        uc_reg_read_batch(uc_, const_cast<int *>(POLL_REGS), ptrs, POLL_REG_COUNT);
    }

    void busWrite(uint32_t addr, unsigned size, uint32_t value) {
        if (ended_ || (size != 2 && size != 4))
            return;
        model_.write(static_cast<uint8_t>(size * 8), addr,
                     size == 4 ? swap32(value) : swap16(value));
    }

    void busAccess(const chip::Access &a) {
        const std::string &fn = symbols_.functionAt(pc_);
        while (errorsSeen_ < model_.errors().size()) {
            const std::string &e = model_.errors()[errorsSeen_++];
            result_.modelErrors.push_back(ModelError{e, pc_, fn});
            warn("chip model: " + e + " at " + where(pc_));
        }
        if (config_.onAccess)
            config_.onAccess(a, fn);
        if (isTimerRead(a)) {
            if (!inWait_) {
                inWait_ = true;
                waitFunction_ = fn;
            }
        } else {
            inWait_ = false;
        }
        normalizer_.add(a);
        emitEvents(fn);
    }

    // The reads of idle polling passes: the accesses a run of busAccess(a) would see.
    void busAccessRepeated(const chip::Access &a, uint64_t count) {
        const std::string &fn = symbols_.functionAt(pc_);
        if (config_.onAccess)
            for (uint64_t i = 0; i < count; ++i)
                config_.onAccess(a, fn);
        normalizer_.addRepeated(a, count);
        emitEvents(fn);
    }

    // Passes on the events the normalizer has completed; an access closes the wait before it.
    void emitEvents(const std::string &fn) {
        const std::vector<chip::Event> &events = normalizer_.events();
        for (; emitted_ < events.size(); ++emitted_) {
            const chip::Event &e = events[emitted_];
            const std::string &f = e.kind == chip::Event::Kind::Wait ? waitFunction_ : fn;
            if (config_.onEvent)
                config_.onEvent(e, f);
            if (config_.keepEvents) {
                result_.events.push_back(e);
                result_.eventFunctions.push_back(f);
            }
        }
        // Nothing open: start afresh, so that a long run keeps no history.
        if (!inWait_) {
            normalizer_ = chip::Normalizer();
            emitted_ = 0;
        }
    }

    const ElfImage &image_;
    const SymbolTable &symbols_;
    const SimConfig &config_;
    chip::ChipModel model_;
    std::unique_ptr<Semihost> semihost_;
    uc_engine *uc_ = nullptr;
    std::vector<Window> windows_;

    Mode mode_ = Mode::Boot;
    uint64_t cycles_ = 0;
    uint32_t pc_ = 0;     // the instruction being executed
    uint32_t lastPc_ = 0; // the last instruction executed
    uint32_t entryCpsr_ = 0;
    uint32_t entrySp_ = 0;

    uint32_t udelayAddr_ = NO_FUNCTION;
    bool inUdelay_ = false;
    uint64_t udelayStart_ = 0;
    uint32_t udelayReturn_ = 0;
    uint32_t udelaySp_ = 0;

    struct PollSnapshot {
        bool valid = false;
        bool looping = false; // read by the same instruction as the timer read before it
        uint32_t pc = 0;
        uint32_t value = 0;
        uint64_t cycles = 0;
        uint64_t accesses = 0;
        uint64_t stores = 0;
        uint64_t traps = 0;
        std::array<uint32_t, POLL_REG_COUNT> regs{};
    };
    PollSnapshot poll_;
    uint64_t stores_ = 0;
    uint64_t traps_ = 0;

    chip::Normalizer normalizer_;
    size_t emitted_ = 0;
    bool inWait_ = false;
    std::string waitFunction_;
    size_t errorsSeen_ = 0;

    bool ended_ = false;
    Verdict verdict_;
    RunResult result_;
};

Simulator::Simulator(const ElfImage &image, SimConfig config)
    : image_(image), config_(std::move(config)), impl_(std::make_unique<Impl>(image)) {
    // Settle the chip setup now, so that a bad preset is reported before anything runs.
    chip::ChipModel probe;
    config_.chip.apply(probe);
}

Simulator::~Simulator() = default;

RunResult Simulator::boot() {
    Run run(image_, impl_->symbols, config_);
    return run.boot();
}

RunResult Simulator::call(const std::string &function, const std::vector<uint32_t> &args) {
    std::optional<FunctionEntry> f = impl_->symbols.function(function);
    if (!f)
        throw std::invalid_argument("no function " + function + " in " + image_.name);
    if (args.size() > 4)
        throw std::invalid_argument("at most four arguments (r0 to r3) can be passed");
    Run run(image_, impl_->symbols, config_);
    return run.call(*f, args);
}

bool Simulator::hasFunction(const std::string &name) const {
    return impl_->symbols.function(name).has_value();
}

} // namespace sim
