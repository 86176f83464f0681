#include "outputs/trace_writer.h"

#include <fmt/compile.h>
#include <fmt/format.h>

#include <cstring>

namespace sim {

namespace {

// The lines go to the stream in blocks of about this size.
constexpr size_t BLOCK = 64 * 1024;
// Room for the stamp of a line: a cycle count and a PC with the names and spaces around them.
constexpr size_t STAMP_MAX = 64;

template <size_t N> char *put(char *p, const char (&text)[N]) {
    std::memcpy(p, text, N - 1);
    return p + N - 1;
}

// "  12345678 0xFFF00020  ": the cycle right-aligned in ten columns and the PC, which lead the
// lines of the detailed text form.
char *putDetailColumns(char *p, uint64_t cycle, uint32_t pc) {
    p = fmt::format_to(p, FMT_COMPILE("{:10} "), cycle);
    p = chip::putHex(p, pc);
    return put(p, "  ");
}

// {"cycle":N,"pc":"0x..." which the records of the JSON Lines form begin with.
char *putJsonStamp(char *p, uint64_t cycle, uint32_t pc) {
    p = put(p, "{\"cycle\":");
    p = fmt::format_to(p, FMT_COMPILE("{}"), cycle);
    p = put(p, ",\"pc\":\"");
    p = chip::putHex(p, pc);
    *p++ = '"';
    return p;
}

} // namespace

TraceWriter::TraceWriter(std::ostream &out, TraceFormat format, bool normalized, bool detail)
    : out_(out), format_(format), normalized_(normalized), detail_(detail) {
    buffer_.reserve(2 * BLOCK);
}

TraceWriter::~TraceWriter() {
    flush();
}

void TraceWriter::flush() {
    if (buffer_.empty())
        return;
    out_.write(buffer_.data(), static_cast<std::streamsize>(buffer_.size()));
    buffer_.clear();
}

void TraceWriter::endLine() {
    buffer_ += '\n';
    lineDone();
}

void TraceWriter::lineDone() {
    if (buffer_.size() >= BLOCK)
        flush();
}

void TraceWriter::stamp(uint64_t cycle, uint32_t pc) {
    char buf[STAMP_MAX];
    char *p = buf;
    if (format_ == TraceFormat::Jsonl) {
        p = putJsonStamp(p, cycle, pc);
        *p++ = ',';
    } else if (detail_) {
        p = putDetailColumns(p, cycle, pc);
    }
    buffer_.append(buf, static_cast<size_t>(p - buf));
}

void TraceWriter::accessLines(const BusRecord &r, uint64_t count, uint64_t stride) {
    record_.clear();
    if (format_ == TraceFormat::Jsonl)
        chip::appendAccessJsonFields(record_, r.access, r.function);
    else
        chip::appendAccess(record_, r.access, r.function);
    record_ += '\n';
    for (uint64_t i = 0; i < count; ++i) {
        stamp(r.cycle + i * stride, r.pc);
        buffer_ += record_;
        lineDone();
    }
}

void TraceWriter::access(const BusRecord &r) {
    if (!normalized_)
        accessLines(r, 1, 0);
}

void TraceWriter::repeatedAccess(const BusRecord &r, uint64_t count, uint64_t stride) {
    if (!normalized_)
        accessLines(r, count, stride);
}

void TraceWriter::event(const chip::Event &e, const std::string &function) {
    if (!normalized_)
        return;
    if (format_ == TraceFormat::Jsonl)
        chip::appendEventJson(buffer_, e, function);
    else
        chip::appendEvent(buffer_, e, function);
    endLine();
}

void TraceWriter::semihost(const SemihostRecord &r) {
    if (!detail_ || normalized_)
        return;
    char buf[2 * STAMP_MAX];
    char *p = buf;
    if (format_ == TraceFormat::Jsonl) {
        p = putJsonStamp(p, r.cycle, r.pc);
        p = put(p, ",\"semihost\":\"");
        p = chip::putHex(p, r.op, 2);
        p = put(p, "\",\"param\":\"");
        p = chip::putHex(p, r.param);
        p = put(p, "\",\"result\":");
        if (r.result) {
            *p++ = '"';
            p = chip::putHex(p, *r.result);
            *p++ = '"';
        } else {
            p = put(p, "null");
        }
        *p++ = '}';
    } else {
        p = putDetailColumns(p, r.cycle, r.pc);
        p = put(p, "semihosting ");
        p = chip::putHex(p, r.op, 2);
        p = put(p, " (");
        p = chip::putHex(p, r.param);
        p = put(p, ") -> ");
        if (r.result)
            p = chip::putHex(p, *r.result);
        else
            p = put(p, "none");
    }
    buffer_.append(buf, static_cast<size_t>(p - buf));
    endLine();
}

} // namespace sim
