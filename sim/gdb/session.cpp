#include "gdb/session.h"

#include <thread>

#include "chip_model.h"
#include "chip_setup.h"
#include "image/memory_map.h"
#include "image/symbols.h"
#include "register_map.h"
#include "text.h"

namespace sim {

namespace {

using chip::hex;

// Accesses "monitor trace" can show.
constexpr size_t RECENT_ACCESSES = 256;
// With a debugger attached, a counted stretch of an idle polling loop ends after this many
// cycles, so that an interrupt from the debugger is seen inside a long wait too.
constexpr uint64_t STRETCH_WITH_DEBUGGER = 1u << 20;
// After a detach, how often the wait for another debugger looks whether the run has ended.
constexpr int CALLER_POLL_MS = 50;

bool overlaps(uint32_t a, uint32_t alen, uint32_t b, uint32_t blen) {
    uint64_t aend = uint64_t{a} + alen, bend = uint64_t{b} + blen;
    return a < bend && b < aend;
}

// The CPSR bits that bootsim's core cannot change: the byte order of data accesses (E, which the
// engine keeps set for its big-endian core) and Java state (J).
constexpr uint32_t CPSR_E = 1u << 9;
constexpr uint32_t CPSR_J = 1u << 24;

// The modes of an ARMv5 core: user, FIQ, IRQ, supervisor, abort, undefined, system.
bool coreHasMode(uint32_t mode) {
    switch (mode) {
    case 0x10:
    case 0x11:
    case 0x12:
    case 0x13:
    case 0x17:
    case 0x1B:
    case 0x1F:
        return true;
    default:
        return false;
    }
}

// Why bootsim cannot change the CPSR from `now` to `cpsr`, or nothing.
std::optional<std::string> refusedCpsr(uint32_t now, uint32_t cpsr) {
    if ((cpsr ^ now) & CPSR_E)
        return std::string("cpsr: bootsim cannot change the byte order of data accesses (the E "
                           "bit): its core is big-endian");
    if ((cpsr ^ now) & CPSR_J)
        return std::string("cpsr: bootsim models no Java state (the J bit)");
    if (!coreHasMode(cpsr & CPSR_MODE_MASK))
        return "cpsr: mode " + hex(cpsr & CPSR_MODE_MASK, 2) + " is no mode of the ARM926 core";
    return std::nullopt;
}

// The stop that tells the debugger of a verdict.
gdb::StopReason verdictStop(const Verdict &v) {
    gdb::StopReason s;
    switch (v.kind) {
    case Verdict::Kind::HandOff:
    case Verdict::Kind::Returned:
        s = gdb::StopReason::trap();
        break;
    case Verdict::Kind::Budget:
        s = gdb::StopReason::signalled(gdb::Signal::CpuLimit);
        break;
    case Verdict::Kind::Unmapped:
    case Verdict::Kind::StrayJump:
        s = gdb::StopReason::signalled(gdb::Signal::Segv);
        break;
    case Verdict::Kind::Exception:
        if (v.exception == Exception::Undefined)
            s = gdb::StopReason::signalled(gdb::Signal::Illegal);
        else if (v.exception == Exception::Breakpoint ||
                 v.exception == Exception::SoftwareInterrupt)
            s = gdb::StopReason::trap();
        else
            s = gdb::StopReason::signalled(gdb::Signal::Segv);
        break;
    default:
        s = gdb::StopReason::trap();
        break;
    }
    s.console = std::string("bootsim: verdict ") + (v.ok ? "OK: " : "FAILED: ") + v.text + "\n";
    return s;
}

} // namespace

GdbSession::GdbSession(const gdb::Endpoint &where) : listener_(where) {}

GdbSession::~GdbSession() = default;

int GdbSession::debug(const std::function<int()> &run,
                      const std::function<void(const std::string &)> &note) {
    listener_.refused = [note](const std::string &peer) {
        note("refused a second debugger from " + peer + ": one is already connected");
    };
    std::unique_ptr<gdb::Connection> connection = listener_.accept();

    // The debugger is served on a thread of its own; the run keeps the caller's.
    std::thread server([this, &connection, &note]() {
        for (;;) {
            {
                // The core stops at its next instruction (or the run ends before it has one).
                std::unique_lock<std::mutex> lock(mutex_);
                changed_.wait(lock, [this]() { return state_ != State::Running; });
                if (state_ == State::Finished)
                    return;
            }
            gdb::GdbServer gdbServer(*this, *connection);
            switch (gdbServer.serve(stop_)) {
            case gdb::GdbServer::End::Detached:
                note("debugger detached; the run goes on, and another may attach to it");
                release(std::nullopt);
                connection = nextDebugger();
                if (!connection)
                    return;
                note("debugger attached again from " + connection->peer());
                break;
            case gdb::GdbServer::End::Killed:
                note("the debugger killed the run");
                release(std::string("killed by the debugger"));
                return;
            case gdb::GdbServer::End::Disconnected:
                note("debugger disconnected");
                release(std::string("debugger disconnected"));
                return;
            case gdb::GdbServer::End::Exited:
                return;
            }
        }
    });
    const int status = run();
    {
        std::lock_guard<std::mutex> lock(mutex_);
        exitStatus_ = status;
        state_ = State::Finished;
        changed_.notify_all();
    }
    server.join();
    return status;
}

std::unique_ptr<gdb::Connection> GdbSession::nextDebugger() {
    for (;;) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (state_ == State::Finished)
                return nullptr;
        }
        if (!listener_.waitForCaller(CALLER_POLL_MS))
            continue;
        std::unique_ptr<gdb::Connection> c = listener_.accept();
        std::lock_guard<std::mutex> lock(mutex_);
        if (state_ == State::Finished)
            return nullptr; // the run ended meanwhile: closing tells the debugger
        // The core stops at its next instruction, as at the start of the run.
        first_ = true;
        detached_ = false;
        return c;
    }
}

