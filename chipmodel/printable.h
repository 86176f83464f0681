// Names from files and guests shown as text: one line each, never reordered, never passing for
// other text. Shared by the trace forms and by bootsim's symbol table.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

namespace chip {

namespace printable_detail {

// The length of the well-formed UTF-8 sequence that starts at s[i] (its code point in cp), or 0
// when none does: a stray continuation byte, an overlong form, a surrogate, a value above
// U+10FFFF or a sequence cut short.
inline size_t utf8Sequence(const std::string &s, size_t i, uint32_t &cp) {
    const auto byte = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
    const unsigned b0 = byte(i);
    if (b0 < 0x80) {
        cp = b0;
        return 1;
    }
    size_t len;
    unsigned lo = 0x80, hi = 0xBF; // the range of the second byte
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        len = 2;
        cp = b0 & 0x1F;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        len = 3;
        cp = b0 & 0x0F;
        if (b0 == 0xE0)
            lo = 0xA0;
        else if (b0 == 0xED)
            hi = 0x9F;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        len = 4;
        cp = b0 & 0x07;
        if (b0 == 0xF0)
            lo = 0x90;
        else if (b0 == 0xF4)
            hi = 0x8F;
    } else {
        return 0;
    }
    if (s.size() - i < len)
        return 0;
    for (size_t k = 1; k < len; ++k) {
        const unsigned b = byte(i + k);
        if (k == 1 ? (b < lo || b > hi) : (b & 0xC0) != 0x80)
            return 0;
        cp = (cp << 6) | (b & 0x3F);
    }
    return len;
}

// Code points that change how a line is read: controls, separators, invisible and
// direction-changing marks.
inline bool hidesText(uint32_t cp) {
    return cp < 0x20 || (cp >= 0x7F && cp <= 0x9F) || cp == 0x061C ||
           (cp >= 0x200B && cp <= 0x200F) || (cp >= 0x2028 && cp <= 0x202E) ||
           (cp >= 0x2060 && cp <= 0x2069) || cp == 0xFEFF;
}

inline bool plainAscii(const std::string &s) {
    for (char c : s)
        if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) >= 0x7F)
            return false;
    return true;
}

} // namespace printable_detail

// Appends the printable form of name (see printableName) to out.
inline void appendPrintable(std::string &out, const std::string &name) {
    using namespace printable_detail;
    if (plainAscii(name)) {
        out += name;
        return;
    }
    for (size_t i = 0; i < name.size();) {
        uint32_t cp = 0;
        const size_t len = utf8Sequence(name, i, cp);
        const size_t step = len == 0 ? 1 : len;
        if (len == 0 || hidesText(cp)) {
            for (size_t k = 0; k < step; ++k) {
                char buf[8];
                std::snprintf(buf, sizeof buf, "\\x%02X",
                              static_cast<unsigned>(static_cast<unsigned char>(name[i + k])));
                out += buf;
            }
        } else {
            out.append(name, i, len);
        }
        i += step;
    }
}

// A name as it may be shown on one line of text: control characters (C0, DEL, C1), line and
// paragraph separators, invisible and direction-changing marks, and bytes that are not valid
// UTF-8 become \xHH, one per byte; everything else, the backslash too, is kept. So a name is
// never split over lines or shown reordered, and a printable form is its own printable form.
inline std::string printableName(const std::string &name) {
    std::string out;
    appendPrintable(out, name);
    return out;
}

} // namespace chip
