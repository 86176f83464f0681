// What the parts of the GDB server share: its error replies, its one thread, and the readers of
// the fields its packets hold.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

#include "gdb/packet.h"

namespace sim::gdb {

// Error replies; gdb shows the number. A monitor command that fails says why in the console and
// answers OK: gdb would show any error reply to it as a protocol error.
inline constexpr char ERR_SYNTAX[] = "E01";   // the packet's fields cannot be read
inline constexpr char ERR_LENGTH[] = "E02";   // data of the wrong length (G, M, P)
inline constexpr char ERR_MEMORY[] = "E03";   // memory that cannot be read or written
inline constexpr char ERR_REFUSED[] = "E04";  // the target refused (a register write, a breakpoint)
inline constexpr char ERR_TOO_LONG[] = "E05"; // a packet longer than MAX_PACKET
// An error reply with a reason, which gdb shows as it is ("E.text"): the text is kept to the
// characters a packet carries unescaped.
inline std::string errorText(std::string_view why) {
    std::string r = "E.";
    for (char c : why)
        r += (c == '$' || c == '#' || c == '}' || c == '*' || c < ' ' || c > '~') ? '?' : c;
    return r;
}
// qXfer's own error for a malformed request or an unknown annex.
inline constexpr char ERR_XFER[] = "E00";

inline constexpr uint32_t THREAD_ID = 1;

inline bool startsWith(std::string_view s, std::string_view prefix) {
    return s.substr(0, prefix.size()) == prefix;
}

inline std::string hex2(unsigned v) {
    char buf[4];
    std::snprintf(buf, sizeof buf, "%02x", v & 0xFF);
    return buf;
}

// "A,B" as two hexadecimal numbers.
inline bool parsePair(std::string_view text, uint32_t &a, uint32_t &b) {
    const size_t comma = text.find(',');
    if (comma == std::string_view::npos)
        return false;
    auto first = parseHex32(text.substr(0, comma));
    auto second = parseHex32(text.substr(comma + 1));
    if (!first || !second)
        return false;
    a = *first;
    b = *second;
    return true;
}

// A thread id in a packet that addresses this target's one thread: any (0), all (-1) or 1.
inline bool ourThread(std::string_view id) {
    if (id == "-1")
        return true;
    auto n = parseHex32(id);
    return n && (*n == 0 || *n == THREAD_ID);
}

} // namespace sim::gdb
