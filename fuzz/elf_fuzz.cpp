// Fuzz target: bootsim's reading of a boot image (sim::parseElfImage) on fuzzed bytes.
//
// A file that cannot be run must be refused with sim::ImageError and nothing else; any other
// exception, a crash or a sanitizer report is a fault. An image that is accepted must keep the
// promises its reader makes: every loadable segment lies wholly in on-chip memory, holds no more
// bytes from the file than it occupies in memory, and overlaps no other. Its symbol table (which
// demangles the names) shows every name on one line, and finds every symbol by its name.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "image/elf.h"
#include "image/memory_map.h"
#include "image/symbols.h"

namespace {

[[noreturn]] void fail(const char *what) {
    std::fprintf(stderr, "elf_fuzz: %s\n", what);
    std::abort();
}

bool inOnChip(uint32_t addr, uint32_t length) {
    const uint64_t end = uint64_t{addr} + length;
    return addr >= sim::ONCHIP_BASE && end <= uint64_t{sim::ONCHIP_BASE} + sim::ONCHIP_SIZE;
}

bool overlap(uint32_t a, uint32_t aLength, uint32_t b, uint32_t bLength) {
    return uint64_t{a} < uint64_t{b} + bLength && uint64_t{b} < uint64_t{a} + aLength;
}

bool printable(const std::string &shown) {
    for (char c : shown)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F)
            return false;
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    sim::ElfImage image;
    try {
        image = sim::parseElfImage(data, size, "fuzz.elf");
    } catch (const sim::ImageError &) {
        return 0;
    }
    if (image.segments.empty())
        fail("an image without a loadable segment was accepted");
    for (const sim::Segment &s : image.segments) {
        if (s.memsz == 0)
            fail("an empty segment was kept");
        if (s.bytes.size() > s.memsz)
            fail("a segment holds more bytes than it occupies in memory");
        if (!inOnChip(s.paddr, s.memsz) || !inOnChip(s.vaddr, s.memsz))
            fail("a segment outside on-chip memory was accepted");
    }
    for (size_t i = 0; i < image.segments.size(); ++i)
        for (size_t j = 0; j < i; ++j) {
            const sim::Segment &a = image.segments[i], &b = image.segments[j];
            if (overlap(a.paddr, a.memsz, b.paddr, b.memsz))
                fail("overlapping segments were accepted");
        }

    const sim::SymbolTable table(image.symbols);
    for (const sim::Symbol &s : image.symbols) {
        if (!printable(table.describe(s.value & ~1u)))
            fail("a name is shown with a control character");
        if (!table.kind(s.name))
            fail("a symbol is not found by its name");
        if (s.kind == sim::Symbol::Kind::Function && !table.function(s.name))
            fail("a function is not found by its name");
    }
    return 0;
}