void GdbSession::release(std::optional<std::string> endText) {
    std::lock_guard<std::mutex> lock(mutex_);
    detached_ = true;
    endText_ = std::move(endText);
    if (state_ == State::Halted)
        state_ = State::Running;
    changed_.notify_all();
}

void GdbSession::halt(const gdb::StopReason &why) {
    std::unique_lock<std::mutex> lock(mutex_);
    if (detached_)
        return;
    stop_ = why;
    state_ = State::Halted;
    changed_.notify_all();
    // The instruction the core stopped at runs when this returns: it is the first of the
    // resume, and no breakpoint on it stops the core again.
    changed_.wait(lock, [this]() { return state_ != State::Halted; });
}

gdb::StopReason GdbSession::resume(gdb::Resume how, gdb::InterruptPoll &interrupt) {
    std::unique_lock<std::mutex> lock(mutex_);
    if (state_ == State::Finished)
        return gdb::StopReason::exited(exitStatus_);
    how_ = how;
    interrupt_ = &interrupt;
    state_ = State::Running;
    changed_.notify_all();
    changed_.wait(lock, [this]() { return state_ != State::Running; });
    if (state_ == State::Finished)
        return gdb::StopReason::exited(exitStatus_);
    return stop_;
}

// ---- the run's side

bool GdbSession::allowsIdleSkip() const {
    // A counted pass would run past a breakpoint, a watched timer read or a step.
    return detached_ || (breakpoints_.empty() && watches_.empty() && how_ != gdb::Resume::Step);
}

uint64_t GdbSession::idleStretchLimit() const {
    return detached_ ? UINT64_MAX : STRETCH_WITH_DEBUGGER;
}

void GdbSession::instruction(uint64_t, uint32_t pc, bool) {
    if (!detached_)
        stopIfAsked(pc);
    // The debugger let the run go (perhaps just now, while it held the core): end it when it
    // said so.
    if (detached_ && endText_) {
        ctx_->endRun(Verdict::Kind::Error, *endText_);
        endText_.reset();
    }
}

void GdbSession::stopIfAsked(uint32_t pc) {
    std::optional<gdb::StopReason> why;
    if (resumedAt_) {
        // The core goes on where the debugger put it, the first instruction of the resume: a
        // breakpoint there stops it (gdb moved it onto one, calling a function, say; it steps
        // over a breakpoint it stopped at by itself), a step runs this instruction.
        const bool back = *resumedAt_ == pc;
        resumedAt_.reset();
        if (back) {
            pendingWatch_.reset();
            if (breakpoints_.count(pc))
                halt(gdb::StopReason::atBreakpoint(gdb::BreakType::Software));
            return;
        }
    }
    if (first_) {
        first_ = false;
        why = gdb::StopReason::trap();
    } else if (pendingWatch_) {
        why = *pendingWatch_;
    } else if (breakpoints_.count(pc)) {
        why = gdb::StopReason::atBreakpoint(gdb::BreakType::Software);
    } else if (how_ == gdb::Resume::Step) {
        why = gdb::StopReason::trap();
    } else if (interrupt_ && interrupt_->poll()) {
        why = gdb::StopReason::interrupted();
    }
    pendingWatch_.reset();
    if (why)
        halt(*why);
}

