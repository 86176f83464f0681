#include "outputs/exec_trace.h"

#include <cstdio>
#include <cstring>

#include "text.h"

namespace sim {

namespace {

std::string stamp(uint64_t cycle, uint32_t pc) {
    char buf[40];
    std::snprintf(buf, sizeof buf, "%10llu  0x%08X  ", static_cast<unsigned long long>(cycle),
                  static_cast<unsigned>(pc));
    return buf;
}

std::string padded(const std::string &s, size_t width) {
    return s.size() >= width ? s + ' ' : s + std::string(width - s.size(), ' ');
}

} // namespace

ExecTrace::ExecTrace(std::ostream &out, const ElfImage &image, uint64_t limit)
    : out_(out), symbols_(image.symbols), limit_(limit) {}

void ExecTrace::started(RunContext &context) {
    context_ = &context;
    cache_.clear();
    if (lines_ == 0 && !cut_)
        out_ << "#    cycle  pc          function+offset           state  bytes      "
                "instruction\n";
}

bool ExecTrace::room(uint64_t cycle) {
    if (cut_)
        return false;
    if (lines_ < limit_)
        return true;
    cut_ = true;
    out_ << "# cut: the trace stops after " << limit_ << " lines (the limit), at cycle " << cycle
         << "; the run went on\n";
    out_.flush();
    return false;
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
    if (it != cache_.end() && std::memcmp(it->second.bytes, bytes, sizeof bytes) == 0)
        return it->second;
    Decoded d;
    std::memcpy(d.bytes, bytes, sizeof bytes);
    Instruction insn = disassembler_.decode(pc, bytes, len, thumb);
    d.size = insn.size;
    d.text = padded(symbols_.location(pc), 24) + "  " + (thumb ? "T" : "A") + "      " +
             padded(len ? instructionBytes(bytes, insn.size ? insn.size : 2, thumb) : "--", 9) +
             "  " + insn.text;
    return cache_[key] = std::move(d);
}

void ExecTrace::instruction(uint64_t cycle, uint32_t pc, bool thumb) {
    lastThumb_ = thumb;
    if (!room(cycle))
        return;
    ++lines_;
    out_ << stamp(cycle, pc) << decode(pc, thumb).text << '\n';
}

void ExecTrace::idlePasses(uint64_t cycle, uint64_t passes, const std::vector<uint32_t> &pcs) {
    if (pcs.empty() || !room(cycle))
        return;
    ++lines_;
    std::string list;
    for (uint32_t pc : pcs)
        list += (list.empty() ? "" : " ") + chip::hex(pc);
    const uint64_t end = cycle + passes * pcs.size();
    out_ << stamp(cycle, pcs.front()) << padded(symbols_.location(pcs.front()), 24) << "  "
         << (lastThumb_ ? "T" : "A") << "      idle polling loop: " << passes << " passes of "
         << pcs.size() << " instructions (" << list << ") counted, cycles " << cycle << " to "
         << end - 1 << '\n';
}

} // namespace sim
