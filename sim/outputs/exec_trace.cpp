/*
 * Turns the callbacks of a run into lines of text on a stream. An instruction's line joins a cycle
 * and PC stamp, made each time, to a cached text with its location, bytes and disassembly.
 * Instruction and idle-loop lines both go through write(), which holds them to the line and byte
 * limits. The first line that does not fit sets cut_, and from then on the callbacks only add to
 * leftOut_. started() has to come first, because code bytes are read through the context it
 * stores.
 */
#include "outputs/exec_trace.h"

#include <cstdio>
#include <cstring>

#include "core/bounded_name.h"
#include "text.h"

namespace sim {

namespace {

constexpr const char *HEADER =
    "#    cycle  pc          function+offset           state  bytes      "
    "instruction\n";
constexpr size_t LOCATION_WIDTH = 24;

std::string stamp(uint64_t cycle, uint32_t pc) {
    char buf[40];
    std::snprintf(buf, sizeof buf, "%10llu  0x%08X  ", static_cast<unsigned long long>(cycle),
                  static_cast<unsigned>(pc));
    return buf;
}

// A column of at least `width` characters and at least one space after it.
std::string padded(const std::string &s, size_t width) {
    return s.size() >= width ? s + ' ' : s + std::string(width - s.size(), ' ');
}

} // namespace

ExecTrace::ExecTrace(std::ostream &out, const ElfImage &image, uint64_t lines)
    : ExecTrace(out, image, ExecTraceLimits{lines, ExecTraceLimits::DEFAULT_BYTES}) {}

ExecTrace::ExecTrace(std::ostream &out, const ElfImage &image, ExecTraceLimits limits)
    : out_(out), symbols_(image.symbols), limits_(limits) {}

void ExecTrace::started(RunContext &context) {
    context_ = &context;
    cache_.clear();
    // The counters are not reset between runs, so a second run on the same object shares the
    // limits and gets no second header. The header counts toward the bytes but not toward the
    // lines.
    if (lines_ == 0 && bytes_ == 0 && !cut_) {
        out_ << HEADER;
        bytes_ += std::strlen(HEADER);
    }
}

void ExecTrace::write(uint64_t cycle, const std::string &line) {
    // A line that lands exactly on the byte limit still fits: with 80 of 100 bytes used, a 20-byte
    // line is written and a 21-byte one cuts the trace.
    if (lines_ < limits_.lines && bytes_ + line.size() <= limits_.bytes) {
        out_ << line;
        ++lines_;
        bytes_ += line.size();
        return;
    }
    cut_ = true;
    cutCycle_ = cycle;
    // The line refused here is the first of those left out.
    ++leftOut_;
    out_ << "# cut: the trace stops after " << lines_ << " lines";
    if (cutForBytes())
        out_ << ", " << bytes_ << " bytes (the limit of " << limits_.bytes << " bytes)";
    else
        out_ << " (the limit)";
    out_ << ", at cycle " << cycle << "; the run went on\n";
    out_.flush();
}

std::string ExecTrace::cutNote() const {
    if (!cut_)
        return std::string();
    return "the instruction trace holds the run's first " + std::to_string(lines_) +
           " lines (its limit of " +
           (cutForBytes() ? std::to_string(limits_.bytes) + " bytes"
                          : std::to_string(limits_.lines) + " lines") +
           "); " + std::to_string(leftOut_) + " more from cycle " + std::to_string(cutCycle_) +
           " on are left out";
}

std::string ExecTrace::location(uint32_t pc) const {
    const std::optional<CodeRange> r = symbols_.codeAt(pc);
    if (!r || r->name->empty())
        return chip::hex(pc);
    return boundedName(*r->name) + "+" + chip::hex(pc - r->start, 1);
}

const ExecTrace::Decoded &ExecTrace::decode(uint32_t pc, bool thumb) {
    uint8_t bytes[4] = {0, 0, 0, 0};
    size_t len = 0;
    if (context_ && context_->readMemory(pc, bytes, 4))
        len = 4;
    else if (context_ && context_->readMemory(pc, bytes, 2))
        len = 2;
    const uint32_t key = pc | (thumb ? 1u : 0u);
    auto it = cache_.find(key);
    // An entry is good only while memory still holds the bytes it was made from; code overwritten
    // during the run is decoded anew and replaces it.
    if (it != cache_.end() && std::memcmp(it->second.bytes, bytes, sizeof bytes) == 0)
        return it->second;
    Decoded d;
    std::memcpy(d.bytes, bytes, sizeof bytes);
    Instruction insn = disassembler_.decode(pc, bytes, len, thumb);
    d.text = padded(location(pc), LOCATION_WIDTH) + "  " + (thumb ? "T" : "A") + "      " +
             padded(len ? instructionBytes(bytes, insn.size ? insn.size : 2, thumb) : "--", 9) +
             "  " + insn.text;
    return cache_[key] = std::move(d);
}

void ExecTrace::instruction(uint64_t cycle, uint32_t pc, bool thumb) {
    if (cut_) {
        ++leftOut_;
        return;
    }
    lastThumb_ = thumb;
    write(cycle, stamp(cycle, pc) + decode(pc, thumb).text + '\n');
}

void ExecTrace::idlePasses(uint64_t cycle, uint64_t passes, const std::vector<uint32_t> &pcs) {
    if (pcs.empty())
        return;
    if (cut_) {
        ++leftOut_;
        return;
    }
    std::string list;
    for (uint32_t pc : pcs)
        list += (list.empty() ? "" : " ") + chip::hex(pc);
    // One cycle is counted per instruction: 5 passes of 3 instructions from cycle 100 give an end
    // of 115, shown as cycles 100 to 114.
    const uint64_t end = cycle + passes * pcs.size();
    write(cycle, stamp(cycle, pcs.front()) + padded(location(pcs.front()), LOCATION_WIDTH) + "  " +
                     (lastThumb_ ? "T" : "A") +
                     "      idle polling loop: " + std::to_string(passes) + " passes of " +
                     std::to_string(pcs.size()) + " instructions (" + list + ") counted, cycles " +
                     std::to_string(cycle) + " to " + std::to_string(end - 1) + "\n");
}

} // namespace sim