void GdbSession::watched(uint32_t addr, uint32_t len, bool write) {
    for (const Watch &w : watches_) {
        if (!overlaps(addr, len, w.addr, w.len))
            continue;
        if ((w.kind == gdb::WatchKind::Write && !write) ||
            (w.kind == gdb::WatchKind::Read && write))
            continue;
        pendingWatch_ = gdb::StopReason::atWatchpoint(w.kind, addr < w.addr ? w.addr : addr);
        return;
    }
}

void GdbSession::remember(const BusRecord &r, uint64_t count) {
    if (!recent_.empty()) {
        Recent &last = recent_[(recentNext_ + RECENT_ACCESSES - 1) % RECENT_ACCESSES];
        if (last.function == &r.function && last.access == r.access) {
            last.count += count;
            return;
        }
    }
    if (recent_.size() < RECENT_ACCESSES)
        recent_.push_back(Recent{r.access, &r.function, count});
    else
        recent_[recentNext_] = Recent{r.access, &r.function, count};
    recentNext_ = (recentNext_ + 1) % RECENT_ACCESSES;
}

void GdbSession::access(const BusRecord &r) {
    repeatedAccess(r, 1, 0);
}

void GdbSession::repeatedAccess(const BusRecord &r, uint64_t count, uint64_t) {
    remember(r, count);
    if (!detached_ && !watches_.empty())
        watched(r.access.addr, r.access.width / 8u, r.access.dir == chip::Dir::Write);
}

void GdbSession::memory(uint32_t addr, int size, bool write) {
    if (!detached_ && !watches_.empty())
        watched(addr, static_cast<uint32_t>(size), write);
}

void GdbSession::ended(RunContext &, const Verdict &v) {
    verdict_ = v;
    if (!detached_)
        halt(verdictStop(v));
}

// ---- the debugger's side

gdb::Registers GdbSession::readRegisters() {
    gdb::Registers regs{};
    for (int i = 0; i < gdb::REGISTER_COUNT; ++i)
        regs[static_cast<size_t>(i)] = ctx_->reg(i);
    return regs;
}

bool GdbSession::writeRegisters(const gdb::Registers &regs, std::string &why) {
    const uint32_t cpsr = regs[gdb::CPSR_INDEX];
    const uint32_t oldCpsr = ctx_->reg(REG_CPSR);
    if (std::optional<std::string> refused = refusedCpsr(oldCpsr, cpsr)) {
        why = *refused;
        return false;
    }
    // The mode first, so that sp and lr land in the new mode's bank; the PC last, its bit 0
    // the state, so that the engine goes on from there in that state.
    if (cpsr != oldCpsr)
        ctx_->setReg(REG_CPSR, cpsr);
    for (int i = 0; i < gdb::PC_INDEX; ++i)
        if (regs[static_cast<size_t>(i)] != ctx_->reg(i))
            ctx_->setReg(i, regs[static_cast<size_t>(i)]);
    const bool thumb = (cpsr & CPSR_T) != 0;
    const uint32_t pc = regs[gdb::PC_INDEX] & (thumb ? ~1u : ~3u);
    if (pc != ctx_->reg(REG_PC) || ((cpsr ^ oldCpsr) & CPSR_T)) {
        ctx_->setReg(REG_PC, pc | (thumb ? 1u : 0u));
        // The engine leaves the instruction it was halted at and comes back at the new PC.
        resumedAt_ = pc;
    }
    return true;
}

// RAM and on-chip memory as they hold, the register blocks as the chip model holds them: no
// access on the bus, nothing scripted used up, no timer step.
bool GdbSession::readMemory(uint32_t addr, uint8_t *dst, uint32_t len) {
    if (ctx_->readMemory(addr, dst, len))
        return true;
    for (uint32_t i = 0; i < len; ++i) {
        uint32_t a = addr + i;
        if (a < addr)
            return false;
        if (ctx_->readMemory(a, dst + i, 1))
            continue;
        if (!inRegisterBlock(a))
            return false;
        // A byte of a register; an address of the window that no register holds cannot be
        // read, as "monitor chip" says.
        const uint32_t word = a & ~3u;
        uint32_t value = 0;
        const chip::RegisterInfo *r32 = chip::findRegister(word);
        if (r32 && r32->addr == word && r32->width == 32) {
            value = ctx_->chip().peek(word);
        } else {
            const uint32_t half = a & ~1u;
            const chip::RegisterInfo *r16 = chip::findRegister(half);
            if (!r16 || r16->addr != half)
                return false;
            const uint32_t hv = ctx_->chip().peek(half) & 0xFFFF;
            value = (half == word) ? hv << 16 : hv;
        }
        uint8_t bytes[4];
        chip::storeBe32(bytes, value);
        dst[i] = bytes[a - word];
    }
    return true;
}

