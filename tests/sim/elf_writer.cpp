/*
 * Builds small 32-bit ELF files in memory from a layout, supplies a well-formed sample layout and
 * saves the bytes to disk. The file is laid down front to back: header, room for the program
 * headers, segment bytes and, if asked for, symbols, string tables and section headers. Offsets
 * that are not known when a header is written go in as zero and are patched later, so the recorded
 * positions must stay valid and nothing may be inserted in front of them. Header values from the
 * layout are written as given; only a reference to a segment that does not come earlier is
 * refused.
 */
#include "elf_writer.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>

namespace simtest {

namespace {

// A growing byte buffer with a fixed byte order. Wider values are split down to u8, so the order
// is decided only in u16 and u32: 0x11223344 becomes 11 22 33 44 when big_ is set and 44 33 22 11
// when not.
class Out {
  public:
    explicit Out(bool big) : big_(big) {}
    void u8(uint8_t v) { bytes.push_back(v); }
    void u16(uint16_t v) {
        if (big_) {
            u8(static_cast<uint8_t>(v >> 8));
            u8(static_cast<uint8_t>(v));
        } else {
            u8(static_cast<uint8_t>(v));
            u8(static_cast<uint8_t>(v >> 8));
        }
    }
    void u32(uint32_t v) {
        if (big_) {
            u16(static_cast<uint16_t>(v >> 16));
            u16(static_cast<uint16_t>(v));
        } else {
            u16(static_cast<uint16_t>(v));
            u16(static_cast<uint16_t>(v >> 16));
        }
    }
    void raw(const std::vector<uint8_t> &b) { bytes.insert(bytes.end(), b.begin(), b.end()); }
    // Pads with zeros up to the next multiple of a, so 53 bytes grow to 56 for a = 4. The divisor
    // must not be 0.
    void align(size_t a) {
        while (bytes.size() % a)
            u8(0);
    }
    // Overwrites four bytes that must already exist; it does not grow the buffer. The scratch Out
    // gives them the same byte order as the rest.
    void put32(size_t at, uint32_t v) {
        Out o(big_);
        o.u32(v);
        for (size_t i = 0; i < 4; ++i)
            bytes[at + i] = o.bytes[i];
    }
    void put16(size_t at, uint16_t v) {
        Out o(big_);
        o.u16(v);
        bytes[at] = o.bytes[0];
        bytes[at + 1] = o.bytes[1];
    }
    std::vector<uint8_t> bytes;

