#include "gdb/session.h"

#include <algorithm>
#include <thread>

#include "chip_model.h"
#include "chip_setup.h"
#include "core/bounded_name.h"
#include "image/memory_map.h"
#include "image/symbols.h"
#include "register_map.h"
#include "text.h"

namespace sim {

namespace {

using chip::hex;

// With a debugger attached, a counted stretch of an idle polling loop ends after this many
// cycles, so that an interrupt from the debugger is seen inside a long wait too.
constexpr uint64_t STRETCH_WITH_DEBUGGER = 1u << 20;
// After a detach, how often the wait for another debugger looks whether the run has ended.
constexpr int CALLER_POLL_MS = 50;
// The run is told to the debugger at least this often (for its interrupt, a checkpoint or an
// attaching debugger) when no breakpoint, watchpoint or step needs every instruction.
constexpr uint64_t SPARSE_INTERVAL = 1u << 14;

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

// The registers after the CPSR, as gdb::extraRegisterNames() lists them: a register of another
// mode's bank (r8..r14, or REG_SPSR) read in that mode, and the CP15 control register.
struct Banked {
    uint32_t mode; // CPSR_MODE_*; system mode stands for user mode's bank
    int reg;
};
constexpr uint32_t MODE_FIQ = 0x11, MODE_IRQ = 0x12, MODE_SVC = 0x13, MODE_ABT = 0x17,
                   MODE_UND = 0x1B, MODE_SYS = 0x1F, MODE_USR = 0x10;
constexpr Banked BANKED[] = {
    {MODE_FIQ, 8},        {MODE_FIQ, 9},        {MODE_FIQ, 10},       {MODE_FIQ, 11},
    {MODE_FIQ, 12},       {MODE_FIQ, REG_SP},   {MODE_FIQ, REG_LR},   {MODE_FIQ, REG_SPSR},
    {MODE_IRQ, REG_SP},   {MODE_IRQ, REG_LR},   {MODE_IRQ, REG_SPSR}, {MODE_SVC, REG_SP},
    {MODE_SVC, REG_LR},   {MODE_SVC, REG_SPSR}, {MODE_ABT, REG_SP},   {MODE_ABT, REG_LR},
    {MODE_ABT, REG_SPSR}, {MODE_UND, REG_SP},   {MODE_UND, REG_LR},   {MODE_UND, REG_SPSR},
    {MODE_SYS, REG_SP},   {MODE_SYS, REG_LR},
};
constexpr unsigned CONTROL_REGISTER_INDEX = sizeof BANKED / sizeof BANKED[0];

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
    s.console = "bootsim: verdict " + v.line() + "\n";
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
    while (!listener_.waitForCaller(CALLER_POLL_MS)) {
        if (userInterrupted()) {
            // No debugger came: the run ends at once, its outputs written.
            note("interrupted while waiting for a debugger");
            detached_ = true;
            return run();
        }
    }
    std::unique_ptr<gdb::Connection> connection = listener_.accept();
    connection->setInterrupt(userInterrupt_);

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
                connection->setInterrupt(userInterrupt_);
                note("debugger attached again from " + connection->peer());
                break;
            case gdb::GdbServer::End::Killed:
                note("the debugger killed the run");
                release(std::string("killed by the debugger"));
                return;
            case gdb::GdbServer::End::Disconnected:
                if (connection->interrupted()) {
                    note("interrupted while the debugger held the core");
                    release(std::string("interrupted while the debugger held the core"),
                            Verdict::Kind::Interrupted);
                    return;
                }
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
        detached_ = false;
        attachPending_ = true;
        return c;
    }
}

void GdbSession::release(std::optional<std::string> endText, Verdict::Kind endKind) {
    std::lock_guard<std::mutex> lock(mutex_);
    detached_ = true;
    // The command of the halted run, whatever a debugger attaching next does meanwhile.
    if (state_ == State::Halted) {
        command_ = Command();
        command_.kind = endText ? Command::Kind::End : Command::Kind::Release;
        command_.endText = endText.value_or("");
        command_.endKind = endKind;
        state_ = State::Running;
    }
    changed_.notify_all();
}

