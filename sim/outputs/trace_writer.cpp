#include "outputs/trace_writer.h"

#include <fmt/compile.h>

#include <algorithm>
#include <cstring>

#include "semihost/abi.h"

namespace sim {

namespace {

// The name of a semihosting operation in the detail lines, or nullptr for a number this host
// does not serve.
const char *semihostName(uint32_t op) {
    using namespace semihosting;
    static constexpr std::pair<uint32_t, const char *> NAMES[] = {
        {SYS_OPEN, "SYS_OPEN"},
        {SYS_CLOSE, "SYS_CLOSE"},
        {SYS_WRITEC, "SYS_WRITEC"},
        {SYS_WRITE0, "SYS_WRITE0"},
        {SYS_WRITE, "SYS_WRITE"},
        {SYS_READ, "SYS_READ"},
        {SYS_READC, "SYS_READC"},
        {SYS_ISERROR, "SYS_ISERROR"},
        {SYS_ISTTY, "SYS_ISTTY"},
        {SYS_SEEK, "SYS_SEEK"},
        {SYS_FLEN, "SYS_FLEN"},
        {SYS_TMPNAM, "SYS_TMPNAM"},
        {SYS_REMOVE, "SYS_REMOVE"},
        {SYS_RENAME, "SYS_RENAME"},
        {SYS_CLOCK, "SYS_CLOCK"},
        {SYS_TIME, "SYS_TIME"},
        {SYS_SYSTEM, "SYS_SYSTEM"},
        {SYS_ERRNO, "SYS_ERRNO"},
        {SYS_GET_CMDLINE, "SYS_GET_CMDLINE"},
        {SYS_HEAPINFO, "SYS_HEAPINFO"},
        {SYS_EXIT, "SYS_EXIT"},
        {SYS_EXIT_EXTENDED, "SYS_EXIT_EXTENDED"},
        {SYS_ELAPSED, "SYS_ELAPSED"},
        {SYS_TICKFREQ, "SYS_TICKFREQ"},
    };
    for (const auto &[number, name] : NAMES)
        if (number == op)
            return name;
    return nullptr;
}

char *putText(char *p, const char *text) {
    const size_t n = std::strlen(text);
    std::memcpy(p, text, n);
    return p + n;
}

// The detail lines begin with the cycle right-aligned in this many columns.
constexpr size_t CYCLE_COLUMNS = 10;
// The most a cycle takes with what comes before it on a line.
constexpr size_t CYCLE_MAX = 32;
// Room for what a line holds besides its access: a cycle, a PC and a semihosting call's
// numbers, with the names and spaces between them.
constexpr size_t FIELDS_MAX = 192;

template <size_t N> char *put(char *p, const char (&text)[N]) {
    std::memcpy(p, text, N - 1);
    return p + N - 1;
}

char *putDecimal(char *p, uint64_t v) {
    return fmt::format_to(p, FMT_COMPILE("{}"), v);
}

// How a line begins up to the end of its cycle: "  12345678" in the detail form, {"cycle":N in
// JSON Lines, nothing in the plain text form.
char *putCycle(char *p, TraceFormat format, bool detail, uint64_t cycle) {
    if (format == TraceFormat::Jsonl)
        return putDecimal(put(p, "{\"cycle\":"), cycle);
    if (!detail)
        return p;
    char digits[24];
    const size_t n = static_cast<size_t>(putDecimal(digits, cycle) - digits);
    if (n < CYCLE_COLUMNS) {
        std::memset(p, ' ', CYCLE_COLUMNS - n);
        p += CYCLE_COLUMNS - n;
    }
    std::memcpy(p, digits, n);
    return p + n;
}

// What follows the cycle up to the record: " 0xFFF00020  " in the detail form,
// ,"pc":"0xFFF00020" in JSON Lines (the record's fields follow after a comma).
char *putPc(char *p, TraceFormat format, bool detail, uint32_t pc) {
    if (format == TraceFormat::Jsonl) {
        p = chip::putHex(put(p, ",\"pc\":\""), pc);
        *p++ = '"';
        return p;
    }
    if (!detail)
        return p;
    *p++ = ' ';
    return put(chip::putHex(p, pc), "  ");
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
    if (buffer_.size() == 0)
        return;
    out_.write(buffer_.data(), static_cast<std::streamsize>(buffer_.size()));
    buffer_.clear();
}

void TraceWriter::accessLines(const BusRecord &r, uint64_t count, uint64_t stride) {
    char fields[FIELDS_MAX];
    tail_.assign(fields, putPc(fields, format_, detail_, r.pc));
    if (format_ == TraceFormat::Jsonl) {
        tail_ += ',';
        chip::appendAccessJsonFields(tail_, r.access, r.function);
    } else {
        chip::appendAccess(tail_, r.access, r.function);
    }
    tail_ += '\n';
    // Without a cycle on them the lines are all the same.
    const bool cycles = format_ == TraceFormat::Jsonl || detail_;
    const char *const tail = tail_.data();
    const size_t tailSize = tail_.size();
    const size_t lineMax = CYCLE_MAX + tailSize;
    for (uint64_t i = 0; i < count;) {
        // As many lines as the block has room for, made in place.
        const size_t room = buffer_.size() < BLOCK ? (BLOCK - buffer_.size()) / lineMax + 1 : 1;
        const uint64_t lines = std::min<uint64_t>(count - i, room);
        const size_t start = buffer_.size();
        buffer_.resize(start + lines * lineMax);
        char *p = buffer_.data() + start;
        for (const uint64_t end = i + lines; i < end; ++i) {
            if (cycles)
                p = putCycle(p, format_, detail_, r.cycle + i * stride);
            std::memcpy(p, tail, tailSize);
            p += tailSize;
        }
        buffer_.resize(static_cast<size_t>(p - buffer_.data()));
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
    tail_.clear();
    if (format_ == TraceFormat::Jsonl)
        chip::appendEventJson(tail_, e, function);
    else
        chip::appendEvent(tail_, e, function);
    tail_ += '\n';
    append(tail_);
    lineDone();
}

void TraceWriter::semihost(const SemihostRecord &r) {
    if (!detail_ || normalized_)
        return;
    char line[FIELDS_MAX];
    char *p = putPc(putCycle(line, format_, detail_, r.cycle), format_, detail_, r.pc);
    const char *name = semihostName(r.op);
    if (format_ == TraceFormat::Jsonl) {
        p = chip::putHex(put(p, ",\"semihost\":\""), r.op, 2);
        if (name)
            p = putText(put(p, "\",\"operation\":\""), name);
        p = chip::putHex(put(p, "\",\"param\":\""), r.param);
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
        p = chip::putHex(put(p, "semihosting "), r.op, 2);
        p = put(p, " (");
        if (name) {
            p = putText(p, name);
            *p++ = ' ';
        }
        p = chip::putHex(p, r.param);
        p = put(p, ") -> ");
        p = r.result ? chip::putHex(p, *r.result) : put(p, "none");
    }
    *p++ = '\n';
    append(line, p);
    lineDone();
}

} // namespace sim
