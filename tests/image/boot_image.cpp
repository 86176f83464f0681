/*
 * Loads an ELF file and its raw binary from the build folder into one BootImage, then answers
 * lookups on it by name or address. A load reads the ELF structures first, then the raw bytes,
 * then the disassembly if asked for. The first step that fails ends the chain, leaves its reason
 * in error and keeps loaded false. The lookups scan the vectors filled by that load and return
 * pointers into them or copied values. Each of the two accessors at the end keeps its image in a
 * function-local static, so the work happens on the first call and later calls share the result.
 */
#include "boot_image.h"

#include <fcntl.h>
#include <gelf.h>
#include <libelf.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <iterator>

namespace image {

namespace {

std::string imagePath(const char *name, const char *suffix) {
    return std::string(BOOT_IMAGE_DIR) + "/" + name + suffix;
}

bool readFile(const std::string &path, std::vector<uint8_t> &bytes) {
    std::ifstream in(path, std::ios::binary);
    // Only a failed open or a stream error gives false; an empty file is a success that leaves
    // bytes empty.
    if (!in)
        return false;
    bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return !in.bad();
}

bool readElf(BootImage &img) {
    const std::string &path = img.elfPath;
    // libelf requires this version handshake before elf_begin.
    if (elf_version(EV_CURRENT) == EV_NONE) {
        img.error = "libelf: " + std::string(elf_errmsg(-1));
        return false;
    }
    int fd = open(path.c_str(), O_RDONLY);
    if (fd < 0) {
        img.error = "boot image missing: cannot open " + path +
                    " (build the arm preset first: cmake --preset arm && cmake --build "
                    "--preset arm, or scripts/build)";
        return false;
    }
    Elf *e = elf_begin(fd, ELF_C_READ, nullptr);
    bool ok = false;
    GElf_Ehdr eh;
    size_t shstrndx = 0;
    // The order matters: each test relies on the one before it, and eh and shstrndx are filled
    // only when the whole chain passes.
    if (e == nullptr || elf_kind(e) != ELF_K_ELF || gelf_getehdr(e, &eh) == nullptr ||
        elf_getshdrstrndx(e, &shstrndx) != 0) {
        img.error = path + " is not a readable ELF file: " + elf_errmsg(-1);
    } else {
        img.eiClass = eh.e_ident[EI_CLASS];
        img.eiData = eh.e_ident[EI_DATA];
        img.machine = eh.e_machine;
        img.elfType = eh.e_type;
        img.entry = static_cast<uint32_t>(eh.e_entry);
        img.flags = eh.e_flags;
        size_t phnum = 0;
        if (elf_getphdrnum(e, &phnum) == 0) {
            for (size_t i = 0; i < phnum; ++i) {
                GElf_Phdr ph;
                // A header that cannot be read is left out, so segments may hold fewer than phnum
                // entries.
                if (gelf_getphdr(e, static_cast<int>(i), &ph) == nullptr)
                    continue;
                img.segments.push_back(
                    {ph.p_type, ph.p_flags, static_cast<uint32_t>(ph.p_offset),
                     static_cast<uint32_t>(ph.p_vaddr), static_cast<uint32_t>(ph.p_paddr),
                     static_cast<uint32_t>(ph.p_filesz), static_cast<uint32_t>(ph.p_memsz)});
            }
        }
        // Starting from null, elf_nextscn returns section 1, so the reserved section 0 is not
        // stored and sections[i] is ELF section i + 1.
        Elf_Scn *scn = nullptr;
        while ((scn = elf_nextscn(e, scn)) != nullptr) {
            GElf_Shdr sh;
            gelf_getshdr(scn, &sh);
            if (sh.sh_type == SHT_SYMTAB) {
                Elf_Data *d = elf_getdata(scn, nullptr);
                // The zero check avoids a division by zero; a table of 0x40 bytes with 0x10-byte
                // entries gives 4 symbols.
                size_t n = sh.sh_entsize ? sh.sh_size / sh.sh_entsize : 0;
                for (size_t i = 0; d != nullptr && i < n; ++i) {
                    GElf_Sym s;
                    gelf_getsym(d, static_cast<int>(i), &s);
                    // For a symbol table, sh_link is the index of the string table that holds its
                    // names.
                    const char *name = elf_strptr(e, sh.sh_link, s.st_name);
                    img.symbols.push_back({name ? name : "", static_cast<uint32_t>(s.st_value),
                                           static_cast<uint32_t>(s.st_size),
                                           GELF_ST_TYPE(s.st_info), GELF_ST_BIND(s.st_info),
                                           s.st_shndx});
                }
            }
            const char *name = elf_strptr(e, shstrndx, sh.sh_name);
            Section sec{name ? name : "",
                        sh.sh_type,
                        sh.sh_flags,
                        static_cast<uint32_t>(sh.sh_addr),
                        static_cast<uint32_t>(sh.sh_size),
                        {}};
            // A SHT_NOBITS section has a size but no file contents. The others are read with
            // elf_rawdata, which leaves the bytes in file order; elf_getdata may convert them to
            // the host's order, and byte() and word() count on the stored order.
            if (sh.sh_type != SHT_NOBITS) {
                Elf_Data *d = elf_rawdata(scn, nullptr);
                if (d != nullptr && d->d_buf != nullptr) {
                    const uint8_t *p = static_cast<const uint8_t *>(d->d_buf);
                    sec.bytes.assign(p, p + d->d_size);
                }
            }
            img.sections.push_back(std::move(sec));
        }
        ok = true;
    }
    // Names and contents were copied into the image above, so nothing in it points into libelf's
    // memory once the handle ends.
    if (e != nullptr)
        elf_end(e);
    close(fd);
    return ok;
}

bool readBin(BootImage &img, const std::string &path) {
    if (!readFile(path, img.bin)) {
        img.error = "boot image missing: cannot read " + path +
                    " (build the arm preset first, or scripts/build)";
        return false;
    }
    if (!readFile(img.elfPath, img.file)) {
        img.error = "cannot read " + img.elfPath;
        return false;
    }
    return true;
}

std::string trim(const std::string &s) {
    size_t b = s.find_first_not_of(" \t");
    size_t e = s.find_last_not_of(" \t");
    // A string of blanks only gives npos and returns empty before e is used. For " bl ", b is 1
    // and e is 2, so 2 characters are kept.
    return b == std::string::npos ? std::string() : s.substr(b, e - b + 1);
}

// Parses `objdump -d` output: "fff00b5c <initChip>:" opens a function, then
// "fff00b62:\tf7ff ffa5 \tbl\tfff00ab0 <getChipId>" lines follow.
bool disassemble(BootImage &img) {
    std::vector<std::string> lines;
    if (!objdumpLines(img, "-d", lines, img.error))
        return false;
    // Points at a vector inside the map; std::map does not move its values when others are
    // inserted, so the pointer stays valid.
    std::vector<Insn> *current = nullptr;
    for (const std::string &l : lines) {
        size_t lt = l.find(" <");
        if (!l.empty() && l.back() == ':' && lt != std::string::npos && l[0] != ' ') {
            // Drops " <" in front and ">:" behind: "fff00b5c <initChip>:" has 20 characters and lt
            // is 8, so 20 - 8 - 4 = 8 characters are taken from position 10.
            std::string name = l.substr(lt + 2, l.size() - lt - 4);
            current = &img.functions[name];
            continue;
        }
        // Blank lines and section titles have no ":\t" and are skipped, as is anything before the
        // first function.
        size_t colon = l.find(":\t");
        if (current == nullptr || colon == std::string::npos)
            continue;
        std::vector<std::string> fields;
        // Splits the rest at tabs; the example line above gives "f7ff ffa5 ", "bl" and "fff00ab0
        // <getChipId>".
        size_t start = colon + 2;
        while (true) {
            size_t tab = l.find('\t', start);
            fields.push_back(l.substr(start, tab == std::string::npos ? tab : tab - start));
            if (tab == std::string::npos)
                break;
            start = tab + 1;
        }
        Insn insn;
        insn.addr = static_cast<uint32_t>(std::stoul(trim(l.substr(0, colon)), nullptr, 16));
        insn.raw = trim(fields[0]);
        insn.mnemonic = fields.size() > 1 ? trim(fields[1]) : std::string();
        std::string ops = fields.size() > 2 ? fields[2] : std::string();
        // Tabs inside the operands were split too, so the pieces are joined again before the
        // comment is cut off.
        for (size_t i = 3; i < fields.size(); ++i)
            ops += "\t" + fields[i];
        size_t comment = ops.find_first_of("@;");
        insn.operands = trim(ops.substr(0, comment));
        current->push_back(insn);
    }
    if (img.functions.empty()) {
        img.error = "no function in the disassembly of " + img.elfPath;
        return false;
    }
    return true;
}

BootImage load(const char *name, bool withDisassembly) {
    BootImage i;
    i.elfPath = imagePath(name, ".elf");
    // An image loaded without disassembly is still loaded, with functions left empty.
    i.loaded =
        readElf(i) && readBin(i, imagePath(name, ".bin")) && (!withDisassembly || disassemble(i));
    return i;
}

} // namespace

const Section *BootImage::section(const std::string &name) const {
    for (const Section &s : sections)
        if (s.name == name)
            return &s;
    return nullptr;
}

const Symbol *BootImage::symbol(const std::string &name) const {
    const Symbol *local = nullptr;
    for (const Symbol &s : symbols) {
        if (s.name != name)
            continue;
        // A global wins at once wherever it stands; otherwise the last other match, local or weak,
        // is returned, or null when there is none.
        if (s.bind == STB_GLOBAL)
            return &s;
        local = &s;
    }
    return local;
}

std::optional<uint8_t> BootImage::byte(uint32_t addr) const {
    for (const Section &s : sections) {
        if (!(s.flags & SHF_ALLOC) || s.type == SHT_NOBITS)
            continue;
        // Comparing the distance instead of s.addr + size keeps the test correct for sections near
        // the top of the 32-bit range, where the sum could wrap.
        if (addr >= s.addr && addr - s.addr < s.bytes.size())
            return s.bytes[addr - s.addr];
    }
    return std::nullopt;
}

std::optional<uint32_t> BootImage::word(uint32_t addr) const {
    uint32_t v = 0;
    // The lowest address gives the highest byte: 02 00 04 00 reads as 0x02000400. One missing byte
    // makes the whole word empty.
    for (uint32_t i = 0; i < 4; ++i) {
        std::optional<uint8_t> b = byte(addr + i);
        if (!b)
            return std::nullopt;
        v = (v << 8) | *b;
    }
    return v;
}

std::string BootImage::mapping(uint32_t addr) const {
    const Symbol *best = nullptr;
    for (const Symbol &s : symbols) {
        if (s.name.size() < 2 || s.name[0] != '$' ||
            (s.name[1] != 'a' && s.name[1] != 't' && s.name[1] != 'd'))
            continue;
        // Accepts "$a" and "$a.12" but not a longer ordinary name such as "$ab".
        if (s.name.size() > 2 && s.name[2] != '.')
            continue;
        // Keeps the highest symbol at or below addr, so the table need not be sorted; on equal
        // values the later one wins. With "$a" at 0xFFF00000 and "$d" at 0xFFF00020, address
        // 0xFFF0001C gives "$a" and 0xFFF00024 gives "$d".
        if (s.value <= addr && (best == nullptr || s.value >= best->value))
            best = &s;
    }
    return best ? best->name.substr(0, 2) : std::string();
}

bool objdumpLines(const BootImage &img, const std::string &args, std::vector<std::string> &lines,
                  std::string &error) {
    const std::string cmd = std::string(ARM_OBJDUMP) + " " + args + " " + img.elfPath;
    FILE *p = popen(cmd.c_str(), "r");
    if (p == nullptr) {
        error = "cannot run " + cmd;
        return false;
    }
    lines.clear();
    std::string l;
    char buf[512];
    while (fgets(buf, sizeof buf, p) != nullptr) {
        l += buf;
        if (l.back() != '\n')
            continue; // a line longer than the buffer goes on
        while (!l.empty() && (l.back() == '\n' || l.back() == '\r'))
            l.pop_back();
        lines.push_back(l);
        l.clear();
    }
    // Keeps a last line that ends without a newline.
    if (!l.empty())
        lines.push_back(l);
    // The exit status is known only after the pipe is drained and closed, so lines may already be
    // filled when this returns false.
    if (pclose(p) != 0) {
        error = cmd + " failed";
        return false;
    }
    return true;
}

const BootImage &bootImage() {
    static const BootImage img = load("boot", true);
    return img;
}

const BootImage &nodebugImage() {
    static const BootImage img = load("boot-nodebug", false);
    return img;
}

} // namespace image