gdb::StopReason GdbSession::command(const Command &c) {
    std::unique_lock<std::mutex> lock(mutex_);
    if (state_ == State::Finished)
        return gdb::StopReason::exited(exitStatus_);
    command_ = c;
    state_ = State::Running;
    changed_.notify_all();
    changed_.wait(lock, [this]() { return state_ != State::Running; });
    if (state_ == State::Finished)
        return gdb::StopReason::exited(exitStatus_);
    return stop_;
}

gdb::StopReason GdbSession::resume(gdb::Resume how, gdb::InterruptPoll &interrupt) {
    interrupt_ = &interrupt;
    Command c;
    c.how = how;
    if (gotoArmed_ && (how == gdb::Resume::Continue || how == gdb::Resume::ReverseContinue)) {
        c.kind = Command::Kind::Goto;
        c.cycle = *gotoArmed_;
    }
    gotoArmed_.reset();
    gdb::StopReason stop = command(c);
    interrupt_ = nullptr;
    return stop;
}

// ---- the run's side

GdbSession::Command GdbSession::halt(const gdb::StopReason &why) {
    if (onHold)
        onHold(true);
    Command c;
    {
        std::unique_lock<std::mutex> lock(mutex_);
        if (detached_) {
            // No debugger to stop for: the run goes on (or ends) without one.
            c.kind = Command::Kind::Release;
        } else {
            stop_ = why;
            state_ = State::Halted;
            changed_.notify_all();
            changed_.wait(lock, [this]() { return state_ != State::Halted; });
            c = command_;
        }
    }
    if (onHold)
        onHold(false);
    return c;
}

RunResult GdbSession::drive(Run &run, const std::function<void()> &start, PlannedChanges *planned) {
    run_ = &run;
    ctx_ = &run;
    history_.begin(run, this);
    history_.plan(planned);
    start();
    if (detached_ && userInterrupted()) {
        run.endRun(Verdict::Kind::Interrupted, "interrupted while waiting for a debugger");
        run.runUntil(Run::NEVER);
        return run.finish();
    }
    // The first stop is at the first instruction boundary, where the first checkpoint is kept.
    first_ = true;
    gdb::StopReason stop = goForward(false);
    for (;;) {
        const Command c = halt(stop);
        settle(c);
        if (c.kind == Command::Kind::End) {
            if (!run.ended()) {
                // The outputs have seen the run up to the furthest cycle it reached: it ends
                // there.
                if (run.cycles() < run.reached())
                    moveTo(run.reached());
                mode_ = Mode::Detached;
                run.endRun(c.endKind, c.endText);
                run.runUntil(Run::NEVER);
            }
            break;
        }
        if (c.kind == Command::Kind::Release) {
            if (run.ended())
                break;
            stop = runDetached();
            continue;
        }
        if (c.kind == Command::Kind::Goto) {
            stop = moveTo(c.cycle, true);
            continue;
        }
        switch (c.how) {
        case gdb::Resume::Continue:
        case gdb::Resume::Step:
            if (run.ended())
                goto finished; // the debugger hears the exit status once the run is over
            stop = goForward(c.how == gdb::Resume::Step);
            // A call of the debugger's returns where it stops at its return address.
            if (diversion_ && !diversion_->calls.empty() &&
                (run.reg(REG_PC) & ~1u) == diversion_->calls.back())
                diversion_->calls.pop_back();
            break;
        case gdb::Resume::ReverseContinue:
        case gdb::Resume::ReverseStep:
            stop = goBack(c.how == gdb::Resume::ReverseStep);
            break;
        }
    }
finished:
    run.setWatch(nullptr);
    return run.finish();
}