  private:
    bool big_;
};

// The ELF32 record sizes, used whatever elfClass says.
constexpr uint32_t EHDR_SIZE = 52;
constexpr uint32_t PHDR_SIZE = 32;
constexpr uint32_t SHDR_SIZE = 40;

} // namespace

std::vector<uint8_t> writeElf(const ElfLayout &layout) {
    // Only 1 selects little endian. Any other value, even an invalid one, gives big endian, while
    // the identification bytes still carry the value as given.
    Out o(layout.data != 1);
    // Identification and header; offsets are filled in below.
    const uint8_t ident[16] = {0x7F, 'E', 'L', 'F', layout.elfClass, layout.data, 1, 0};
    for (uint8_t b : ident)
        o.u8(b);
    o.u16(layout.type);
    o.u16(layout.machine);
    o.u32(1); // version
    o.u32(layout.entry);
    // The program headers follow the header directly, at offset 52.
    o.u32(layout.segments.empty() ? 0 : EHDR_SIZE); // phoff
    const size_t shoffAt = o.bytes.size();
    o.u32(0); // shoff
    o.u32(layout.flags);
    o.u16(EHDR_SIZE);
    o.u16(PHDR_SIZE);
    o.u16(static_cast<uint16_t>(layout.segments.size()));
    o.u16(SHDR_SIZE);
    const size_t shnumAt = o.bytes.size();
    o.u16(0); // shnum
    o.u16(0); // shstrndx

    const size_t phAt = o.bytes.size();
    // Reserves zeroed headers, because the segment offsets are known only once the bytes have been
    // placed behind them.
    for (size_t i = 0; i < layout.segments.size(); ++i)
        for (uint32_t w = 0; w < PHDR_SIZE / 4; ++w)
            o.u32(0);
    std::vector<uint32_t> offsets;
    // The segment whose bytes each segment's header points at.
    std::vector<const ElfSegment *> owners;
    for (const ElfSegment &s : layout.segments) {
        // A negative index means the segment has bytes of its own. Otherwise it takes over offset
        // and owner of an earlier one, so sharing with a segment that itself shares leads back to
        // the original. The check below also refuses a segment that names itself.
        if (s.sharesBytesOf >= 0) {
            if (static_cast<size_t>(s.sharesBytesOf) >= offsets.size())
                throw std::invalid_argument("a segment shares the bytes of a later one");
            offsets.push_back(offsets[static_cast<size_t>(s.sharesBytesOf)]);
            owners.push_back(owners[static_cast<size_t>(s.sharesBytesOf)]);
            continue;
        }
        // Padding comes before the offset is noted, so it is not counted as part of the segment.
        o.align(4);
        offsets.push_back(static_cast<uint32_t>(o.bytes.size()));
        owners.push_back(&s);
        o.raw(s.bytes);
    }
    for (size_t i = 0; i < layout.segments.size(); ++i) {
        const ElfSegment &s = layout.segments[i];
        // The size comes from the owner; a sharing segment's own bytes are ignored.
        const uint32_t filesz = static_cast<uint32_t>(owners[i]->bytes.size());
        size_t at = phAt + i * PHDR_SIZE;
        // A memsz of 0 stands for "as large as in the file". Other values are written unchecked,
        // even one below filesz.
        uint32_t fields[8] = {
            s.type, offsets[i], s.vaddr, s.paddr, filesz, s.memsz ? s.memsz : filesz, s.flags, 4};
        for (uint32_t f = 0; f < 8; ++f)
            o.put32(at + 4 * f, fields[f]);
    }
    // Without sections the zeros written for shoff, shnum and shstrndx stay as they are.
    if (!layout.sectionHeaders)
        return o.bytes;

    // Sections: 0 null, 1 .text (the first segment), 2 .symtab, 3 .strtab, 4 .shstrtab.
    const std::string shstr = std::string("\0.text\0.symtab\0.strtab\0.shstrtab\0", 34);
    // Offset 0 must be the empty name, so the first symbol's name starts at 1; after "armFn" and
    // its null the next one starts at 7.
    std::string strtab(1, '\0');
    std::vector<uint32_t> nameOffsets;
    for (const ElfSymbol &s : layout.symbols) {
        nameOffsets.push_back(static_cast<uint32_t>(strtab.size()));
        strtab += s.name;
        strtab += '\0';
    }
    o.align(4);
    const uint32_t symtabOff = static_cast<uint32_t>(o.bytes.size());
    for (int i = 0; i < 4; ++i)
        o.u32(0); // the null symbol
    for (size_t i = 0; i < layout.symbols.size(); ++i) {
        const ElfSymbol &s = layout.symbols[i];
        o.u32(nameOffsets[i]);
        o.u32(s.value);
        o.u32(s.size);
        // Binding in the upper four bits, type in the lower: bind 1 with type 2 gives 0x12.
        o.u8(static_cast<uint8_t>((s.bind << 4) | s.type));
        o.u8(0);
        o.u16(s.inCode ? 1 : 0xFFF1); // .text or SHN_ABS
    }
    // Must be taken before the string table is appended, or its bytes would count as symbols.
    const uint32_t symtabSize = static_cast<uint32_t>(o.bytes.size()) - symtabOff;
    const uint32_t strtabOff = static_cast<uint32_t>(o.bytes.size());
    o.raw(std::vector<uint8_t>(strtab.begin(), strtab.end()));
    const uint32_t shstrOff = static_cast<uint32_t>(o.bytes.size());
    o.raw(std::vector<uint8_t>(shstr.begin(), shstr.end()));
    o.align(4);
    const uint32_t shoff = static_cast<uint32_t>(o.bytes.size());

    const ElfSegment *code = layout.segments.empty() ? nullptr : &layout.segments[0];
    // Ten words make the 40 bytes of SHDR_SIZE, and the members stand in file order.
    struct Shdr {
        uint32_t name, type, flags, addr, offset, size, link, info, align, entsize;
    };
    // The position in this array is the section index: link 3 ties .symtab to .strtab, and code
    // symbols refer to index 1.
    const Shdr shdrs[5] = {
        {0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
        {1, 1, 6, code ? code->vaddr : 0, code ? offsets[0] : 0,
         code ? static_cast<uint32_t>(code->bytes.size()) : 0, 0, 0, 4, 0},
        {7, 2, 0, 0, symtabOff, symtabSize, 3, 1, 4, 16},
        {15, 3, 0, 0, strtabOff, static_cast<uint32_t>(strtab.size()), 0, 0, 1, 0},
        {23, 3, 0, 0, shstrOff, static_cast<uint32_t>(shstr.size()), 0, 0, 1, 0},
    };
    for (const Shdr &s : shdrs) {
        const uint32_t f[10] = {s.name, s.type, s.flags, s.addr,  s.offset,
                                s.size, s.link, s.info,  s.align, s.entsize};
        for (uint32_t v : f)
            o.u32(v);
    }
    // The section headers' place is known now. The two patches below set five sections and, in the
    // next field, index 4 for the section names.
    o.put32(shoffAt, shoff);
    o.put16(shnumAt, 5);
    o.put16(shnumAt + 2, 4);
    return o.bytes;
}

// The odd value of thumbFn follows the ARM convention that bit 0 marks Thumb code, so the function
// itself starts at 0xFFF00010. _stack lies outside the code and is written as an absolute symbol.
ElfLayout goodLayout() {
    ElfLayout layout;
    ElfSegment code;
    code.bytes.assign(0x40, 0);
    ElfSegment data;
    data.paddr = data.vaddr = 0xFFF04000;
    data.bytes = {1, 2, 3, 4};
    data.flags = 6;
    layout.segments = {code, data};
    layout.symbols = {
        {"armFn", 0xFFF00000, 0x10},
        {"thumbFn", 0xFFF00011, 0x10},
        {"label", 0xFFF00020, 0, 0 /* STT_NOTYPE */, 0 /* STB_LOCAL */},
        {"_stack", 0x00080000, 0, 0, 1, false},
    };
    return layout;
}

std::string writeFile(const std::string &dir, const std::string &name,
                      const std::vector<uint8_t> &bytes) {
    std::string path = dir + "/" + name;
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char *>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
    // One check covers a failed open as well, since writing to a stream that did not open leaves
    // it failed.
    if (!out)
        throw std::runtime_error("cannot write " + path);
    return path;
}

} // namespace simtest
