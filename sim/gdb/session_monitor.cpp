// The monitor commands of the debugger on a run: the cycles, the last bus accesses, a register
// of the chip model, a move to a cycle and the verdict.
#include <algorithm>
#include <cstdio>

#include "chip_model.h"
#include "chip_setup.h"
#include "core/bounded_name.h"
#include "gdb/session.h"
#include "image/symbols.h"
#include "register_map.h"
#include "text.h"
#include "trace.h"

namespace sim {

using chip::hex;

// Cycles divided by MHz are microseconds: 5000 cycles at 200 MHz print as "5000 cycles, 25.00 us
// at 200 MHz".
std::string GdbSession::monitorCycles() {
    const uint64_t cycles = ctx_->cycles();
    const uint32_t mhz = ctx_->clockMhz();
    std::string out = std::to_string(cycles) + " cycles";
    // A clock of 0 has no time to give, and dividing by it would print an infinity.
    if (mhz) {
        char buf[64];
        std::snprintf(buf, sizeof buf, ", %.2f us at %u MHz", static_cast<double>(cycles) / mhz,
                      static_cast<unsigned>(mhz));
        out += buf;
    } else {
        out += " (the system clock is undefined)";
    }
    if (diversion_)
        out += "; in a diversion from cycle " + std::to_string(diversion_->origin->cycle) +
               ", thrown away when the run resumes or goes back";
    // After a move back the run stands before the furthest cycle it has reached, so both are
    // named.
    if (cycles < run_->reached())
        out += "; back from cycle " + std::to_string(run_->reached()) +
               ", the furthest the run has reached";
    return out + "\n";
}

std::string GdbSession::monitorTrace(unsigned count) {
    if (recent_.empty())
        return "no bus access yet\n";
    // Newest first, expanding repeated accesses, until count lines are taken: at most as many
    // as the ring has entries, however many are asked for.
    const size_t limit = std::min<size_t>(count, RECENT_ACCESSES);
    std::vector<std::string> lines;
    for (size_t i = 0; i < recent_.size() && lines.size() < limit; ++i) {
        // recentNext_ is the slot after the newest access, so i counts back from there. With 4
        // entries and recentNext_ at 1, i = 0, 1, 2 read slots 0, 3, 2. Adding the size before
        // subtracting keeps the unsigned sum from going below zero.
        const Recent &r =
            recent_[(recentNext_ + recent_.size() - 1 - i) % std::max<size_t>(recent_.size(), 1)];
        const std::string line = chip::formatAccess(r.access, boundedName(*r.function)) + "\n";
        // An access repeated a million times still adds no more lines than the limit leaves room
        // for.
        for (uint64_t k = 0; k < r.count && lines.size() < limit; ++k)
            lines.push_back(line);
    }
    std::string out;
    // The lines were taken newest first; walking them backwards prints the oldest at the top.
    for (auto it = lines.rbegin(); it != lines.rend(); ++it)
        out += *it;
    if (lines.size() < count)
        out += "(the last " + std::to_string(lines.size()) + " bus accesses: fewer than the " +
               std::to_string(count) + " asked for are kept)\n";
    return out;
}

// Without a value this only reads the register. With one, each refusal returns before preset, so
// the model is left as it was, and the reply reads the register back instead of echoing the value
// given.
std::string GdbSession::monitorChip(uint32_t addr, std::optional<uint32_t> value) {
    const chip::RegisterInfo *r = chip::findRegister(addr);
    // The register found has to start at the very address asked for.
    if (!r || r->addr != addr)
        return hex(addr) + " is no register of the chip model\n";
    if (value) {
        if (std::optional<std::string> why = chip::checkRegisterValue(addr, *value))
            return *why + "\n";
        if (addr == chip::TIMER_ADDR)
            return hex(addr) + " (" + r->name +
                   ") cannot be set: the chip model computes its value from the cycles (" +
                   hex(ctx_->chip().peek(addr)) + " now)\n";
        // Asked last, so that a value or register already refused never begins a change.
        if (std::optional<std::string> why = beginChange())
            return *why + "\n";
        ctx_->chip().preset(addr, *value);
    }
    // A 16-bit register shows 4 hex digits, any other 8.
    return hex(addr) + " (" + r->name +
           ") = " + hex(ctx_->chip().peek(addr), r->width == 16 ? 4 : 8) + "\n";
}

// Checks and arms a move without making it. On false, text holds the reason and a move armed
// earlier stays; on true, the new cycle replaces it. The budget itself is still a cycle one can go
// to.
bool GdbSession::monitorGoto(uint64_t cycle, std::string &text) {
    if (cycle > budget_) {
        text = "cycle " + std::to_string(cycle) + " is past the run's budget of " +
               std::to_string(budget_) + " cycles";
        return false;
    }
    // The end is known only once a move has run to the verdict; until then a cycle past it is
    // accepted here.
    if (const std::optional<uint64_t> end = history_.end(); end && cycle > *end) {
        text = "the run ends at cycle " + std::to_string(*end) + ", before cycle " +
               std::to_string(cycle);
        return false;
    }
    {
        // state_ is read under the lock, which the block releases before the move is armed.
        std::lock_guard<std::mutex> lock(mutex_);
        if (state_ == State::Finished) {
            text = "the run is over";
            return false;
        }
    }
    // gdb reads the registers and memory again only after a stop: the move is made by the
    // next resume, which stops there.
    gotoArmed_ = cycle;
    text = "the next continue or reverse-continue goes to cycle " + std::to_string(cycle) +
           " and stops there (now at cycle " + std::to_string(ctx_->cycles()) + ")\n";
    return true;
}

// The verdict of the ended run comes first, then the one the session holds; with neither, the run
// is reported as halted at its program counter.
std::string GdbSession::monitorVerdict() {
    if (run_ && run_->ended())
        return run_->verdict().line() + "\n";
    if (verdict_)
        return verdict_->line() + "\n";
    return "running: " + std::to_string(ctx_->cycles()) + " cycles so far, halted in " +
           ctx_->symbols().describe(ctx_->reg(REG_PC)) + "\n";
}

} // namespace sim
