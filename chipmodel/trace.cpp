#include "trace.h"

#include <cstdio>

#include "printable.h"
#include "register_map.h"

namespace chip {

Access R32(uint32_t addr, uint32_t value) {
    return Access{Dir::Read, 32, addr, value};
}
Access W32(uint32_t addr, uint32_t value) {
    return Access{Dir::Write, 32, addr, value};
}
Access R16(uint32_t addr, uint32_t value) {
    return Access{Dir::Read, 16, addr, value};
}
Access W16(uint32_t addr, uint32_t value) {
    return Access{Dir::Write, 16, addr, value};
}

bool isTimerRead(const Access &a) {
    return a.dir == Dir::Read && a.addr == TIMER_ADDR;
}

namespace {

const char *registerName(uint32_t addr) {
    const RegisterInfo *r = findRegister(addr);
    return r ? r->name : "outside the register map";
}

std::string jsonString(const std::string &s) {
    std::string out = "\"";
    for (size_t i = 0; i < s.size();) {
        uint32_t cp = 0;
        const size_t len = printable_detail::utf8Sequence(s, i, cp);
        if (len == 0) {
            out += "\\ufffd";
            ++i;
            continue;
        }
        if (cp == '"' || cp == '\\') {
            out += '\\';
            out += static_cast<char>(cp);
        } else if (cp < 0x20 || (cp >= 0x7F && cp <= 0x9F) || cp == 0x2028 || cp == 0x2029) {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\u%04x", static_cast<unsigned>(cp));
            out += buf;
        } else {
            out.append(s, i, len);
        }
        i += len;
    }
    return out + "\"";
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
    reads_ += static_cast<uint32_t>(count - 1);
}

void Normalizer::finish() {
    if (!inWait_)
        return;
    Event e = Event::makeWait(lastTick_ - firstTick_);
    e.reads = reads_;
    events_.push_back(e);
    inWait_ = false;
}

std::vector<Event> normalize(const std::vector<Access> &trace) {
    Normalizer n;
    for (const Access &a : trace)
        n.add(a);
    n.finish();
    return n.events();
}

std::string formatAccess(const Access &a, const std::string &function) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%c%u 0x%08X 0x%0*X", a.dir == Dir::Read ? 'R' : 'W',
                  static_cast<unsigned>(a.width), static_cast<unsigned>(a.addr),
                  a.width == 16 ? 4 : 8, static_cast<unsigned>(a.value));
    std::string out = buf;
    out += "  ";
    if (function.empty())
        out += "-";
    else
        appendPrintable(out, function);
    out += "  ";
    out += registerName(a.addr);
    return out;
}

std::string formatEvent(const Event &e, const std::string &function) {
    if (e.kind == Event::Kind::Access)
        return formatAccess(e.access, function);
    std::string out = "wait " + std::to_string(e.ticks) + " ticks";
    if (!function.empty()) {
        out += "  ";
        appendPrintable(out, function);
    }
    return out;
}

std::string formatTrace(const std::vector<Access> &trace) {
    std::string out;
    for (const Access &a : trace)
        out += formatAccess(a) + "\n";
    return out;
}

std::string formatEvents(const std::vector<Event> &events) {
    std::string out;
    for (const Event &e : events)
        out += formatEvent(e) + "\n";
    return out;
}

std::string accessJson(const Access &a, const std::string &function) {
    char buf[96];
    std::snprintf(buf, sizeof buf,
                  "{\"dir\":\"%c\",\"width\":%u,\"addr\":\"0x%08X\",\"value\":\"0x%08X\"",
                  a.dir == Dir::Read ? 'R' : 'W', static_cast<unsigned>(a.width),
                  static_cast<unsigned>(a.addr), static_cast<unsigned>(a.value));
    std::string out = buf;
    if (!function.empty())
        out += ",\"function\":" + jsonString(function);
    out += ",\"register\":" + jsonString(registerName(a.addr)) + "}";
    return out;
}

std::string eventJson(const Event &e, const std::string &function) {
    if (e.kind == Event::Kind::Access)
        return accessJson(e.access, function);
    std::string out =
        "{\"wait\":" + std::to_string(e.ticks) + ",\"reads\":" + std::to_string(e.reads);
    if (!function.empty())
        out += ",\"function\":" + jsonString(function);
    return out + "}";
}

} // namespace chip
