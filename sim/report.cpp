/*
 * Formats a RunResult as plain text made of labelled lines, in one of two layouts: a boot run or
 * the call of one function. Both build a single string from top to bottom and close the same way,
 * with the refused accesses, the warning count and the verdict. The result is only read, and the
 * text goes back to the caller instead of being printed here.
 */
#include "report.h"

#include <cstdio>

#include "memory_map.h"

namespace sim {

namespace {

std::string hex(uint32_t v) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "0x%08X", static_cast<unsigned>(v));
    return buf;
}

// The label is padded to 15 columns so that the texts line up. A longer label would run into its
// text, and snprintf would cut it after 23 characters.
std::string line(const char *label, const std::string &text) {
    char buf[24];
    std::snprintf(buf, sizeof buf, "%-15s", label);
    return std::string(buf) + text + "\n";
}

std::string verdictLine(const RunResult &r) {
    std::string v = r.passed() ? "OK: " : "FAILED: ";
    v += r.verdict.text;
    // A verdict can be ok although the model refused accesses. Its text alone would not show that,
    // so the count is added.
    if (r.verdict.ok && !r.modelErrors.empty())
        v += "; but the chip model refused " + std::to_string(r.modelErrors.size()) + " access(es)";
    return line("verdict", v);
}

// Empty when there is nothing to report, so callers append it without a check.
std::string errorLines(const RunResult &r) {
    std::string out;
    if (!r.modelErrors.empty()) {
        out += line("refused", std::to_string(r.modelErrors.size()) + " access(es):");
        for (const ModelError &e : r.modelErrors)
            out += "  " + e.text + " at " + hex(e.pc) + " (" +
                   (e.function.empty() ? std::string("?") : e.function) + ")\n";
    }
    if (!r.warnings.empty())
        out += line("warnings", std::to_string(r.warnings.size()) + " (on standard error)");
    return out;
}

} // namespace

// Cycles divided by MHz give microseconds: 4800 cycles at 48 MHz read "100.00 us at 48 MHz". A
// clock of 0 cannot be a divisor and gets a sentence instead.
std::string formatDuration(uint64_t cycles, uint32_t mhz) {
    if (mhz == 0)
        return "no time in microseconds: the system clock is undefined";
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.2f us at %u MHz",
                  static_cast<double>(cycles) / static_cast<double>(mhz),
                  static_cast<unsigned>(mhz));
    return buf;
}

std::string formatBootSummary(const RunResult &r, const std::string &image) {
    std::string out = "--- bootsim ---\n";
    out += line("image", image);
    // The low byte holds two 4-bit fields: an identity ending in 0x21 shows revision 2,
    // sub-revision 1.
    out += line("chip identity", hex(r.chipId) + ": revision " +
                                     std::to_string((r.chipId >> 4) & 0xF) + ", sub-revision " +
                                     std::to_string(r.chipId & 0xF));
    out += line("system clock",
                (r.clockMhz ? std::to_string(r.clockMhz) + " MHz" : std::string("undefined")) +
                    " from " + r.clockSource);
    out += line("boot time",
                std::to_string(r.cycles) + " cycles, " + formatDuration(r.cycles, r.clockMhz));
    // Converted to cycles so that the needed wait can be compared with udelayCycles on the same
    // line.
    uint64_t required = r.udelayRequiredTicks * CYCLES_PER_TICK;
    out +=
        line("udelay", std::to_string(r.udelayCalls) + " calls, " + std::to_string(r.udelayCycles) +
                           " cycles inside; the waits needed " + std::to_string(required) + " (" +
                           std::to_string(r.udelayRequiredTicks) + " ticks x " +
                           std::to_string(CYCLES_PER_TICK) + ")");
    out += line("bus accesses", std::to_string(r.busAccesses));
    out += errorLines(r);
    out += verdictLine(r);
    return out;
}

std::string formatCallSummary(const RunResult &r, const std::string &function,
                              const std::vector<uint32_t> &args) {
    std::string call = function + "(";
    for (size_t i = 0; i < args.size(); ++i)
        call += (i ? ", " : "") + hex(args[i]);
    call += ")";
    std::string out = "--- bootsim call ---\n";
    out += line("call", call);
    // r0 is shown as a result only when the function came back; other verdicts leave this line
    // out.
    if (r.verdict.kind == Verdict::Kind::Returned)
        out += line("returned", "r0 = " + hex(r.r0) + " (" + std::to_string(r.r0) + ")");
    out +=
        line("time", std::to_string(r.cycles) + " cycles, " + formatDuration(r.cycles, r.clockMhz));
    out += line("bus accesses", std::to_string(r.busAccesses));
    out += errorLines(r);
    out += verdictLine(r);
    return out;
}

} // namespace sim