void GdbSession::settle(const Command &c) {
    Run &run = *run_;
    const bool resume = c.kind == Command::Kind::Resume &&
                        (c.how == gdb::Resume::Continue || c.how == gdb::Resume::Step);
    // gdb's call: the PC moved to the function, lr at a breakpoint of its own, and a continue.
    const uint32_t lr = run.reg(REG_LR) & ~1u;
    const bool call = c.kind == Command::Kind::Resume && c.how == gdb::Resume::Continue &&
                      pcWritten_ && breakpoints_.count(lr) && !run.ended();
    const bool written = written_;
    std::shared_ptr<const Checkpoint> before = std::move(beforeWrites_);
    written_ = false;
    beforeWrites_.reset();
    if (diversion_) {
        if (call)
            diversion_->calls.push_back(lr);
        else if (!resume || run.ended() || diversion_->calls.empty())
            endDiversion();
        return;
    }
    if (!written)
        return;
    if (call && before) {
        // The call runs on the run as it was at the stop, changed as gdb set it up.
        diversion_ = Diversion{std::move(before), {lr}};
        run.divert();
        return;
    }
    history_.changed();
}

void GdbSession::endDiversion() {
    Run &run = *run_;
    const uint64_t origin = diversion_->origin->cycle;
    run.restore(diversion_->origin, Run::Restore::Quiet);
    diversion_.reset();
    pcWritten_ = false;
    pendingWatch_.reset();
    next_ = origin;
    forgetFrom(origin);
}

gdb::StopReason GdbSession::stopHere() const {
    if (run_->ended())
        return verdictStop(run_->verdict());
    return gdb::StopReason::trap();
}

uint64_t GdbSession::nextAfter(uint64_t cycle) const {
    const bool dense =
        mode_ == Mode::Scan ||
        (mode_ == Mode::Forward && (stepping_ || !breakpoints_.empty() || !watches_.empty()));
    if (dense)
        return cycle + 1;
    uint64_t next = cycle + SPARSE_INTERVAL;
    const uint64_t save = history_.nextCheckpoint();
    if (save > cycle)
        next = std::min(next, save);
    return next;
}

bool GdbSession::reached(Run &run) {
    const uint64_t cycle = run.cycles();
    // At a debugger's change the history takes first, the watch is told of the cycle again.
    if (!diversion_ && !history_.boundary())
        return false;
    const uint32_t pc = run.reg(REG_PC);
    bool go = true;
    switch (mode_) {
    case Mode::Forward:
        go = !forwardStop(cycle, pc);
        break;
    case Mode::Scan:
        scanned(cycle, pc);
        go = !scanInterrupted_;
        break;
    case Mode::Navigate:
        if (navInterruptible_ && interrupt_ && interrupt_->check()) {
            navInterrupted_ = true;
            go = false;
        }
        break;
    case Mode::Detached:
        if (attachPending_.exchange(false)) {
            mode_ = Mode::Forward;
            forwardStop_ = gdb::StopReason::trap();
            go = false;
        }
        break;
    }
    next_ = nextAfter(cycle);
    return go;
}

// Whether the core stops for the debugger at this boundary (forwardStop_ says why).
bool GdbSession::forwardStop(uint64_t cycle, uint32_t pc) {
    std::optional<gdb::StopReason> why;
    if (first_) {
        first_ = false;
        why = gdb::StopReason::trap();
    } else if (cycle == resumeCycle_) {
        // The first instruction of the resume: gdb steps over a breakpoint it stopped at by
        // itself, but one at a PC it set (calling a function, say) stops the core.
        if (pcWritten_ && breakpoints_.count(pc))
            why = gdb::StopReason::atBreakpoint(gdb::BreakType::Software);
    } else if (pendingWatch_) {
        why = *pendingWatch_;
    } else if (breakpoints_.count(pc)) {
        why = gdb::StopReason::atBreakpoint(gdb::BreakType::Software);
    } else if (stepping_) {
        why = gdb::StopReason::trap();
    } else if (interrupt_ &&
               (nextAfter(cycle) == cycle + 1 ? interrupt_->poll() : interrupt_->check())) {
        why = gdb::StopReason::interrupted();
    }
    pendingWatch_.reset();
    pcWritten_ = false;
    forwardStop_ = why;
    return why.has_value();
}