std::vector<gdb::MemoryRegion> GdbSession::memoryMap() {
    using Kind = gdb::MemoryRegion::Kind;
    std::vector<gdb::MemoryRegion> map = {{Kind::Ram, RAM_BASE, RAM_SIZE}};
    for (unsigned i = 0; i < chip::REGISTER_WINDOW_COUNT; ++i)
        map.push_back({Kind::Io, chip::REGISTER_WINDOWS[i].base, chip::REGISTER_WINDOWS[i].size});
    map.push_back({Kind::Rom, ONCHIP_BASE, ONCHIP_SIZE});
    return map;
}

bool GdbSession::writeMemory(uint32_t addr, const uint8_t *src, uint32_t len) {
    // Registers change only on purpose: "monitor chip ADDR VALUE".
    return ctx_->writeMemory(addr, src, len);
}

bool GdbSession::insertBreakpoint(gdb::BreakType, uint32_t addr, gdb::BreakKind) {
    breakpoints_.insert(addr & ~1u);
    return true;
}

bool GdbSession::removeBreakpoint(gdb::BreakType, uint32_t addr, gdb::BreakKind) {
    breakpoints_.erase(addr & ~1u);
    return true;
}

bool GdbSession::insertWatchpoint(gdb::WatchKind kind, uint32_t addr, uint32_t len) {
    if (len == 0)
        return false;
    watches_.push_back(Watch{kind, addr, len});
    return true;
}

bool GdbSession::removeWatchpoint(gdb::WatchKind kind, uint32_t addr, uint32_t len) {
    for (auto it = watches_.begin(); it != watches_.end(); ++it)
        if (it->kind == kind && it->addr == addr && it->len == len) {
            watches_.erase(it);
            return true;
        }
    return false;
}

std::string GdbSession::monitorCycles() {
    const uint64_t cycles = ctx_->cycles();
    const uint32_t mhz = ctx_->clockMhz();
    std::string out = std::to_string(cycles) + " cycles";
    if (mhz) {
        char buf[64];
        std::snprintf(buf, sizeof buf, ", %.2f us at %u MHz", static_cast<double>(cycles) / mhz,
                      static_cast<unsigned>(mhz));
        out += buf;
    } else {
        out += " (the system clock is undefined)";
    }
    return out + "\n";
}

std::string GdbSession::monitorTrace(unsigned count) {
    if (recent_.empty())
        return "no bus access yet\n";
    // Newest first, expanding repeated accesses, until count lines are taken.
    std::vector<std::string> lines;
    for (size_t i = 0; i < recent_.size() && lines.size() < count; ++i) {
        const Recent &r = recent_[(recentNext_ + RECENT_ACCESSES - 1 - i) % RECENT_ACCESSES];
        const std::string line = chip::formatAccess(r.access, *r.function) + "\n";
        for (uint64_t k = 0; k < r.count && lines.size() < count; ++k)
            lines.push_back(line);
    }
    std::string out;
    for (auto it = lines.rbegin(); it != lines.rend(); ++it)
        out += *it;
    return out;
}

std::string GdbSession::monitorChip(uint32_t addr, std::optional<uint32_t> value) {
    const chip::RegisterInfo *r = chip::findRegister(addr);
    if (!r || r->addr != addr)
        return hex(addr) + " is no register of the chip model\n";
    if (value) {
        if (std::optional<std::string> why = chip::checkRegisterValue(addr, *value))
            return *why + "\n";
        ctx_->chip().preset(addr, *value);
    }
    return hex(addr) + " (" + r->name +
           ") = " + hex(ctx_->chip().peek(addr), r->width == 16 ? 4 : 8) + "\n";
}

std::string GdbSession::monitorVerdict() {
    if (verdict_)
        return std::string(verdict_->ok ? "OK: " : "FAILED: ") + verdict_->text + "\n";
    return "running: " + std::to_string(ctx_->cycles()) + " cycles so far, halted in " +
           ctx_->symbols().describe(ctx_->reg(REG_PC)) + "\n";
}

} // namespace sim
