// Small text and byte helpers every host-side tool shares: hexadecimal numbers, big-endian words
// and the fields of the chip identity register.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

namespace chip {

// "0x0000ABCD" (digits: how many hexadecimal digits, at least).
inline std::string hex(uint32_t v, int digits = 8) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "0x%0*X", digits, static_cast<unsigned>(v));
    return buf;
}

// Big-endian words as the IOP holds them in memory.
inline uint32_t loadBe32(const uint8_t *p) {
    return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}
inline uint16_t loadBe16(const uint8_t *p) {
    return static_cast<uint16_t>((p[0] << 8) | p[1]);
}
inline void storeBe32(uint8_t *p, uint32_t v) {
    p[0] = static_cast<uint8_t>(v >> 24);
    p[1] = static_cast<uint8_t>(v >> 16);
    p[2] = static_cast<uint8_t>(v >> 8);
    p[3] = static_cast<uint8_t>(v);
}

// The chip identity register (ACR 0x214): revision in bits 7..4, sub-revision in bits 3..0.
inline uint32_t chipRevision(uint32_t id) {
    return (id >> 4) & 0xF;
}
inline uint32_t chipSubRevision(uint32_t id) {
    return id & 0xF;
}

} // namespace chip
