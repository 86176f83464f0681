/*
 * Builds access records, folds runs of timer reads into waits, and renders both as text or JSON
 * lines. Normalizer holds at most one open run: add extends it, while a different access or finish
 * turns it into an event, so events keep the order of the trace. The append functions do the
 * rendering: fixed fields go into a stack buffer, and the function and register names go straight
 * to the output string because their length has no bound here. The format functions and the two
 * that return JSON wrap them and return a new string.
 */
#include "trace.h"

#include <fmt/compile.h>
#include <fmt/format.h>

#include <cstring>

#include "json.h"
#include "printable.h"
#include "register_map.h"

namespace chip {

Access R32(uint32_t addr, uint32_t value) {
    return Access{Dir::Read, 32, addr, value};
}
Access W32(uint32_t addr, uint32_t value) {
    return Access{Dir::Write, 32, addr, value};
}
// The value is stored as given, with no cut to 16 bits.
Access R16(uint32_t addr, uint32_t value) {
    return Access{Dir::Read, 16, addr, value};
}
Access W16(uint32_t addr, uint32_t value) {
    return Access{Dir::Write, 16, addr, value};
}

// Width is not tested, so a 16-bit read of the timer address also counts.
bool isTimerRead(const Access &a) {
    return a.dir == Dir::Read && a.addr == TIMER_ADDR;
}

namespace {

constexpr char HEX_DIGITS[] = "0123456789ABCDEF";
// Room for the fixed fields of an access line: direction, width, address and value, with the
// quotes, names and spaces between them.
constexpr size_t FIELDS_MAX = 96;

// Copies a string literal (without its terminating zero) to p; returns its end.
template <size_t N> char *put(char *p, const char (&text)[N]) {
    std::memcpy(p, text, N - 1);
    return p + N - 1;
}

char *putDecimal(char *p, uint64_t v) {
    return fmt::format_to(p, FMT_COMPILE("{}"), v);
}

// ",\"function\":\"...\"" when there is a function.
void appendJsonFunction(std::string &out, const std::string &function) {
    if (function.empty())
        return;
    out += ",\"function\":";
    appendJsonString(out, function);
}

} // namespace

void Normalizer::add(const Access &a) {
    if (isTimerRead(a)) {
        if (!inWait_) {
            inWait_ = true;
            firstTick_ = a.value;
            reads_ = 0;
        }
        lastTick_ = a.value;
        ++reads_;
        return;
    }
    // The open run must become an event before this access is stored, or the wait would land after
    // the access that ended it.
    finish();
    events_.push_back(Event::makeAccess(a));
}

void Normalizer::addRepeated(const Access &a, uint64_t count) {
    if (count == 0)
        return;
    if (!isTimerRead(a)) {
        for (uint64_t i = 0; i < count; ++i)
            add(a);
        return;
    }
    add(a);
    // Equal reads leave the last tick unchanged, so only the counter has to move. The cast keeps
    // the count modulo 2^32, as single increments would.
    reads_ += static_cast<uint32_t>(count - 1);
}

void Normalizer::finish() {
    if (!inWait_)
        return;
    // Unsigned subtraction survives a timer wrap: first 0xFFFFFFF0 and last 0x00000010 give 32
    // ticks. A run of one read gives a wait of 0 ticks.
    Event e = Event::makeWait(lastTick_ - firstTick_);
    e.reads = reads_;
    events_.push_back(e);
    inWait_ = false;
}

std::vector<Event> normalize(const std::vector<Access> &trace) {
    Normalizer n;
    for (const Access &a : trace)
        n.add(a);
    // Without this, a trace that ends in timer reads would lose its last wait.
    n.finish();
    return n.events();
}

char *putHex(char *p, uint32_t v, int digits) {
    digits = digits < 1 ? 1 : digits > 8 ? 8 : digits;
    // Hexadecimal digits the value needs: 0xABCD has 16 leading zeros, and (35 - 16) / 4 is 4.
    // Zero is handled apart because __builtin_clz(0) is undefined.
    const int significant = v == 0 ? 1 : (35 - __builtin_clz(v)) / 4;
    const int n = significant < digits ? digits : significant;
    *p++ = '0';
    *p++ = 'x';
    // Fills from the right; once the value runs out, the remaining places get zeros.
    for (int i = n - 1; i >= 0; --i, v >>= 4)
        p[i] = HEX_DIGITS[v & 0xF];
    return p + n;
}

void appendAccess(std::string &out, const Access &a, const std::string &function) {
    char buf[FIELDS_MAX];
    char *p = buf;
    *p++ = a.dir == Dir::Read ? 'R' : 'W';
    p = putDecimal(p, a.width);
    *p++ = ' ';
    p = putHex(p, a.addr);
    *p++ = ' ';
    // Four digits is a minimum: a 16-bit access holding 0x12345 still shows all five.
    p = putHex(p, a.value, a.width == 16 ? 4 : 8);
    p = put(p, "  ");
    out.append(buf, static_cast<size_t>(p - buf));
    if (function.empty())
        out += '-';
    else
        appendPrintable(out, function);
    out += "  ";
    out += registerName(a.addr);
}

void appendEvent(std::string &out, const Event &e, const std::string &function) {
    if (e.kind == Event::Kind::Access) {
        appendAccess(out, e.access, function);
        return;
    }
    char buf[FIELDS_MAX];
    char *p = put(buf, "wait ");
    p = putDecimal(p, e.ticks);
    p = put(p, " ticks");
    out.append(buf, static_cast<size_t>(p - buf));
    // Unlike an access line, a wait without a function gets no dash.
    if (!function.empty()) {
        out += "  ";
        appendPrintable(out, function);
    }
}

void appendAccessJsonFields(std::string &out, const Access &a, const std::string &function) {
    char buf[FIELDS_MAX];
    char *p = put(buf, "\"dir\":\"");
    *p++ = a.dir == Dir::Read ? 'R' : 'W';
    p = put(p, "\",\"width\":");
    p = putDecimal(p, a.width);
    p = put(p, ",\"addr\":\"");
    p = putHex(p, a.addr);
    p = put(p, "\",\"value\":\"");
    p = putHex(p, a.value);
    *p++ = '"';
    out.append(buf, static_cast<size_t>(p - buf));
    appendJsonFunction(out, function);
    out += ",\"register\":";
    const char *name = registerName(a.addr);
    appendJsonString(out, name, std::strlen(name));
    out += '}';
}

void appendEventJson(std::string &out, const Event &e, const std::string &function) {
    out += '{';
    if (e.kind == Event::Kind::Access) {
        appendAccessJsonFields(out, e.access, function);
        // The closing brace has already been written by the call above.
        return;
    }
    char buf[FIELDS_MAX];
    char *p = put(buf, "\"wait\":");
    p = putDecimal(p, e.ticks);
    p = put(p, ",\"reads\":");
    p = putDecimal(p, e.reads);
    out.append(buf, static_cast<size_t>(p - buf));
    appendJsonFunction(out, function);
    out += '}';
}

std::string formatAccess(const Access &a, const std::string &function) {
    std::string out;
    appendAccess(out, a, function);
    return out;
}

std::string formatEvent(const Event &e, const std::string &function) {
    std::string out;
    appendEvent(out, e, function);
    return out;
}

std::string formatTrace(const std::vector<Access> &trace) {
    std::string out;
    for (const Access &a : trace) {
        appendAccess(out, a, std::string());
        out += '\n';
    }
    return out;
}

std::string formatEvents(const std::vector<Event> &events) {
    std::string out;
    for (const Event &e : events) {
        appendEvent(out, e, std::string());
        out += '\n';
    }
    return out;
}

std::string accessJson(const Access &a, const std::string &function) {
    std::string out = "{";
    appendAccessJsonFields(out, a, function);
    return out;
}

std::string eventJson(const Event &e, const std::string &function) {
    std::string out;
    appendEventJson(out, e, function);
    return out;
}

} // namespace chip
