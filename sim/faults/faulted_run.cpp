/*
 * Carries out single faulted runs and classifies how they end against the golden run. A Worker
 * restores a golden checkpoint, runs to the fault's site, injects the fault and continues. It also
 * acts as the run's watch: once the fault has settled, it compares the state at later checkpoints
 * and stops where the rest can be taken from the golden run. replay does one run from boot to its
 * end, with no such shortcut.
 */
#include "faults/faulted_run.h"

#include <vector>

#include "image/disassembler.h"
#include "text.h"

namespace sim::faults {

namespace {

// The instruction word at addr (size 2 or 4), as a number.
bool readWord(Run &run, uint32_t addr, uint32_t size, uint32_t &word) {
    uint8_t b[4] = {0, 0, 0, 0};
    if (!run.readMemory(addr, b, size))
        return false;
    word = size == 2 ? chip::loadBe16(b) : chip::loadBe32(b);
    return true;
}

bool writeWord(Run &run, uint32_t addr, uint32_t size, uint32_t word) {
    uint8_t b[4];
    if (size == 2) {
        // High byte first, to match loadBe16: 0x1234 is stored as 0x12, 0x34.
        b[0] = static_cast<uint8_t>(word >> 8);
        b[1] = static_cast<uint8_t>(word);
    } else {
        chip::storeBe32(b, word);
    }
    return run.writeMemory(addr, b, size);
}

// An instruction word as it was before a fault wrote over it.
struct SavedWord {
    // size is the number of bytes overwritten, which for a four-byte Thumb instruction is 2.
    uint32_t addr;
    uint32_t size;
    uint32_t word;
};

// N instructions from addr made ones that do nothing (see THUMB_NOP); the words they were.
std::vector<SavedWord> patchSkips(Run &run, uint32_t addr, bool thumb, unsigned count) {
    std::vector<SavedWord> saved;
    for (unsigned i = 0; i < count; ++i) {
        uint8_t b[4] = {0, 0, 0, 0};
        // Four bytes are needed to recognise a Thumb pair; two are tried in case the memory ends
        // there.
        if (!run.readMemory(addr, b, 4) && !run.readMemory(addr, b, 2))
            break;
        const uint32_t size = instructionSize(b, thumb);
        // In Thumb only the first halfword changes, even for a pair, while addr moves on by the
        // full size. With a pair at 0x100 and a count of 2, the halfwords at 0x100 and 0x104 are
        // patched.
        const uint32_t patched = thumb ? 2 : 4;
        uint32_t word = 0;
        readWord(run, addr, patched, word);
        saved.push_back(SavedWord{addr, patched, word});
        writeWord(run, addr, patched,
                  !thumb      ? ARM_NOP
                  : size == 4 ? THUMB_BRANCH_OVER_PAIR
                              : THUMB_NOP);
        addr += size;
    }
    return saved;
}

// The run is paused at the site's cycle: makes the fault. settled: the first cycle from which
// the fault has done all it does; NEVER for a fault that stays. False when the run ended on the
// way.
bool inject(Run &run, const Golden &golden, const Fault &f, uint64_t &settled) {
    const Site &s = golden.sites()[f.site];
    settled = Run::NEVER;
    switch (f.model.model) {
    case Model::Skip: {
        const std::vector<SavedWord> saved = patchSkips(run, s.pc, s.thumb, f.model.count);
        if (f.permanent)
            return true;
        // One cycle for each patched instruction: three from cycle 500 run until 503, and then the
        // old words go back. Fewer may have been patched than asked for, hence saved.size().
        if (!run.runUntil(s.cycle + saved.size()))
            return false;
        for (const SavedWord &w : saved)
            writeWord(run, w.addr, w.size, w.word);
        settled = run.cycles();
        return true;
    }
    case Model::Flip: {
        uint32_t word = 0;
        if (!readWord(run, s.pc, s.size, word))
            return true;
        // Bit 3 flips with the mask 8. The changed word stays in place for one cycle unless the
        // fault is permanent.
        writeWord(run, s.pc, s.size, word ^ (1u << f.bit));
        if (f.permanent)
            return true;
        if (!run.runUntil(s.cycle + 1))
            return false;
        writeWord(run, s.pc, s.size, word);
        settled = run.cycles();
        return true;
    }
    // The corruption is only set up here and the run does not advance, so settled is computed
    // instead of read from the run.
    case Model::Read:
        run.corruptRead(f.read, f.corruption.keep, f.corruption.flip);
        settled = s.cycle + 1;
        return true;
    case Model::Reg:
        // The site's instruction runs first, so that the value set afterwards replaces anything it
        // wrote to the register.
        if (!run.runUntil(s.cycle + 1))
            return false;
        run.setReg(static_cast<int>(f.reg), f.value);
        settled = run.cycles();
        return true;
    }
    return true;
}

RunEnd endOf(Run &run, const RunResult &r) {
    RunEnd e;
    e.verdict = r.verdict;
    e.cycles = r.cycles;
    e.values = run.chip().values();
    e.waits = run.udelay().waits();
    e.refusals = r.modelErrorCount;
    return e;
}

// Whether none of the registers is read by the golden run from cycle on.
bool readNoMore(const Golden &golden, const std::vector<uint32_t> &registers, uint64_t cycle) {
    // A register that differs does not matter if the golden run never reads it again: with a last
    // read at 900, checkpoint 1000 passes, but a last read at 1000 does not. One absent from
    // uses() was not read.
    for (uint32_t r : registers) {
        auto it = golden.uses().find(r);
        if (it != golden.uses().end() && it->second.lastRead != RegisterUse::NEVER &&
            it->second.lastRead >= cycle)
            return false;
    }
    return true;
}

// The end of a run that met the golden run at checkpoint cp (see the header).
RunEnd endFrom(const Golden &golden, Run &run, const Checkpoint &cp,
               const std::vector<uint32_t> &registers) {
    // Starts from the golden end and puts in what differs. A differing register keeps the faulted
    // run's value unless the golden run writes it from the checkpoint on. The waits are the run's
    // own so far, then the golden ones that end at or after the checkpoint.
    RunEnd e = golden.end();
    for (uint32_t r : registers) {
        auto it = golden.uses().find(r);
        const bool writtenAgain = it != golden.uses().end() &&
                                  it->second.lastWrite != RegisterUse::NEVER &&
                                  it->second.lastWrite >= cp.cycle;
        if (!writtenAgain)
            e.values[r] = run.chip().value(r);
    }
    e.waits = run.udelay().waits();
    for (const Wait &w : golden.end().waits)
        if (w.end >= cp.cycle)
            e.waits.push_back(w);
    e.refusals = run.refusalCount();
    return e;
}

} // namespace

Worker::Worker(const ElfImage &image, const SimConfig &config, const Golden &golden, bool fromReset)
    : image_(image), golden_(golden), fromReset_(fromReset), symbols_(image.symbols),
      config_(config) {
    // The engine is built from this changed copy, so it has to come last. Checkpoints are on
    // because run() restores them; the outputs and observers are cut off.
    config_.maxCycles = golden.hangBudget();
    config_.checkpoints = true;
    config_.observers.clear();
    config_.console = nullptr;
    config_.warn = nullptr;
    config_.progress = nullptr;
    config_.onAccess = nullptr;
    config_.onEvent = nullptr;
    config_.keepEvents = false;
    run_ = std::make_unique<Run>(image, symbols_, config_);
}

// NEVER once next_ is past the list, which is how run() turns the comparison off.
uint64_t Worker::nextCycle() const {
    const auto &cps = golden_.checkpoints();
    return next_ < cps.size() ? cps[next_]->cycle : Run::NEVER;
}

// Returning false pauses the run at a matching checkpoint, with met_ set for run() to see.
// Otherwise next_ moves to a checkpoint at least one cycle later, so the same one is not compared
// twice.
bool Worker::reached(Run &run) {
    const auto &cps = golden_.checkpoints();
    const Checkpoint &cp = *cps[next_];
    if (run.cycles() == cp.cycle) {
        StateComparison c = run.compare(cp);
        if (c.machine() && readNoMore(golden_, c.registers, cp.cycle)) {
            met_ = &cp;
            metComparison_ = std::move(c);
            return false;
        }
    }
    next_ = golden_.atOrAfter(run.cycles() + 1);
    return true;
}

FaultResult Worker::run(const Fault &f) {
    if (++runs_ > ENGINE_RUNS) {
        // The old engine is released first, so that two do not exist at once. The count restarts
        // at 1 because this run is already the new engine's first.
        run_.reset();
        run_ = std::make_unique<Run>(image_, symbols_, config_);
        runs_ = 1;
    }
    const Site &s = golden_.sites()[f.site];
    const std::shared_ptr<const Checkpoint> &cp =
        fromReset_ ? golden_.checkpoints().front() : golden_.before(s.cycle);
    FaultResult out;
    Run &run = *run_;
    run.restore(cp);
    // Left over from the previous run otherwise, and would make this one look as if it had met the
    // golden run.
    met_ = nullptr;
    bool going = run.runUntil(s.cycle);
    uint64_t settled = Run::NEVER;
    if (going)
        going = inject(run, golden_, f, settled);
    if (going) {
        // Comparing starts only when the fault has settled; a permanent fault never does and runs
        // to its verdict.
        next_ = !fromReset_ && settled != Run::NEVER ? golden_.atOrAfter(settled)
                                                     : golden_.checkpoints().size();
        run.setWatch(this);
        going = run.runUntil(Run::NEVER);
        run.setWatch(nullptr);
    }
    // executed counts from the restored checkpoint: restored at 1000 and met at 5000 gives 4000
    // cycles.
    if (going && met_) {
        out.end = endFrom(golden_, run, *met_, metComparison_.registers);
        out.endedEarly = true;
        out.executed = met_->cycle - cp->cycle;
    } else {
        const RunResult r = run.finish();
        out.end = endOf(run, r);
        out.interrupted = r.verdict.kind == Verdict::Kind::Interrupted;
        out.executed = r.cycles - cp->cycle;
    }
    out.classification = classify(golden_.end(), out.end);
    return out;
}

Replay replay(const ElfImage &image, const SimConfig &config, const Golden &golden,
              const Fault &f) {
    SymbolTable symbols(image.symbols);
    SimConfig c = config;
    // The same budget as in Worker, so that a hang is cut off at the same cycle. The caller's
    // other settings stay, observers included.
    c.maxCycles = golden.hangBudget();
    c.checkpoints = false;
    Run run(image, symbols, c);
    const Site &s = golden.sites()[f.site];
    run.startBoot();
    bool going = run.runUntil(s.cycle);
    // inject needs somewhere to store this, but nothing here reads it, as a replay does not end
    // early.
    uint64_t settled = 0;
    if (going)
        going = inject(run, golden, f, settled);
    if (going)
        run.runUntil(Run::NEVER);
    Replay r;
    r.result = run.finish();
    r.fault.end = endOf(run, r.result);
    r.fault.interrupted = r.result.verdict.kind == Verdict::Kind::Interrupted;
    r.fault.executed = r.result.cycles;
    r.fault.classification = classify(golden.end(), r.fault.end);
    return r;
}

} // namespace sim::faults
