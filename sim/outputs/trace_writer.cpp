#include "outputs/trace_writer.h"

#include <string>

#include "text.h"

namespace sim {

namespace {

std::string detailColumns(uint64_t cycle, uint32_t pc) {
    char buf[40];
    std::snprintf(buf, sizeof buf, "%10llu %s  ", static_cast<unsigned long long>(cycle),
                  chip::hex(pc).c_str());
    return buf;
}

// {"cycle":N,"pc":"0x..." followed by the fields of the record.
std::string jsonStamp(uint64_t cycle, uint32_t pc) {
    return "{\"cycle\":" + std::to_string(cycle) + ",\"pc\":\"" + chip::hex(pc) + "\"";
}

} // namespace

void TraceWriter::line(uint64_t cycle, uint32_t pc, const chip::Access &a,
                       const std::string &function) {
    if (beforeLine_)
        beforeLine_();
    if (format_ == TraceFormat::Jsonl) {
        std::string record = chip::accessJson(a, function);
        out_ << jsonStamp(cycle, pc) << ',' << record.substr(1) << '\n';
    } else {
        if (detail_)
            out_ << detailColumns(cycle, pc);
        out_ << chip::formatAccess(a, function) << '\n';
    }
}

void TraceWriter::access(const BusRecord &r) {
    if (!normalized_)
        line(r.cycle, r.pc, r.access, r.function);
}

void TraceWriter::repeatedAccess(const BusRecord &r, uint64_t count, uint64_t stride) {
    if (normalized_)
        return;
    for (uint64_t i = 0; i < count; ++i)
        line(r.cycle + i * stride, r.pc, r.access, r.function);
}

void TraceWriter::event(const chip::Event &e, const std::string &function) {
    if (!normalized_)
        return;
    if (beforeLine_)
        beforeLine_();
    out_ << (format_ == TraceFormat::Jsonl ? chip::eventJson(e, function)
                                           : chip::formatEvent(e, function))
         << '\n';
}

void TraceWriter::semihost(const SemihostRecord &r) {
    if (!detail_ || normalized_)
        return;
    if (beforeLine_)
        beforeLine_();
    std::string result = r.result ? chip::hex(*r.result) : std::string("none");
    if (format_ == TraceFormat::Jsonl)
        out_ << jsonStamp(r.cycle, r.pc) << ",\"semihost\":\"" << chip::hex(r.op, 2)
             << "\",\"param\":\"" << chip::hex(r.param)
             << "\",\"result\":" << (r.result ? "\"" + result + "\"" : std::string("null"))
             << "}\n";
    else
        out_ << detailColumns(r.cycle, r.pc) << "semihosting " << chip::hex(r.op, 2) << " ("
             << chip::hex(r.param) << ") -> " << result << '\n';
}

} // namespace sim