void GdbSession::scanned(uint64_t cycle, uint32_t pc) {
    if (cycle < scanBefore_) {
        std::optional<gdb::StopReason> hit;
        if (scanEvery_)
            hit = gdb::StopReason::trap();
        else if (pendingWatch_)
            hit = *pendingWatch_;
        else if (breakpoints_.count(pc))
            hit = gdb::StopReason::atBreakpoint(gdb::BreakType::Software);
        if (hit) {
            scanHit_ = cycle;
            scanStop_ = *hit;
        }
    }
    pendingWatch_.reset();
    if (interrupt_ && interrupt_->poll())
        scanInterrupted_ = true;
}

gdb::StopReason GdbSession::goForward(bool step) {
    Run &run = *run_;
    mode_ = Mode::Forward;
    stepping_ = step;
    resumeCycle_ = first_ ? Run::NEVER : run.cycles();
    pendingWatch_.reset();
    forwardStop_.reset();
    next_ = run.cycles();
    run.setWatch(this);
    if (diversion_) {
        // Nothing of a diversion is kept: no checkpoint, no change of the history's.
        if (!run.runUntil(Run::NEVER)) {
            gdb::StopReason s = verdictStop(run.verdict());
            s.console = "bootsim: the diversion from cycle " +
                        std::to_string(diversion_->origin->cycle) + " ended (" +
                        run.verdict().line() +
                        "); the run itself goes on from there when resumed\n";
            return s;
        }
        return forwardStop_ ? *forwardStop_ : gdb::StopReason::trap();
    }
    if (!history_.runOn(Run::NEVER))
        return verdictStop(run.verdict());
    return forwardStop_ ? *forwardStop_ : gdb::StopReason::trap();
}

gdb::StopReason GdbSession::runDetached() {
    Run &run = *run_;
    mode_ = Mode::Detached;
    // The core goes on at least one instruction before a debugger attaching at once stops it.
    next_ = run.cycles() + 1;
    run.setWatch(this);
    if (!history_.runOn(Run::NEVER))
        return verdictStop(run.verdict());
    return forwardStop_ ? *forwardStop_ : gdb::StopReason::trap();
}

void GdbSession::restoring(uint64_t cycle, bool change) {
    next_ = cycle;
    // A watchpoint the last instruction hit before a change is still told of at its cycle.
    if (!change)
        pendingWatch_.reset();
    forgetFrom(cycle);
}

gdb::StopReason GdbSession::moveTo(uint64_t cycle, bool interruptible) {
    Run &run = *run_;
    mode_ = Mode::Navigate;
    next_ = run.cycles();
    navInterruptible_ = interruptible;
    navInterrupted_ = false;
    run.setWatch(this);
    const bool going = history_.seek(cycle);
    navInterruptible_ = false;
    if (navInterrupted_) {
        navInterrupted_ = false;
        gdb::StopReason s = gdb::StopReason::interrupted();
        s.console = "bootsim: monitor goto " + std::to_string(cycle) + " interrupted at cycle " +
                    std::to_string(run.cycles()) + "\n";
        return s;
    }
    if (!going)
        return verdictStop(run.verdict());
    gdb::StopReason s = gdb::StopReason::trap();
    if (interruptible)
        s.console = "bootsim: at cycle " + std::to_string(run.cycles()) + " (monitor goto " +
                    std::to_string(cycle) + ")\n";
    return s;
}

