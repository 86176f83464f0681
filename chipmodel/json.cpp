/*
 * Builds quoted JSON strings in two ways: text that is all plain ASCII is copied whole, anything
 * else is decoded one UTF-8 sequence at a time and escaped where needed. The entry points all end
 * in the pointer-and-length overload, which makes that choice.
 */
#include "json.h"

#include <cstdint>

#include "printable.h"

namespace chip {

namespace {

// Whether the bytes may stand between the quotes of a JSON string as they are.
bool plainJson(const char *s, size_t n) {
    for (size_t i = 0; i < n; ++i) {
        const auto c = static_cast<unsigned char>(s[i]);
        if (c < 0x20 || c >= 0x7F || c == '"' || c == '\\')
            return false;
    }
    return true;
}

void appendEscaped(std::string &out, const std::string &s, JsonHex hex) {
    const char *digits = hex == JsonHex::Upper ? "0123456789ABCDEF" : "0123456789abcdef";
    for (size_t i = 0; i < s.size();) {
        uint32_t cp = 0;
        const size_t len = printable_detail::utf8Sequence(s, i, cp);
        if (len == 0) {
            // Only one byte is skipped, so the bytes after a bad lead are tried afresh: E2 82 41
            // gives two replacement escapes, then A.
            out += hex == JsonHex::Upper ? "\\uFFFD" : "\\ufffd";
            ++i;
            continue;
        }
        if (cp == '"' || cp == '\\') {
            out += '\\';
            out += static_cast<char>(cp);
        } else if (cp < 0x20 || (cp >= 0x7F && cp <= 0x9F) || cp == 0x2028 || cp == 0x2029) {
            out += "\\u";
            // Four digits are enough, as no code point escaped here exceeds U+2029.
            for (int shift = 12; shift >= 0; shift -= 4)
                out += digits[(cp >> shift) & 0xF];
        } else {
            out.append(s, i, len);
        }
        i += len;
    }
}

} // namespace

// s must not point into out: adding the opening quote may move out's buffer.
void appendJsonString(std::string &out, const char *s, size_t n, JsonHex hex) {
    out += '"';
    if (plainJson(s, n))
        out.append(s, n);
    else
        appendEscaped(out, std::string(s, n), hex);
    out += '"';
}

void appendJsonString(std::string &out, const std::string &s, JsonHex hex) {
    appendJsonString(out, s.data(), s.size(), hex);
}

std::string jsonString(const std::string &s, JsonHex hex) {
    std::string out;
    appendJsonString(out, s, hex);
    return out;
}

} // namespace chip
