/*
 * Turns a big-endian 32-bit ARM executable into an ElfImage: its loadable segments, symbols,
 * mapping symbols and code sections. loadElfImage reads the file and passes the bytes to
 * parseElfImage, which checks the raw header before libelf sees it and then fills the image in
 * three steps. The order matters, as later steps rely on bounds that earlier ones have checked.
 * Whatever does not fit ends in refuse, whose ImageError carries the image's name, so a caller
 * gets a whole image or none.
 */
#include "image/elf.h"

#include <fcntl.h>
#include <libelf.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <memory>

#include "image/memory_map.h"
#include "text.h"

namespace sim {

namespace {

// EABI flag of an image whose code is little-endian inside big-endian data (BE-8); the
// ARM926EJ-S runs BE-32 code only.
constexpr uint32_t EF_ARM_BE8_FLAG = 0x00800000;

// Largest image file read: far above anything that fits in on-chip memory with its symbols.
constexpr off_t MAX_FILE_SIZE = 64 << 20;

// Bounds far above what a boot image has (2 program headers, 10 sections, about 200 symbols
// in 2 KiB of names), checked before anything is allocated by the count a header gives.
constexpr unsigned MAX_PROGRAM_HEADERS = 64;
// Also bounds the comparison of each segment with those before it: 16 segments make at most 120
// pairs.
constexpr unsigned MAX_LOAD_SEGMENTS = 16;
constexpr uint64_t MAX_SECTIONS = 1024;
// Summed over all symbol tables of the file, not for each one.
constexpr uint64_t MAX_SYMBOLS = 1u << 16;
// Counted for each symbol, not by the size of the string table: many symbols may point at the same
// long string, and their names together could far exceed the file.
constexpr uint64_t MAX_SYMBOL_NAME_BYTES = 4u << 20;

// As this never returns, the code after a check can rely on what was checked without an else.
[[noreturn]] void refuse(const std::string &name, const std::string &reason) {
    throw ImageError(name + ": " + reason);
}

// "0xFFF00000..0xFFF0003F"
std::string span(uint32_t addr, uint32_t length) {
    // The end shown is the last byte, so length must not be 0. The sum may wrap in 32 bits and
    // still come out right: 0xFFFF0000 with length 0x10000 ends at 0xFFFFFFFF.
    return chip::hex(addr) + ".." + chip::hex(static_cast<uint32_t>(addr + length - 1));
}

// Each byte is widened before the shift, since a byte promoted to int and shifted by 24 could
// reach the sign bit. Reading by bytes also works at any alignment and on a host of either byte
// order.
uint32_t be32(const uint8_t *p) {
    return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}
uint16_t be16(const uint8_t *p) {
    return static_cast<uint16_t>((p[0] << 8) | p[1]);
}

struct ElfCloser {
    void operator()(Elf *e) const { elf_end(e); }
};

// Whether [offset, offset + length) lies within a file of size bytes.
bool inFile(uint64_t offset, uint64_t length, size_t size) {
    // Written without offset + length, which could wrap for large values from a header. An empty
    // range right at the end of the file counts as inside.
    return offset <= size && length <= size - offset;
}

// Whether two ranges of on-chip memory share a byte.
bool overlaps(uint32_t a, uint32_t aLength, uint32_t b, uint32_t bLength) {
    // The ranges are half-open, so neighbours do not overlap: 0x40 bytes at 0x100 end where a
    // range at 0x140 begins.
    return a < b + bLength && b < a + aLength;
}

// The size is compared with EI_NIDENT before any identification byte is read. Class and byte order
// come before the full header size, so a short 64-bit file is refused for its class and not as
// truncated.
void checkIdent(const uint8_t *data, size_t size, const std::string &name) {
    if (size < EI_NIDENT || std::memcmp(data, ELFMAG, SELFMAG) != 0)
        refuse(name, "not an ELF file");
    if (data[EI_CLASS] != ELFCLASS32)
        refuse(name, data[EI_CLASS] == ELFCLASS64
                         ? "64-bit ELF; the IOP runs 32-bit ARM images"
                         : "ELF of unknown class " + std::to_string(data[EI_CLASS]));
    if (data[EI_DATA] != ELFDATA2MSB)
        refuse(name, data[EI_DATA] == ELFDATA2LSB
                         ? "little-endian ELF; the IOP runs big-endian images"
                         : "ELF of unknown byte order " + std::to_string(data[EI_DATA]));
    // checkCounts reads header fields at fixed offsets and depends on this check.
    if (size < sizeof(Elf32_Ehdr))
        refuse(name, "truncated: the file ends inside the ELF header");
}

// The counts of program and section headers, read from the file itself before the ELF library
// sets up its own tables for them: it allocates for every section the header counts.
void checkCounts(const uint8_t *data, size_t size, const std::string &name) {
    // The fields are still in file order here, so they are taken by offset and be16 or be32, not
    // through an Elf32_Ehdr. checkIdent has already made sure that the file is big-endian.
    const unsigned phnum = be16(data + offsetof(Elf32_Ehdr, e_phnum));
    if (phnum > MAX_PROGRAM_HEADERS)
        refuse(name, std::to_string(phnum) + " program headers: more than a boot image can have (" +
                         std::to_string(MAX_PROGRAM_HEADERS) + " at most)");
    const uint32_t shoff = be32(data + offsetof(Elf32_Ehdr, e_shoff));
    if (shoff == 0)
        return;
    uint64_t shnum = be16(data + offsetof(Elf32_Ehdr, e_shnum));
    // A count of 0 with an offset means the count is held in the first section header.
    if (shnum == 0 && inFile(shoff, sizeof(Elf32_Shdr), size))
        shnum = be32(data + shoff + offsetof(Elf32_Shdr, sh_size));
    // When the first section header lies outside the file, the count stays 0 and passes here; the
    // bounds check in readSymbols is the one that catches it.
    if (shnum > MAX_SECTIONS)
        refuse(name, std::to_string(shnum) + " sections: more than a boot image can have (" +
                         std::to_string(MAX_SECTIONS) + " at most)");
}

// Works in two passes: the first checks every loadable segment and notes its index in loads, the
// second copies their bytes. The image keeps the order of the program headers.
void readSegments(Elf *elf, const Elf32_Ehdr &eh, const uint8_t *data, size_t size,
                  const std::string &name, ElfImage &image) {
    // The bounds come from the header itself: libelf reports no headers where they are cut off.
    if (eh.e_phnum == 0 || eh.e_phoff == 0)
        refuse(name, "no program headers: nothing to load");
    // The bounds check below multiplies by sizeof(Elf32_Phdr), which gives the table's length only
    // for entries of exactly that size.
    if (eh.e_phentsize != sizeof(Elf32_Phdr))
        refuse(name, "program header entries of " + std::to_string(eh.e_phentsize) +
                         " bytes, not " + std::to_string(sizeof(Elf32_Phdr)));
    if (!inFile(eh.e_phoff, static_cast<uint64_t>(eh.e_phnum) * sizeof(Elf32_Phdr), size))
        refuse(name, "truncated: the program headers lie beyond the end of the file");
    size_t count = 0;
    // The library must see as many headers as the file's header states, as the loop below indexes
    // its table by this count.
    if (elf_getphdrnum(elf, &count) != 0 || count != eh.e_phnum)
        refuse(name, std::string("unreadable program headers: ") + elf_errmsg(-1));
    Elf32_Phdr *ph = elf32_getphdr(elf);
    if (ph == nullptr)
        refuse(name, std::string("unreadable program headers: ") + elf_errmsg(-1));

    // All are checked before any bytes are copied.
    std::vector<size_t> loads;
    for (size_t i = 0; i < count; ++i) {
        const Elf32_Phdr &p = ph[i];
        // A segment without memory loads nothing, and dropping it here keeps a zero length away
        // from span. One with memory but no file bytes is kept.
        if (p.p_type != PT_LOAD || p.p_memsz == 0)
            continue;
        std::string which = "segment " + std::to_string(i);
        if (loads.size() == MAX_LOAD_SEGMENTS)
            refuse(name, "more than " + std::to_string(MAX_LOAD_SEGMENTS) +
                             " loadable segments: more than a boot image can have");
        if (p.p_filesz > p.p_memsz)
            refuse(name, which + " holds more bytes in the file than in memory");
        // The second pass forms pointers into data from this offset and size, so both must lie
        // within the file.
        if (!inFile(p.p_offset, p.p_filesz, size))
            refuse(name, "truncated: " + which + " lies beyond the end of the file");
        const std::string onChip = " lies outside on-chip memory " + span(ONCHIP_BASE, ONCHIP_SIZE);
        if (!inOnChipRange(p.p_paddr, p.p_memsz))
            refuse(name, which + " at " + chip::hex(p.p_paddr) + " (" + std::to_string(p.p_memsz) +
                             " bytes)" + onChip);
        // The virtual range is held to the same on-chip bounds as the physical one, since a
        // segment carries both addresses.
        if (!inOnChipRange(p.p_vaddr, p.p_memsz))
            refuse(name, which + " at virtual address " + chip::hex(p.p_vaddr) + " (" +
                             std::to_string(p.p_memsz) + " bytes)" + onChip);
        // Only segments already accepted are compared, so each pair is looked at once.
        for (size_t j : loads) {
            const Elf32_Phdr &q = ph[j];
            // Sharing bytes in either address space is enough to refuse. The physical overlap is
            // reported first; the virtual one is tested only when there is none.
            const bool physical = overlaps(p.p_paddr, p.p_memsz, q.p_paddr, q.p_memsz);
            if (!physical && !overlaps(p.p_vaddr, p.p_memsz, q.p_vaddr, q.p_memsz))
                continue;
            const std::string space = physical ? "physical " : "virtual ";
            refuse(name, which + " (" + space + span(physical ? p.p_paddr : p.p_vaddr, p.p_memsz) +
                             ") overlaps segment " + std::to_string(j) + " (" + space +
                             span(physical ? q.p_paddr : q.p_vaddr, q.p_memsz) + ")");
        }
        loads.push_back(i);
    }
    for (size_t i : loads) {
        const Elf32_Phdr &p = ph[i];
        Segment s;
        s.paddr = p.p_paddr;
        s.vaddr = p.p_vaddr;
        s.memsz = p.p_memsz;
        // Only the bytes in the file are copied: with p_filesz 0x200 and p_memsz 0x300, bytes
        // holds 0x200 and memsz tells of the 0x100 beyond them.
        s.bytes.assign(data + p.p_offset, data + p.p_offset + p.p_filesz);
        image.segments.push_back(std::move(s));
    }
    // Reached when the headers hold no PT_LOAD entry, or only ones without memory.
    if (image.segments.empty())
        refuse(name, "no loadable segment");
}

// The instruction set a mapping symbol's name gives: "$a", "$t" or "$d", alone or before a '.'.
bool mappingSet(const char *symName, MappingSymbol::Set &set) {
    // The caller has seen the '$', so this character exists, if only as the terminator, which the
    // default case turns away before symName[2] is read.
    switch (symName[1]) {
    case 'a':
        set = MappingSymbol::Set::Arm;
        break;
    case 't':
        set = MappingSymbol::Set::Thumb;
        break;
    case 'd':
        set = MappingSymbol::Set::Data;
        break;
    default:
        return false;
    }
    // "$t" and "$t.5" pass, "$table" does not. By then set has been written, so it means something
    // only when the result is true.
    return symName[2] == '\0' || symName[2] == '.';
}

Symbol::Kind kindOf(const Elf32_Sym &s, Elf *elf) {
    switch (ELF32_ST_TYPE(s.st_info)) {
    case STT_FUNC:
        return Symbol::Kind::Function;
    case STT_OBJECT:
        return Symbol::Kind::Object;
    case STT_NOTYPE: {
        // An assembly label: code when its section holds instructions.
        if (s.st_shndx == SHN_UNDEF || s.st_shndx >= SHN_LORESERVE)
            return Symbol::Kind::Other;
        Elf_Scn *scn = elf_getscn(elf, s.st_shndx);
        Elf32_Shdr *sh = scn ? elf32_getshdr(scn) : nullptr;
        // A label in a section of instructions becomes Label, one in a data section Other. A
        // section that cannot be read also gives Other instead of refusing the image.
        return sh && (sh->sh_flags & SHF_EXECINSTR) ? Symbol::Kind::Label : Symbol::Kind::Other;
    }
    default:
        return Symbol::Kind::Other;
    }
}

// Gathers the symbols of every SHT_SYMTAB section, mapping symbols going to a list of their own.
// Each table's place, string table and symbol count are checked before its entries are read.
void readSymbols(Elf *elf, const Elf32_Ehdr &eh, size_t size, const std::string &name,
                 ElfImage &image) {
    if (eh.e_shoff == 0)
        return; // no section headers, so no symbols: functions are then unnamed
    if (eh.e_shentsize != sizeof(Elf32_Shdr))
        refuse(name, "section header entries of " + std::to_string(eh.e_shentsize) +
                         " bytes, not " + std::to_string(sizeof(Elf32_Shdr)));
    // As for the program headers, the bounds come from the header. A count of 0 with an offset
    // means the count is held in the first section header.
    if (!inFile(eh.e_shoff, sizeof(Elf32_Shdr) * static_cast<uint64_t>(eh.e_shnum ? eh.e_shnum : 1),
                size))
        refuse(name, "truncated: the section headers lie beyond the end of the file");
    size_t count = 0;
    // With e_shnum at 0 there is nothing in the header to compare with, so the library's count is
    // taken.
    if (elf_getshdrnum(elf, &count) != 0 || (eh.e_shnum != 0 && count != eh.e_shnum))
        refuse(name, std::string("unreadable section headers: ") + elf_errmsg(-1));
    // The first check covered a single header when e_shnum is 0. Now the whole table is measured:
    // a count of 300 needs 300 * 40 = 12000 bytes from e_shoff.
    if (!inFile(eh.e_shoff, static_cast<uint64_t>(count) * sizeof(Elf32_Shdr), size))
        refuse(name, "truncated: the section headers lie beyond the end of the file");

    // Both totals run across all symbol tables, so splitting the symbols over several does not
    // raise the limits.
    uint64_t symbols = 0;
    uint64_t nameBytes = 0;
    for (Elf_Scn *scn = elf_nextscn(elf, nullptr); scn; scn = elf_nextscn(elf, scn)) {
        Elf32_Shdr *sh = elf32_getshdr(scn);
        if (sh == nullptr)
            refuse(name, std::string("unreadable section header: ") + elf_errmsg(-1));
        if (sh->sh_type != SHT_SYMTAB)
            continue;
        if (!inFile(sh->sh_offset, sh->sh_size, size))
            refuse(name, "truncated: the symbol table lies beyond the end of the file");
        // sh_link is a section index from the file and must be below the count before it is used
        // to look up a section.
        if (sh->sh_link >= count)
            refuse(name, "the symbol table names a string table that does not exist");
        Elf_Scn *strScn = elf_getscn(elf, sh->sh_link);
        Elf32_Shdr *strSh = strScn ? elf32_getshdr(strScn) : nullptr;
        if (strSh == nullptr || strSh->sh_type != SHT_STRTAB ||
            !inFile(strSh->sh_offset, strSh->sh_size, size))
            refuse(name, "truncated or corrupt string table of the symbols");
        // Counted from the section header, so that the limit applies before elf_getdata may
        // allocate a converted copy of the table.
        symbols += sh->sh_size / sizeof(Elf32_Sym);
        if (symbols > MAX_SYMBOLS)
            refuse(name, "more than " + std::to_string(MAX_SYMBOLS) +
                             " symbols: more than a boot image can have");
        Elf_Data *d = elf_getdata(scn, nullptr);
        if (d == nullptr)
            refuse(name, std::string("unreadable symbol table: ") + elf_errmsg(-1));
        size_t n = d->d_size / sizeof(Elf32_Sym);
        const auto *syms = static_cast<const Elf32_Sym *>(d->d_buf);
        // Entry 0 of an ELF symbol table is reserved and names nothing.
        for (size_t i = 1; i < n; ++i) {
            const Elf32_Sym &s = syms[i];
            // Null when st_name points outside the string table; such a symbol is skipped like an
            // unnamed one.
            const char *symName = elf_strptr(elf, sh->sh_link, s.st_name);
            if (symName == nullptr || *symName == '\0')
                continue;
            // Indexes from SHN_LORESERVE up are no real sections, so an absolute symbol (SHN_ABS)
            // counts as not defined here.
            const bool defined = s.st_shndx != SHN_UNDEF && s.st_shndx < SHN_LORESERVE;
            // Mapping symbols ($a, $t, $d) mark instruction sets, not functions.
            if (symName[0] == '$') {
                MappingSymbol::Set set;
                if (defined && mappingSet(symName, set))
                    image.mappings.push_back(MappingSymbol{s.st_value, set});
                // Any name that starts with '$' ends here, even one that is undefined or has
                // another letter, and so never appears among the symbols.
                continue;
            }
            // Added up before the symbol is stored, so the limit stops the list from growing past
            // it.
            nameBytes += std::strlen(symName);
            if (nameBytes > MAX_SYMBOL_NAME_BYTES)
                refuse(name, "symbol names of more than " + std::to_string(MAX_SYMBOL_NAME_BYTES) +
                                 " bytes: more than a boot image can have");
            unsigned bind = ELF32_ST_BIND(s.st_info);
            // Undefined symbols are stored too, with defined false. Global and weak ones share one
            // flag; local ones have it false.
            image.symbols.push_back(Symbol{symName, s.st_value, s.st_size, kindOf(s, elf),
                                           bind == STB_GLOBAL || bind == STB_WEAK, defined});
        }
    }
}

// After readSymbols, which checks the section headers.
void readCodeSections(Elf *elf, const Elf32_Ehdr &eh, ElfImage &image) {
    if (eh.e_shoff == 0)
        return;
    size_t names = 0;
    // Section names are only a help to the reader: when their string table cannot be found, the
    // sections are kept without names.
    const bool named = elf_getshdrstrndx(elf, &names) == 0;
    for (Elf_Scn *scn = elf_nextscn(elf, nullptr); scn; scn = elf_nextscn(elf, scn)) {
        // Used without a null check because readSymbols has walked the same sections and refused
        // the image if a header was unreadable.
        const Elf32_Shdr *sh = elf32_getshdr(scn);
        // Keeps what holds instructions from the file and takes up memory in the run; empty
        // sections and those without file contents are left out.
        if (sh->sh_type != SHT_PROGBITS || !(sh->sh_flags & SHF_ALLOC) ||
            !(sh->sh_flags & SHF_EXECINSTR) || sh->sh_size == 0)
            continue;
        const char *sectionName = named ? elf_strptr(elf, names, sh->sh_name) : nullptr;
        // A null name becomes an empty string, since a std::string cannot be made from a null
        // pointer.
        image.code.push_back(CodeSection{sectionName ? sectionName : "", sh->sh_addr, sh->sh_size});
    }
}

} // namespace

// Parses an image already in memory; name serves for the messages and is kept in the image. The
// data has to stay valid only during the call as far as the segments go, since their bytes are
// copied.
ElfImage parseElfImage(const uint8_t *data, size_t size, const std::string &name) {
    checkIdent(data, size, name);

    // Must come after checkIdent, which guarantees a complete header, and before elf_memory, so
    // that the library never meets an excessive count.
    checkCounts(data, size, name);

    // libelf requires this call before any other of its functions.
    if (elf_version(EV_CURRENT) == EV_NONE)
        refuse(name, std::string("ELF library: ") + elf_errmsg(-1));
    // libelf takes a writable buffer; it gets its own copy.
    std::vector<char> copy(data, data + size);
    // Declared after copy and so destroyed before it: the handle works on that buffer until
    // elf_end.
    std::unique_ptr<Elf, ElfCloser> elf(elf_memory(copy.data(), copy.size()));
    if (!elf || elf_kind(elf.get()) != ELF_K_ELF)
        refuse(name, "not an ELF file");
    // From here on the header fields are in the host's byte order, converted by the library.
    Elf32_Ehdr *eh = elf32_getehdr(elf.get());
    if (eh == nullptr)
        refuse(name, std::string("unreadable ELF header: ") + elf_errmsg(-1));
    if (eh->e_machine != EM_ARM)
        refuse(name, "not an ARM ELF (machine " + std::to_string(eh->e_machine) + ")");
    if (eh->e_type != ET_EXEC)
        refuse(name, eh->e_type == ET_REL
                         ? "an object file, not a linked executable"
                         : "not an executable (ELF type " + std::to_string(eh->e_type) + ")");
    if (eh->e_flags & EF_ARM_BE8_FLAG)
        refuse(name, "BE-8 image (code little-endian); the ARM926EJ-S runs BE-32 code");

    ElfImage image;
    image.name = name;
    image.entry = eh->e_entry;
    // Segments are copied from data, not from the buffer handed to the library.
    readSegments(elf.get(), *eh, data, size, name, image);
    readSymbols(elf.get(), *eh, size, name, image);
    // Has to follow readSymbols, whose checks of the section headers it does not repeat.
    readCodeSections(elf.get(), *eh, image);
    return image;
}

namespace {

// Called for what is not a regular file. Symbolic links need no case, as open has followed them
// before fstat looks.
const char *fileKind(mode_t mode) {
    if (S_ISDIR(mode))
        return "a directory";
    if (S_ISFIFO(mode))
        return "a FIFO";
    if (S_ISCHR(mode))
        return "a character device";
    if (S_ISBLK(mode))
        return "a block device";
    if (S_ISSOCK(mode))
        return "a socket";
    return "of an unknown kind";
}

} // namespace

ElfImage loadElfImage(const std::string &path) {
    // Opened without blocking: opening a FIFO for reading waits for a writer otherwise.
    int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        refuse(path, std::string("cannot open: ") + std::strerror(errno));
    // Closes the descriptor on every way out, including the exceptions of refuse. It holds the
    // address of fd, which is declared before it and so outlives it.
    std::unique_ptr<int, void (*)(int *)> closer(&fd, [](int *f) { ::close(*f); });
    struct stat st;
    // Asks about the open descriptor and not the path, so the kind and size belong to the very
    // file that is read below.
    if (::fstat(fd, &st) != 0)
        refuse(path, std::string("cannot read: ") + std::strerror(errno));
    if (!S_ISREG(st.st_mode))
        refuse(path, std::string("not a regular file but ") + fileKind(st.st_mode));
    // Tested before the buffer is allocated by this size. Exactly 64 MiB (67108864 bytes) still
    // passes.
    if (st.st_size > MAX_FILE_SIZE)
        refuse(path, "too large for a boot image (" + std::to_string(st.st_size) + " bytes)");
    std::vector<uint8_t> bytes(static_cast<size_t>(st.st_size));
    size_t done = 0;
    while (done < bytes.size()) {
        // A read may return fewer bytes than asked for, so each one continues at done. A file that
        // has grown since fstat is read only up to the size seen there.
        ssize_t n = ::read(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            refuse(path, std::string("cannot read: ") + std::strerror(errno));
        // The file ended before the size fstat gave, as when it is cut short meanwhile.
        if (n == 0)
            break;
        done += static_cast<size_t>(n);
    }
    // Drops the unread tail, which would otherwise be parsed as zeros. An empty file arrives with
    // size 0 and is refused by checkIdent.
    bytes.resize(done);
    return parseElfImage(bytes.data(), bytes.size(), path);
}

} // namespace sim