gdb::StopReason GdbSession::goBack(bool step) {
    Run &run = *run_;
    const uint64_t from = run.cycles();
    history_.commit();
    if (from == 0 || history_.empty())
        return gdb::StopReason::atHistoryBegin();
    scanInterrupted_ = false;
    // The stretches between checkpoints, the latest first, until one holds a hit.
    const bool found = history_.replayBack(
        from,
        [this, &run, from, step](uint64_t begin) {
            mode_ = Mode::Scan;
            scanBefore_ = from;
            scanEvery_ = step;
            scanHit_.reset();
            next_ = begin;
            run.setWatch(this);
        },
        [this]() { return scanInterrupted_ || scanHit_; });
    if (found && scanInterrupted_) {
        scanInterrupted_ = false;
        mode_ = Mode::Navigate;
        return gdb::StopReason::interrupted();
    }
    if (found) {
        const gdb::StopReason hit = scanStop_;
        moveTo(*scanHit_);
        return hit;
    }
    moveTo(history_.start());
    return gdb::StopReason::atHistoryBegin();
}

bool GdbSession::allowsIdleSkip() const {
    // A counted pass would run past a breakpoint, a watched timer read or a step.
    return mode_ == Mode::Detached || mode_ == Mode::Navigate ||
           (mode_ == Mode::Forward && breakpoints_.empty() && watches_.empty() && !stepping_);
}

