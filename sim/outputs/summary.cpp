/*
 * Formats the result of a boot or of a single call as text, a labelled line at a time. Both
 * summaries share the helpers for time, errors and verdict, and put the verdict last so that it
 * follows the refusals and warnings it may depend on. The functions keep no state: they read the
 * RunResult and return a string, and printing is left to the caller. Outputs that failed turn the
 * verdict line to FAILED even when the run itself passed, while cut outputs are formatted apart
 * and leave it alone.
 */
#include "outputs/summary.h"

#include <cstdio>

#include "image/memory_map.h"
#include "printable.h"
#include "text.h"

namespace sim {

namespace {

// Bytes of an argument's memory shown in the summary.
constexpr size_t MAX_SHOWN_BYTES = 64;

using chip::hex;

std::string line(const std::string &label, const std::string &text) {
    char buf[24];
    // Pads the label to 15 columns, so "verdict" gets 8 spaces. A longer label pushes its text to
    // the right, and one over 23 characters is cut to fit buf.
    std::snprintf(buf, sizeof buf, "%-15s", label.c_str());
    return std::string(buf) + text + "\n";
}

// "4294967295, signed -1" for a value with the sign bit set, else the value alone.
std::string decimal(uint32_t v) {
    std::string out = std::to_string(v);
    if (v & 0x80000000u)
        out += ", signed " + std::to_string(static_cast<int32_t>(v));
    return out;
}

std::string verdictLine(const RunResult &r, const std::vector<std::string> &failedOutputs) {
    // Two things must hold for OK: the run passed and no output failed. The parts added below say
    // which of them did not.
    std::string v = r.passed() && failedOutputs.empty() ? "OK: " : "FAILED: ";
    v += r.verdict.text;
    // The verdict's own text reports success here, so the refused accesses are named to explain a
    // FAILED before it.
    if (r.verdict.ok && r.modelErrorCount != 0)
        v += "; but the chip model refused " + std::to_string(r.modelErrorCount) + " access(es)";
    if (!failedOutputs.empty()) {
        v += "; the run's output is incomplete:";
        for (size_t i = 0; i < failedOutputs.size(); ++i)
            v += (i ? "; " : " ") + failedOutputs[i];
    }
    return line("verdict", v);
}

std::string errorLines(const RunResult &r) {
    std::string out;
    // The count and the list are separate: the heading gives modelErrorCount, the lines below it
    // the entries held in modelErrors, and moreLines adds what it derives from the kinds.
    if (r.modelErrorCount != 0) {
        out += line("refused", std::to_string(r.modelErrorCount) + " access(es):");
        for (const ModelError &e : r.modelErrors)
            out += "  " + e.text + " at " + hex(e.pc) + " (" +
                   (e.function.empty() ? std::string("?") : e.function) + ")\n";
        for (const std::string &more : moreLines(r.modelErrorKinds))
            out += "  " + more + "\n";
    }
    if (r.warningCount != 0) {
        std::string text = std::to_string(r.warningCount) + " (on standard error";
        // More warnings were counted than kept, so the text says that standard error does not show
        // them all. The parenthesis opened above is closed in the line call below.
        if (r.warningCount > r.warnings.size())
            text += ": the first " + std::to_string(NoticeLog::KEPT_PER_KIND) + " of each kind";
        out += line("warnings", text + ")");
    }
    return out;
}

// How the run's time ended, when it did not end by itself.
std::string cutShort(const RunResult &r) {
    // Other kinds add nothing, as for them the cycle count is not marked as unfinished.
    switch (r.verdict.kind) {
    case Verdict::Kind::Budget:
        return "; stopped by the cycle budget, not finished";
    case Verdict::Kind::Interrupted:
        return "; interrupted, not finished";
    default:
        return std::string();
    }
}

std::string timeText(const RunResult &r) {
    return std::to_string(r.cycles) + " cycles, " + formatDuration(r.cycles, r.clockMhz) +
           cutShort(r);
}

std::string shownBytes(const std::vector<uint8_t> &bytes) {
    std::string out;
    char buf[4];
    // At most 64 bytes are printed, but the note after them gives the full size: 65 bytes show the
    // first 64 and then " ... (65 bytes)".
    for (size_t i = 0; i < bytes.size() && i < MAX_SHOWN_BYTES; ++i) {
        std::snprintf(buf, sizeof buf, "%02X", static_cast<unsigned>(bytes[i]));
        out += (i ? " " : "") + std::string(buf);
    }
    if (bytes.size() > MAX_SHOWN_BYTES)
        out += " ... (" + std::to_string(bytes.size()) + " bytes)";
    return out;
}

std::string memoryLine(const CallMemory &m) {
    std::string text = hex(m.addr) + ": ";
    if (m.arg.kind == CallArg::Kind::String) {
        // Up to its first NUL, as the called code left it.
        std::string s(m.bytes.begin(), m.bytes.end());
        // Without a NUL, find returns npos and substr keeps the whole buffer.
        s = s.substr(0, s.find('\0'));
        // Length is measured and cut on the raw bytes, before printableName can change it, so the
        // count shown is that of the string in memory up to its NUL.
        if (s.size() > MAX_SHOWN_BYTES)
            text += "\"" + chip::printableName(s.substr(0, MAX_SHOWN_BYTES)) + "\" ... (" +
                    std::to_string(s.size()) + " bytes)";
        else
            text += "\"" + chip::printableName(s) + "\"";
    } else {
        text += shownBytes(m.bytes);
        if (m.bytes.size() == 4) {
            // The first byte is the most significant: 00 00 01 02 reads as 258. The bytes are
            // widened to unsigned before the shift, since 0x80 or more shifted by 24 would not fit
            // a signed int.
            const uint32_t w = uint32_t{m.bytes[0]} << 24 | uint32_t{m.bytes[1]} << 16 |
                               uint32_t{m.bytes[2]} << 8 | m.bytes[3];
            text += " (word " + hex(w) + " = " + decimal(w) + ")";
        }
    }
    return line("r" + std::to_string(m.reg) + " " +
                    (m.arg.kind == CallArg::Kind::String ? std::string("str") : m.arg.describe()),
                text);
}

} // namespace

std::string formatDuration(uint64_t cycles, uint32_t mhz) {
    // Zero stands for an undefined clock and would otherwise be the divisor below.
    if (mhz == 0)
        return "no time in microseconds: the system clock is undefined";
    char buf[64];
    // One MHz is one cycle per microsecond, so the quotient is microseconds: 16200 cycles at 162
    // MHz give 100.00 us.
    std::snprintf(buf, sizeof buf, "%.2f us at %u MHz",
                  static_cast<double>(cycles) / static_cast<double>(mhz),
                  static_cast<unsigned>(mhz));
    return buf;
}

std::string formatBootSummary(const RunResult &r, const std::string &image,
                              const std::vector<std::string> &failedOutputs) {
    std::string out = "--- bootsim ---\n";
    out += line("image", image);
    // Bits 4 to 7 hold the revision and bits 0 to 3 the sub-revision: an identity ending in 0x21
    // is revision 2, sub-revision 1.
    out += line("chip identity", hex(r.chipId) + ": revision " +
                                     std::to_string((r.chipId >> 4) & 0xF) + ", sub-revision " +
                                     std::to_string(r.chipId & 0xF));
    out += line("system clock",
                (r.clockMhz ? std::to_string(r.clockMhz) + " MHz" : std::string("undefined")) +
                    " from " + r.clockSource);
    out += line("boot time", timeText(r));
    // Converted from ticks to cycles so that it can be compared with the cycles spent inside
    // udelay on the same line.
    uint64_t required = r.udelayRequiredTicks * CYCLES_PER_TICK;
    out +=
        line("udelay", std::to_string(r.udelayCalls) + " calls, " + std::to_string(r.udelayCycles) +
                           " cycles inside; the waits needed " + std::to_string(required) + " (" +
                           std::to_string(r.udelayRequiredTicks) + " ticks x " +
                           std::to_string(CYCLES_PER_TICK) + ")");
    out += line("bus accesses", std::to_string(r.busAccesses));
    out += errorLines(r);
    out += verdictLine(r, failedOutputs);
    return out;
}

std::string formatCallSummary(const RunResult &r, const std::string &function,
                              const std::vector<CallArg> &args,
                              const std::vector<std::string> &failedOutputs) {
    std::string call = function + "(";
    for (size_t i = 0; i < args.size(); ++i) {
        call += (i ? ", " : "") + args[i].describe();
        // Argument i travels in register i, so the register number matches a memory block to its
        // argument; an argument without a block shows no address.
        for (const CallMemory &m : r.callMemory)
            if (m.reg == i)
                call += " at " + hex(m.addr);
    }
    call += ")";
    std::string out = "--- bootsim call ---\n";
    out += line("call", call);
    // r0 is a return value only if the function came back; a run stopped by the budget or a signal
    // gets no such line.
    if (r.verdict.kind == Verdict::Kind::Returned)
        out += line("returned", "r0 = " + hex(r.r0) + " (" + decimal(r.r0) + ")");
    // Shown whatever the verdict, so a call that was cut short still reveals what it had written.
    for (const CallMemory &m : r.callMemory)
        out += memoryLine(m);
    out += line("time", timeText(r));
    out += line("bus accesses", std::to_string(r.busAccesses));
    out += errorLines(r);
    out += verdictLine(r, failedOutputs);
    return out;
}

std::string formatCutOutputs(const std::vector<std::string> &cut) {
    std::string out;
    for (const std::string &c : cut)
        out += line("incomplete", c);
    return out;
}

} // namespace sim
