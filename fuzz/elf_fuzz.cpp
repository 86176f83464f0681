// Fuzz target: bootsim's reading of a boot image (sim::parseElfImage) on fuzzed bytes.
//
// A file that cannot be run must be refused with sim::ImageError and nothing else; any other
// exception, a crash or a sanitizer report is a fault. An image that is accepted must keep the
// promises its reader makes: every loadable segment lies wholly in on-chip memory, and holds no
// more bytes from the file than it occupies in memory.

#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "elf_image.h"
#include "memory_map.h"

namespace {

[[noreturn]] void fail(const char *what) {
    std::fprintf(stderr, "elf_fuzz: %s\n", what);
    std::abort();
}

bool inOnChip(uint32_t addr, uint32_t length) {
    const uint64_t end = uint64_t{addr} + length;
    return addr >= sim::ONCHIP_BASE && end <= uint64_t{sim::ONCHIP_BASE} + sim::ONCHIP_SIZE;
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
    return 0;
}