uint64_t GdbSession::idleStretchLimit() const {
    return mode_ == Mode::Detached ? UINT64_MAX : STRETCH_WITH_DEBUGGER;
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

void GdbSession::remember(const BusRecord &r, uint64_t count, uint64_t stride) {
    // An entry holds accesses evenly apart, so that going back can cut it at any cycle.
    if (!recent_.empty()) {
        Recent &last = recent_[(recentNext_ + RECENT_ACCESSES - 1) % RECENT_ACCESSES];
        const uint64_t lastCycle = last.cycle + (last.count - 1) * last.stride;
        if (last.function == &r.function && last.access == r.access && r.cycle >= lastCycle) {
            const uint64_t gap = r.cycle - lastCycle;
            if ((last.count == 1 || last.stride == gap) && (count == 1 || stride == gap)) {
                last.stride = gap;
                last.count += count;
                return;
            }
        }
    }
    const Recent entry{r.access, &r.function, count, r.cycle, count > 1 ? stride : 0};
    if (recent_.size() < RECENT_ACCESSES)
        recent_.push_back(entry);
    else
        recent_[recentNext_] = entry;
    recentNext_ = (recentNext_ + 1) % RECENT_ACCESSES;
}

void GdbSession::forgetFrom(uint64_t cycle) {
    std::vector<Recent> kept;
    const size_t n = recent_.size();
    const size_t first = n < RECENT_ACCESSES ? 0 : recentNext_;
    for (size_t i = 0; i < n; ++i) {
        Recent r = recent_[(first + i) % n];
        if (r.cycle >= cycle)
            continue;
        // Of a repeated access, those before the cycle: the replay makes the others again.
        if (r.stride != 0)
            r.count = std::min(r.count, (cycle - 1 - r.cycle) / r.stride + 1);
        kept.push_back(r);
    }
    recent_ = std::move(kept);
    recentNext_ = recent_.size() % RECENT_ACCESSES;
}

void GdbSession::access(const BusRecord &r) {
    repeatedAccess(r, 1, 0);
}

void GdbSession::repeatedAccess(const BusRecord &r, uint64_t count, uint64_t stride) {
    remember(r, count, stride);
    if (mode_ != Mode::Detached && mode_ != Mode::Navigate && !watches_.empty())
        watched(r.access.addr, r.access.width / 8u, r.access.dir == chip::Dir::Write);
}

void GdbSession::memory(uint32_t addr, int size, bool write) {
    if (mode_ != Mode::Detached && mode_ != Mode::Navigate && !watches_.empty())
        watched(addr, static_cast<uint32_t>(size), write);
}

void GdbSession::ended(RunContext &, const Verdict &v) {
    verdict_ = v;
}

// ---- the debugger's side

gdb::Registers GdbSession::readRegisters() {
    gdb::Registers regs{};
    for (int i = 0; i < gdb::REGISTER_COUNT; ++i)
        regs[static_cast<size_t>(i)] = ctx_->reg(i);
    return regs;
}

std::optional<std::string> GdbSession::beginChange() {
    if (run_->ended())
        return "bootsim: the " + std::string(diversion_ ? "diversion" : "run") + " has ended (" +
               run_->verdict().text + "); nothing can change it";
    if (diversion_)
        return std::nullopt;
    try {
        if (run_->cycles() < run_->reached()) {
            // The past stays as it was: the change goes to a diversion from here.
            diversion_ = Diversion{run_->save(), {}};
            run_->divert();
        } else if (!written_) {
            beforeWrites_ = run_->save();
        }
    } catch (const std::runtime_error &) {
        // A host file is open: the run cannot be saved.
        if (run_->cycles() < run_->reached())
            return std::string("bootsim: a host file is open, so the run cannot be kept aside "
                               "for a change in the past");
    }
    written_ = true;
    return std::nullopt;
}

bool GdbSession::writeRegisters(const gdb::Registers &regs, std::string &why) {
    const uint32_t cpsr = regs[gdb::CPSR_INDEX];
    if (readRegisters() == regs)
        return true;
    const uint32_t oldCpsr = ctx_->reg(REG_CPSR);
    if (std::optional<std::string> refused = refusedCpsr(oldCpsr, cpsr)) {
        why = *refused;
        return false;
    }
    if (std::optional<std::string> refused = beginChange()) {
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
        pcWritten_ = true;
    }
    return true;
}

// In another mode's bank the register is read (or written) with the core switched to that mode
// and back, nothing else of it changed.
std::optional<uint32_t> GdbSession::readExtraRegister(unsigned index) {
    if (index == CONTROL_REGISTER_INDEX)
        return ctx_->controlRegister();
    if (index > CONTROL_REGISTER_INDEX)
        return std::nullopt;
    const Banked &b = BANKED[index];
    const uint32_t cpsr = ctx_->reg(REG_CPSR);
    const uint32_t now = cpsr & CPSR_MODE_MASK;
    if (now == b.mode || (b.mode == MODE_SYS && now == MODE_USR))
        return ctx_->reg(b.reg);
    ctx_->setReg(REG_CPSR, (cpsr & ~CPSR_MODE_MASK) | b.mode);
    const uint32_t v = ctx_->reg(b.reg);
    ctx_->setReg(REG_CPSR, cpsr);
    return v;
}

bool GdbSession::writeExtraRegister(unsigned index, uint32_t value, std::string &why) {
    if (index == CONTROL_REGISTER_INDEX) {
        why = "cp15_c1: bootsim cannot change the control register: its core has no MMU, "
              "caches or byte order to switch";
        return false;
    }
    if (index > CONTROL_REGISTER_INDEX)
        return false;
    if (readExtraRegister(index) == value)
        return true;
    if (std::optional<std::string> refused = beginChange()) {
        why = *refused;
        return false;
    }
    const Banked &b = BANKED[index];
    const uint32_t cpsr = ctx_->reg(REG_CPSR);
    const uint32_t now = cpsr & CPSR_MODE_MASK;
    if (now == b.mode || (b.mode == MODE_SYS && now == MODE_USR)) {
        ctx_->setReg(b.reg, value);
        return true;
    }
    ctx_->setReg(REG_CPSR, (cpsr & ~CPSR_MODE_MASK) | b.mode);
    ctx_->setReg(b.reg, value);
    ctx_->setReg(REG_CPSR, cpsr);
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
    if (beginChange())
        return false;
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

} // namespace sim
