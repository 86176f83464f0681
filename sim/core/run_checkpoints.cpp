// A run's checkpoints: its state saved whole, part by part, restored whole and compared.
#include <algorithm>
#include <stdexcept>

#include "core/run.h"

namespace sim {

const MemoryImage &Run::baseMemory() const {
    static const MemoryImage none;
    return base_ ? base_->memory : none;
}

std::vector<uint32_t> Run::writtenPages() const {
    std::vector<uint32_t> written = engine_->writtenPages();
    std::sort(written.begin(), written.end());
    return written;
}

PageReader Run::pageReader() {
    return [this](uint32_t page, uint8_t *dst) { engine_->readPage(page, dst); };
}

std::shared_ptr<const Checkpoint> Run::save() {
    if (!config_.checkpoints)
        throw std::logic_error("run: checkpoints need SimConfig::checkpoints");
    // A checkpoint is a run that goes on from it; an ended run has its verdict instead.
    if (ended_)
        throw std::runtime_error("run: a run that has ended is not kept as a checkpoint");
    // Throws while a host file is open, before anything changes.
    Semihost::State semihost = semihost_->state();
    // One value per part, in the order Checkpoint declares them (a part left out is a compile
    // error: -Wmissing-field-initializers). Of memory, the pages written since the last save or
    // restore are copied; the others are shared.
    auto cp = std::make_shared<const Checkpoint>(Checkpoint{
        cycles_,
        resumePc_,
        engine_->saveContext(),
        baseMemory().next(writtenPages(), pageReader()),
        model_.state(),
        udelay_,
        calls_ ? std::optional<CallTracker::State>(calls_->state()) : std::nullopt,
        stream_.state(),
        idle_,
        std::move(semihost),
        book_,
    });
    engine_->clearWritten();
    base_ = cp;
    return cp;
}

void Run::restore(std::shared_ptr<const Checkpoint> cp, Restore how) {
    if (running_)
        throw std::logic_error("run: restore while the run is executing");
    if (!cp || !config_.checkpoints)
        throw std::logic_error("run: restore needs a checkpoint and SimConfig::checkpoints");

    // Every page written since, and every page the two memories hold differently.
    static const MemoryPage zeros{};
    const MemoryImage &to = cp->memory;
    std::vector<uint32_t> pages = baseMemory().pagesHeldDifferently(to);
    const std::vector<uint32_t> &written = engine_->writtenPages();
    pages.insert(pages.end(), written.begin(), written.end());
    std::sort(pages.begin(), pages.end());
    pages.erase(std::unique(pages.begin(), pages.end()), pages.end());
    for (uint32_t p : pages) {
        const MemoryPage *page = to.find(p);
        const uint8_t *bytes = (page ? page : &zeros)->bytes.data();
        // Writing on-chip memory drops the code translated from it: not where it holds the
        // checkpoint's bytes already (code a fault wrote and put back).
        if (p >= RAM_PAGES) {
            std::array<uint8_t, PAGE_SIZE> live;
            engine_->readPage(p, live.data());
            if (std::equal(live.begin(), live.end(), bytes))
                continue;
        }
        engine_->writePage(p, bytes);
    }
    engine_->clearWritten();

    // Each of the other parts takes its state back whole.
    engine_->restoreContext(cp->cpu);
    pairSuffix_ = NO_PAIR;
    loop_.pc = NO_PAIR;
    model_.restore(cp->chip);
    model_.clearErrors();
    udelay_ = cp->udelay;
    if (calls_ && cp->calls)
        calls_->restore(*cp->calls);
    stream_.restore(cp->stream);
    idle_ = cp->idle;
    pathInputs_.valid = false;
    // A run of its own from the checkpoint tells the outputs of the passes from there on only:
    // those of a stretch held at the checkpoint are emulated or counted afresh.
    if (how == Restore::Fresh)
        idle_.held = HeldStretch();
    stream_.setHeld(idle_.held.open);
    semihost_->restore(cp->semihost);
    book_ = cp->run;
    pc_ = book_.lastPc;

    if (how == Restore::Quiet) {
        if (!diverted_)
            reached_ = std::max(reached_, cycles_);
    } else {
        result_ = RunResult();
        reached_ = 0;
    }
    cycles_ = cp->cycle;
    diverted_ = false;
    quiet_ = how == Restore::Quiet && cycles_ < reached_;
    stream_.setQuiet(quiet_);

    resumePc_ = cp->pc;
    base_ = std::move(cp);
    started_ = true;
    ended_ = false;
    paused_ = true;
    pendingEnd_.reset();
    stackAtEnd_.reset();
    verdict_ = Verdict();
    readFault_ = ReadFault();
    corrupted_.reset();
    pauseAt_ = NEVER;
    if (watch_)
        watchNext_ = watch_->nextCycle();
    setNextCheck();
    setNextBoundary();
}

StateComparison Run::compare(const Checkpoint &cp) {
    StateComparison c;
    c.cycle = cycles_ == cp.cycle;
    c.cpu = engine_->contextEquals(cp.cpu);
    c.memory = c.cpu && baseMemory().sameBytes(cp.memory, writtenPages(), pageReader());
    const bool sameCalls =
        calls_ ? cp.calls.has_value() && calls_->state() == *cp.calls : !cp.calls.has_value();
    c.rest = !pendingEnd_ && book_.lastPc == cp.run.lastPc && udelay_.openEquals(cp.udelay) &&
             sameCalls && model_.sameScripts(cp.chip) && !semihost_->holdsHostFile() &&
             semihost_->state() == cp.semihost;
    c.registers = model_.valueDifferences(cp.chip);
    return c;
}

StateComparison Run::compareAtReturn(const Checkpoint &cp, const PollRegs &regs, uint32_t ignored) {
    constexpr size_t CPSR_SLOT = POLL_REG_COUNT - 1;
    constexpr uint32_t SP_BIT = 1u << REG_SP;
    StateComparison c;
    c.cycle = true;
    PollRegs mine;
    engine_->readPollRegs(ALL_POLL_REGS, mine.data());
    bool same = ((mine[CPSR_SLOT] ^ regs[CPSR_SLOT]) & ~(ignored & CPSR_FLAGS)) == 0;
    for (size_t r = 0; r < CPSR_SLOT; ++r)
        if (mine[r] != regs[r] && ((ignored & ~SP_BIT) & (1u << r)) == 0)
            same = false;
    if (same) {
        // The rest of the processor compared whole, with the registers that may differ as cp
        // has them for the time of the comparison.
        auto set = [this](const PollRegs &values, const PollRegs &from) {
            for (size_t r = 0; r < CPSR_SLOT; ++r)
                if (values[r] != from[r])
                    engine_->setReg(static_cast<int>(r), values[r]);
            if (values[CPSR_SLOT] != from[CPSR_SLOT])
                engine_->setReg(REG_CPSR, values[CPSR_SLOT]);
        };
        set(regs, mine);
        c.cpu = engine_->contextEquals(cp.cpu);
        set(mine, regs);
    }
    c.memory = c.cpu && baseMemory().sameBytes(cp.memory, writtenPages(), pageReader());
    const bool sameCalls =
        calls_ ? cp.calls.has_value() && calls_->state() == *cp.calls : !cp.calls.has_value();
    c.rest = !pendingEnd_ && book_.lastPc == cp.run.lastPc && udelay_.open() && cp.udelay.open() &&
             sameCalls && model_.sameScripts(cp.chip) && !semihost_->holdsHostFile() &&
             semihost_->state() == cp.semihost;
    c.registers = model_.valueDifferences(cp.chip);
    return c;
}

StateDigest Run::stateDigest() {
    StateDigest d;
    d.position = positionDigest(cycles_, resumePc_);
    d.cpu = engine_->saveContext().hash();
    // Every page as the engine holds it, whatever was saved of it.
    std::array<uint8_t, PAGE_SIZE> bytes;
    for (uint32_t p = 0; p < PAGE_COUNT; ++p) {
        engine_->readPage(p, bytes.data());
        d.memory += pageDigest(p, hashPage(bytes.data()));
    }
    d.chip = digestOf(model_.state());
    d.udelay = udelay_.digest();
    d.calls = calls_ ? calls_->state().digest() : 0;
    d.stream = stream_.state().digest();
    d.idle = idle_.digest();
    d.semihost = digestOf(semihost_->state());
    d.run = book_.digest();
    return d;
}

} // namespace sim
