// Test support: guest memory made of a few byte ranges, in the guest's big-endian byte order,
// for testing the semihosting host without an emulator.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "semihost/guest_memory.h"

namespace simtest {

// An access succeeds if it lies wholly inside one region; find turns the guest address into a host
// pointer, and read and write copy through it. The other helpers build on those two and ignore
// failure, so regions must be added before values are put.
class FakeMemory : public sim::GuestMemory {
  public:
    // New bytes are zero. Neighbouring regions are not joined, so an access across their border
    // fails; where regions overlap, the one added first is used.
    void add(uint32_t base, uint32_t size) {
        regions_.push_back({base, std::vector<uint8_t>(size)});
    }

    bool read(uint32_t addr, void *dst, uint32_t len) override {
        // find gives null for a length of 0, which then counts as success at any address, mapped
        // or not.
        uint8_t *p = find(addr, len);
        if (p == nullptr)
            return len == 0;
        std::memcpy(dst, p, len);
        return true;
    }
    bool write(uint32_t addr, const void *src, uint32_t len) override {
        uint8_t *p = find(addr, len);
        if (p == nullptr)
            return len == 0;
        std::memcpy(p, src, len);
        return true;
    }

    void put32(uint32_t addr, uint32_t v) {
        uint8_t b[4] = {static_cast<uint8_t>(v >> 24), static_cast<uint8_t>(v >> 16),
                        static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v)};
        write(addr, b, 4);
    }
    void putWords(uint32_t addr, const std::vector<uint32_t> &words) {
        for (size_t i = 0; i < words.size(); ++i)
            put32(addr + 4 * static_cast<uint32_t>(i), words[i]);
    }
    uint32_t get32(uint32_t addr) {
        uint8_t b[4] = {0, 0, 0, 0};
        read(addr, b, 4);
        return (uint32_t{b[0]} << 24) | (uint32_t{b[1]} << 16) | (uint32_t{b[2]} << 8) | b[3];
    }
    // The bytes of s, then a NUL.
    void putString(uint32_t addr, const std::string &s) { write(addr, s.c_str(), s.size() + 1); }
    void putBytes(uint32_t addr, const std::string &s) {
        write(addr, s.data(), static_cast<uint32_t>(s.size()));
    }
    std::string getBytes(uint32_t addr, uint32_t len) {
        // Zeroed first, so a failed read returns len NULs.
        std::string s(len, '\0');
        read(addr, &s[0], len);
        return s;
    }
    std::string getString(uint32_t addr) {
        std::string s;
        char c;
        // Ends at a NUL or at the first unmapped byte.
        while (read(addr++, &c, 1) && c)
            s += c;
        return s;
    }

  private:
    struct Region {
        uint32_t base;
        std::vector<uint8_t> bytes;
    };
    uint8_t *find(uint32_t addr, uint32_t len) {
        for (Region &r : regions_) {
            // Summed in 64 bits so that it cannot wrap: 0xFFFFFFFE + 4 is 0x100000002 here, not 2.
            uint64_t end = uint64_t{addr} + len;
            if (addr >= r.base && end <= uint64_t{r.base} + r.bytes.size() && len > 0)
                return r.bytes.data() + (addr - r.base);
        }
        return nullptr;
    }
    std::vector<Region> regions_;
};

} // namespace simtest
