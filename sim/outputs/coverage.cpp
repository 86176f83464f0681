/*
 * Maps an image's code to source lines, functions and conditional branches, and writes their
 * execution counts as an lcov tracefile. The constructor does the mapping in a fixed order:
 * segments, sections and symbols, then the DWARF rows, then functions, and last the decoding of
 * branches, which needs the line that owns each address. The shared index is the slot, one for
 * every two bytes from base_, used by the count and lookup arrays alike. Once counts are in,
 * records() groups by file what lies inside the source tree, and both write() and totals() work
 * from those groups, so their figures agree.
 */
#include "outputs/coverage.h"

#include <elfutils/libdw.h>
#include <fcntl.h>
#include <gelf.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <memory>
#include <unordered_map>

#include "image/memory_map.h"
#include "image/source_files.h"
#include "printable.h"
#include "text.h"

namespace sim {

namespace {

struct CodeSection {
    uint32_t addr;
    std::vector<uint8_t> bytes;
};

// A mapping holds from addr up to the address of the next one in sorted order, or to the end of
// the section being decoded.
struct Mapping {
    uint32_t addr;
    char kind; // 'a' ARM, 't' Thumb, 'd' data
};

// start has bit 0 cleared; the instruction set is kept in thumb.
struct FunctionSymbol {
    std::string name;
    uint32_t start;
    uint32_t size;
    bool thumb;
};

// file is an index into files_. On an end row it is a placeholder 0 and must not be used.
struct Row {
    uint32_t addr;
    uint32_t file;
    uint32_t line;
    bool end; // the end of a sequence: an address only
};

struct Decl {
    uint32_t file;
    uint32_t line;
};

// Names, as the DWARF has them, relative to the source root when they lie inside it.
struct ElfFile {
    int fd = -1;
    Elf *elf = nullptr;
    Dwarf *dwarf = nullptr;
    // The DWARF handle was made from the ELF handle, which reads through the descriptor, so they
    // are released in reverse order. The checks let a constructor that throws halfway release just
    // what it had opened.
    ~ElfFile() {
        if (dwarf)
            dwarf_end(dwarf);
        if (elf)
            elf_end(elf);
        if (fd >= 0)
            close(fd);
    }
};

// The bytes of a code section, from the loaded segment that holds it in on-chip memory: a
// section header whose address was changed cannot make the code lie elsewhere than the run
// finds it (nor span the whole address space).
template <typename Fail>
CodeSection codeOf(const GElf_Shdr &sh, const std::string &name,
                   const std::vector<GElf_Phdr> &loads, const uint8_t *file, size_t fileSize,
                   const Fail &fail) {
    const uint64_t addr = sh.sh_addr, size = sh.sh_size;
    for (const GElf_Phdr &p : loads) {
        // The whole section must fit in the part of the segment that has bytes in the file.
        if (addr < p.p_vaddr || addr + size > p.p_vaddr + p.p_filesz)
            continue;
        // For example, a section at 0x120 in a segment at 0x100 with file offset 0x1000 is read
        // from 0x1020.
        const uint64_t offset = p.p_offset + (addr - p.p_vaddr);
        // Comparing size with the remaining bytes avoids the sum offset + size, which could wrap.
        // It relies on the first test having ruled out an offset beyond the file.
        if (offset > fileSize || size > fileSize - offset)
            break;
        if (!inOnChipRange(addr, size))
            break;
        return CodeSection{static_cast<uint32_t>(addr), {file + offset, file + offset + size}};
    }
    // fail must throw, as the constructor's does; the return after it only satisfies the compiler.
    fail("code section " +
         (name.empty() ? std::string("without a name") : chip::printableName(name)) + " at " +
         chip::hex(static_cast<uint32_t>(addr)) + " (" + std::to_string(size) +
         " bytes) lies in no loaded segment of on-chip memory");
    return {};
}

// A conditional branch (B<cond>, not BL) at addr: its target.
bool armConditionalBranch(uint32_t w, uint32_t addr, uint32_t &target) {
    // Condition 0xE is "always" and 0xF encodes other instructions, so neither is a conditional
    // branch.
    if ((w >> 28) >= 0xE || (w & 0x0F000000) != 0x0A000000)
        return false;
    int32_t offset = static_cast<int32_t>(w << 8) >> 6; // imm24 * 4, sign-extended
    // In ARM state the PC reads 8 bytes ahead. The word 0x0AFFFFFE gives an offset of -8 and so a
    // target equal to addr.
    target = addr + 8 + static_cast<uint32_t>(offset);
    return true;
}

// The Thumb form of the same test: conditions 0xE and 0xF in this group are an undefined
// instruction and SWI. The PC reads 4 bytes ahead, so 0xD0FE has offset -4 and branches to itself.
bool thumbConditionalBranch(uint16_t h, uint32_t addr, uint32_t &target) {
    if ((h & 0xF000) != 0xD000 || ((h >> 8) & 0xF) >= 0xE)
        return false;
    int32_t offset = static_cast<int8_t>(h & 0xFF) * 2;
    target = addr + 4 + static_cast<uint32_t>(offset);
    return true;
}

// Works byte by byte: "boot-ok 1" becomes "boot_ok_1", and a line break cannot split the TN line.
// A multi-byte character turns into several underscores in the C locale.
std::string sanitizedTestName(const std::string &name) {
    std::string out;
    for (char c : name)
        out += std::isalnum(static_cast<unsigned char>(c)) || c == '_' ? c : '_';
    return out;
}

} // namespace

Coverage::Coverage(const std::string &path, const std::string &sourceRoot) : path_(path) {
    // Throwing here is what lets the code after each check rely on the condition having held.
    const auto fail = [&path](const std::string &why) { throw CoverageError(path + ": " + why); };

    ElfFile f;
    // libelf requires this call before its other functions are used.
    if (elf_version(EV_CURRENT) == EV_NONE)
        fail("the ELF library cannot be set up");
    f.fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (f.fd < 0)
        fail(std::strerror(errno));
    f.elf = elf_begin(f.fd, ELF_C_READ, nullptr);
    if (!f.elf || elf_kind(f.elf) != ELF_K_ELF)
        fail("not an ELF file");

    // The loaded segments: the code is read from them, where the run finds it.
    std::vector<GElf_Phdr> loads;
    size_t phnum = 0;
    // If the headers cannot be counted, loads stays empty and codeOf rejects the first code
    // section it is given.
    if (elf_getphdrnum(f.elf, &phnum) == 0)
        for (size_t i = 0; i < phnum; ++i) {
            GElf_Phdr ph;
            // A segment without file bytes, such as one for zeroed data, has no code to read.
            if (gelf_getphdr(f.elf, static_cast<int>(i), &ph) && ph.p_type == PT_LOAD &&
                ph.p_filesz > 0)
                loads.push_back(ph);
        }
    size_t fileSize = 0;
    const char *file = elf_rawfile(f.elf, &fileSize);
    if (!file)
        fail("unreadable ELF file");

    // The code, the function symbols and the mapping symbols.
    std::vector<CodeSection> code;
    std::vector<FunctionSymbol> functions;
    std::vector<Mapping> mappings;
    size_t shstrndx = 0;
    if (elf_getshdrstrndx(f.elf, &shstrndx) != 0)
        fail("no section names");
    for (Elf_Scn *scn = nullptr; (scn = elf_nextscn(f.elf, scn)) != nullptr;) {
        GElf_Shdr sh;
        if (!gelf_getshdr(scn, &sh))
            continue;
        if (sh.sh_type == SHT_PROGBITS && (sh.sh_flags & SHF_ALLOC) &&
            (sh.sh_flags & SHF_EXECINSTR) && sh.sh_size > 0) {
            const char *name = elf_strptr(f.elf, shstrndx, sh.sh_name);
            code.push_back(codeOf(sh, name ? name : "", loads,
                                  reinterpret_cast<const uint8_t *>(file), fileSize, fail));
        }
        // The entry size is the divisor below, so a symbol table that gives zero is skipped.
        if (sh.sh_type != SHT_SYMTAB || sh.sh_entsize == 0)
            continue;
        Elf_Data *d = elf_getdata(scn, nullptr);
        if (!d)
            continue;
        const size_t n = sh.sh_size / sh.sh_entsize;
        for (size_t i = 0; i < n; ++i) {
            GElf_Sym s;
            if (!gelf_getsym(d, static_cast<int>(i), &s))
                continue;
            const char *name = elf_strptr(f.elf, sh.sh_link, s.st_name);
            // Reserved section indices mark absolute, common and similar symbols, which belong to
            // no ordinary section.
            if (!name || s.st_shndx == SHN_UNDEF || s.st_shndx >= SHN_LORESERVE)
                continue;
            // Bit 0 of a function symbol's value marks Thumb state: 0x101 is stored as start 0x100
            // with thumb set.
            const uint32_t value = static_cast<uint32_t>(s.st_value);
            // A name goes into the tracefile on one line, as the image has it where it can.
            if (GELF_ST_TYPE(s.st_info) == STT_FUNC && name[0] != '\0')
                functions.push_back({chip::printableName(name), value & ~1u,
                                     static_cast<uint32_t>(s.st_size), (value & 1u) != 0});
            else if (name[0] == '$' && std::strchr("atd", name[1]) &&
                     (name[2] == '\0' || name[2] == '.'))
                mappings.push_back({value, name[1]});
        }
    }
    if (code.empty())
        fail("no code sections");
    // base_ is taken from the front element, so the sections must be sorted first.
    std::sort(code.begin(), code.end(),
              [](const CodeSection &a, const CodeSection &b) { return a.addr < b.addr; });
    base_ = code.front().addr & ~1u;
    uint64_t end = 0;
    // The section that starts last need not reach furthest, so the maximum is taken over them all.
    // An odd length is rounded up to a whole slot: base 0x100 and end 0x107 give a span of 8 and 4
    // slots.
    for (const CodeSection &s : code)
        end = std::max<uint64_t>(end, uint64_t{s.addr} + s.bytes.size());
    span_ = static_cast<uint32_t>((end - base_ + 1) & ~uint64_t{1});
    const uint32_t slots = span_ / 2;
    counts_.assign(slots, 0);
    entries_.assign(slots, 0);
    isStart_.assign(slots, 0);
    // In the two signed arrays -1 means that no function covers the slot or no recorded branch
    // starts there.
    functionOf_.assign(slots, -1);
    branchAt_.assign(slots, -1);
    // The subtraction is unsigned, so an address below base_ wraps to a huge offset and one
    // comparison rejects both sides. With base 0x100 and span 8, 0x106 is slot 3, while 0xFE and
    // 0x108 give NONE.
    const auto slotOf = [this](uint32_t addr) -> uint32_t {
        const uint32_t offset = addr - base_;
        return offset < span_ ? offset >> 1 : NONE;
    };

    // The line table.
    f.dwarf = dwarf_begin_elf(f.elf, DWARF_C_READ, nullptr);
    if (!f.dwarf)
        fail("no debug information (no DWARF line table): build the image with -g for "
             "coverage");
    // This fills files_ through its reference, in the unprintable-safe=false mode: names are
    // stored raw, and text meant for a reader must pass through printableName.
    SourceFiles fileTable(files_, sourceRoot);
    std::vector<Row> rows;
    std::map<uint32_t, Decl> decls; // by the function's first address
    Dwarf_CU *cu = nullptr;
    Dwarf_Die cuDie;
    Dwarf_Half version;
    uint8_t unitType;
    while (dwarf_get_units(f.dwarf, cu, &cu, &version, &unitType, &cuDie, nullptr) == 0) {
        forEachLineRow(&cuDie, [&](const LineRow &r) {
            rows.push_back(Row{r.addr, r.end ? 0 : fileTable.index(r.file), r.line, r.end});
        });
        // dwarf_getfuncs takes a plain function pointer, so the lambda cannot capture and gets its
        // state through the void pointer.
        struct Visit {
            SourceFiles &files;
            std::map<uint32_t, Decl> &decls;
        } visit{fileTable, decls};
        dwarf_getfuncs(
            &cuDie,
            [](Dwarf_Die *die, void *arg) -> int {
                auto *v = static_cast<Visit *>(arg);
                Dwarf_Addr low;
                int line;
                const char *file = dwarf_decl_file(die);
                // Entries without a first address, such as pure declarations, are passed over. If
                // several share one address, the last one visited stays.
                if (dwarf_lowpc(die, &low) == 0 && file && dwarf_decl_line(die, &line) == 0)
                    v->decls[static_cast<uint32_t>(low)] =
                        Decl{v->files.index(file), static_cast<uint32_t>(line)};
                return DWARF_CB_OK;
            },
            &visit, 0);
    }
    // End rows are kept even outside the code, because they bound the row before them: the end of
    // the last sequence often lies just past the last slot.
    rows.erase(std::remove_if(rows.begin(), rows.end(),
                              [&](const Row &r) { return !r.end && slotOf(r.addr) == NONE; }),
               rows.end());
    if (std::none_of(rows.begin(), rows.end(), [](const Row &r) { return !r.end; }))
        fail("no debug information for its code (the DWARF line table is empty): build the "
             "image with -g for coverage");
    // At one address the end of a sequence comes before the rows of the next one.
    std::stable_sort(rows.begin(), rows.end(), [](const Row &a, const Row &b) {
        return a.addr < b.addr || (a.addr == b.addr && a.end && !b.end);
    });

    // Each row's instructions: up to the next address in the table, or the one at its address.
    // The next address after each row, found once from the end (many rows may share one).
    std::vector<uint32_t> nextSlot(rows.size(), slots);
    // Rows at 0x100, 0x100 and 0x104 with base 0x100 get next slots 2, 2 and slots. A next address
    // outside the code also gives slots, meaning "to the end".
    for (size_t i = rows.size(); i-- > 1;) {
        const uint32_t s = slotOf(rows[i].addr);
        nextSlot[i - 1] = rows[i - 1].addr == rows[i].addr ? nextSlot[i] : s == NONE ? slots : s;
    }
    std::map<std::pair<uint32_t, uint32_t>, size_t> lineIndex;
    std::vector<int32_t> owner(slots, -1);       // the row in effect at each slot: its line
    std::vector<int32_t> firstAtSlot(slots, -1); // the first row at a slot's address: its line
    for (size_t i = 0; i < rows.size(); ++i) {
        const Row &r = rows[i];
        if (r.end)
            continue;
        // Each pair of file and line has one Line, and every further row for it adds another slot
        // range.
        auto key = std::make_pair(r.file, r.line);
        auto it = lineIndex.find(key);
        if (it == lineIndex.end()) {
            lines_.push_back(Line{r.file, r.line, {}});
            it = lineIndex.emplace(key, lines_.size() - 1).first;
        }
        const uint32_t first = slotOf(r.addr);
        uint32_t last = nextSlot[i];
        if (i + 1 < rows.size() && rows[i + 1].addr == r.addr)
            last = first + 1;
        lines_[it->second].slots.emplace_back(first, last);
        for (uint32_t s = first; s < last; ++s)
            owner[s] = static_cast<int32_t>(it->second);
        if (firstAtSlot[first] < 0)
            firstAtSlot[first] = static_cast<int32_t>(it->second);
    }

    // The flags are copied once the rows and declarations have both added their names, since
    // fileTable lasts only as long as the constructor.
    for (uint32_t i = 0; i < files_.size(); ++i)
        outside_.push_back(fileTable.outside(i));

    // Functions: where each starts, and the line its record names.
    std::sort(functions.begin(), functions.end(),
              [](const FunctionSymbol &a, const FunctionSymbol &b) { return a.start < b.start; });
    // A slot belongs to the first function (by address) that covers it. Those before cover
    // everything from the current start up to the furthest end seen, so each slot is set once.
    uint32_t covered = 0;
    for (size_t i = 0; i < functions.size(); ++i) {
        const FunctionSymbol &fs = functions[i];
        const uint32_t first = slotOf(fs.start);
        if (first == NONE)
            continue;
        uint64_t size = fs.size;
        // A symbol without a size runs up to the next function symbol; the last one gets a single
        // slot.
        if (size == 0)
            size = i + 1 < functions.size() ? functions[i + 1].start - fs.start : 2;
        // Odd sizes round up, so 5 bytes take 3 slots, and the end is capped at the arrays'
        // length.
        const uint32_t end =
            static_cast<uint32_t>(std::min<uint64_t>(slots, first + (size + 1) / 2));
        // If one function covers slots 0 to 9 and the next covers 4 to 11, the second is given
        // only 10 and 11. The stored number is a position in the sorted symbol list, which may
        // differ from the index in functions_, because functions without a line are left out
        // there.
        for (uint32_t s = std::max(first, covered); s < end; ++s)
            functionOf_[s] = static_cast<int32_t>(i);
        covered = std::max(covered, end);
        isStart_[first] = 1;
        // The first row at the entry is preferred over the last one in effect there. A function
        // with neither goes to unlocated_ and gets no record.
        int32_t located = firstAtSlot[first] >= 0 ? firstAtSlot[first] : owner[first];
        if (located < 0) {
            unlocated_.push_back(fs.name);
            continue;
        }
        const Line &l = lines_[static_cast<size_t>(located)];
        Function fn{fs.name, first, l.file, l.line};
        auto d = decls.find(fs.start);
        // The declared line replaces the row's line only when both name the same file; otherwise
        // the record would pair one file with a line number from another.
        if (d != decls.end() && d->second.file == l.file)
            fn.line = d->second.line;
        functions_.push_back(fn);
    }

    // The instruction set of each stretch of code: the mapping symbols, else the function
    // symbols.
    if (mappings.empty())
        for (const FunctionSymbol &fs : functions) {
            // The 'd' at a function's end keeps the gap after it from being decoded. Where the
            // next function starts right there, its own mapping comes later in the list and wins
            // below.
            mappings.push_back({fs.start, fs.thumb ? 't' : 'a'});
            if (fs.size != 0)
                mappings.push_back({fs.start + fs.size, 'd'});
        }
    // One mapping per address, the last the symbol table gives there: the code from each
    // address is decoded once.
    std::stable_sort(mappings.begin(), mappings.end(),
                     [](const Mapping &a, const Mapping &b) { return a.addr < b.addr; });
    std::vector<Mapping> distinct;
    for (const Mapping &m : mappings) {
        if (!distinct.empty() && distinct.back().addr == m.addr)
            distinct.back() = m;
        else
            distinct.push_back(m);
    }
    mappings.swap(distinct);
    for (const CodeSection &s : code) {
        const uint32_t sEnd = s.addr + static_cast<uint32_t>(s.bytes.size());
        for (size_t m = 0; m < mappings.size(); ++m) {
            if (mappings[m].kind == 'd' || mappings[m].addr >= sEnd)
                continue;
            // A mapping may begin before the section and still apply to it, so the stretch is
            // clipped to the section at both ends.
            const uint32_t from = std::max(mappings[m].addr, s.addr);
            const uint32_t to =
                m + 1 < mappings.size() ? std::min(sEnd, mappings[m + 1].addr) : sEnd;
            if (from >= to)
                continue;
            const bool thumb = mappings[m].kind == 't';
            // Only a stretch with room for another instruction is decoded further, which also
            // keeps the loads inside the section's bytes.
            for (uint32_t a = from; a + (thumb ? 2 : 4) <= to;) {
                const uint8_t *p = s.bytes.data() + (a - s.addr);
                uint32_t target = 0;
                bool branch;
                uint32_t size;
                if (thumb) {
                    const uint16_t h = chip::loadBe16(p);
                    // The top bits 11110 begin a two-halfword BL or BLX, which is stepped over as
                    // one 4-byte instruction.
                    size = (h >> 11) == 0x1E ? 4 : 2;
                    branch = thumbConditionalBranch(h, a, target);
                } else {
                    size = 4;
                    branch = armConditionalBranch(chip::loadBe32(p), a, target);
                }
                const uint32_t slot = slotOf(a);
                // Code sections that overlap give their branches once.
                if (branch && slot != NONE && owner[slot] >= 0 && branchAt_[slot] < 0) {
                    // A branch needs an owning line, because its record stores that line's index
                    // and reports find its file through it.
                    branchAt_[slot] = static_cast<int32_t>(branches_.size());
                    branches_.push_back(
                        Branch{slot, target, a + size, static_cast<uint32_t>(owner[slot])});
                }
                a += size;
            }
        }
    }
    // This needs lines_, functions_ and outside_ to be complete, so it comes last.
    countLeftOut();
}

// A file is counted only when a line or function refers to it, not merely for being in files_. The
// first such file by index is kept as the example for cutNote().
void Coverage::countLeftOut() {
    std::vector<uint8_t> used(files_.size(), 0);
    for (const Line &l : lines_)
        if (outside_[l.file]) {
            ++leftOut_.lines;
            used[l.file] = 1;
        }
    for (const Function &fn : functions_)
        if (outside_[fn.file]) {
            ++leftOut_.functions;
            used[fn.file] = 1;
        }
    for (size_t i = 0; i < files_.size(); ++i)
        if (used[i] && leftOut_.files++ == 0)
            leftOut_.first = files_[i];
}

// An address that is neither successor adds to neither count. If both successors are the same
// address, the pass counts as taken.
void Coverage::branchTaken(size_t branch, uint32_t pc, uint64_t weight) {
    Branch &b = branches_[branch];
    if (pc == b.target)
        b.taken += weight;
    else if (pc == b.fallThrough)
        b.notTaken += weight;
}

// The weight stands in for repetition: three addresses and 1000 passes make three calls of weight
// 1000.
void Coverage::idlePasses(uint64_t, uint64_t passes, const std::vector<uint32_t> &pcs) {
    // Each pass follows the last instruction of the one before, as the first follows the
    // emulated pass that ended with pcs.back().
    for (uint32_t pc : pcs)
        step(pc, passes);
}

// The highest count is used, not the sum, so that a line of several instructions is not counted
// once for each: counts of 5, 5 and 3 give 5.
uint64_t Coverage::lineCount(const Line &l) const {
    uint64_t most = 0;
    for (const auto &r : l.slots)
        for (uint32_t s = r.first; s < r.second; ++s)
            most = std::max(most, counts_[s]);
    return most;
}

uint64_t Coverage::entries(const std::vector<size_t> &functions) const {
    uint64_t n = 0;
    for (size_t f : functions)
        n += entries_[functions_[f].slot];
    return n;
}

// The records hold indices into lines_, functions_ and branches_, not copies, and the map orders
// files by name. A file appears only if something in it is kept.
std::map<std::string, Coverage::FileRecord> Coverage::records() const {
    std::map<std::string, FileRecord> out;
    for (size_t i = 0; i < lines_.size(); ++i)
        if (!outside_[lines_[i].file])
            out[files_[lines_[i].file]].lines.push_back(i);
    for (size_t i = 0; i < functions_.size(); ++i)
        if (!outside_[functions_[i].file])
            out[files_[functions_[i].file]].functions.push_back(i);
    for (size_t i = 0; i < branches_.size(); ++i)
        if (!outside_[lines_[branches_[i].line].file])
            out[files_[lines_[branches_[i].line].file]].branches.push_back(i);
    for (auto &[name, r] : out) {
        // A line occurs once per file, so a plain sort suffices. Functions and branches can share
        // a line, and the stable sorts keep them in the order the constructor added them.
        std::sort(r.lines.begin(), r.lines.end(),
                  [this](size_t a, size_t b) { return lines_[a].line < lines_[b].line; });
        std::stable_sort(r.functions.begin(), r.functions.end(), [this](size_t a, size_t b) {
            return functions_[a].line < functions_[b].line;
        });
        // A name once per file (two symbols of one name at different places cannot be told
        // apart in the format): at the first one's line, entered as often as all of them.
        std::unordered_map<std::string, size_t> byName;
        for (size_t f : r.functions) {
            // For a name already present emplace returns the existing position, so the symbol
            // joins that group.
            auto [it, added] = byName.emplace(functions_[f].name, r.named.size());
            if (added)
                r.named.emplace_back();
            r.named[it->second].push_back(f);
        }
        std::stable_sort(r.branches.begin(), r.branches.end(), [this](size_t a, size_t b) {
            return lines_[branches_[a].line].line < lines_[branches_[b].line].line;
        });
    }
    return out;
}

void Coverage::write(std::ostream &out, const std::string &testName) const {
    for (const auto &[name, r] : records()) {
        out << "TN:" << sanitizedTestName(testName) << "\nSF:" << name << '\n';
        size_t hit = 0;
        // Each group's first member has the lowest line, as the functions were sorted before
        // grouping.
        for (const std::vector<size_t> &same : r.named)
            out << "FN:" << functions_[same[0]].line << ',' << functions_[same[0]].name << '\n';
        for (const std::vector<size_t> &same : r.named) {
            const uint64_t n = entries(same);
            out << "FNDA:" << n << ',' << functions_[same[0]].name << '\n';
            hit += n > 0;
        }
        out << "FNF:" << r.named.size() << "\nFNH:" << hit << '\n';

        size_t branchesHit = 0;
        uint32_t lastLine = 0;
        unsigned block = 0;
        for (size_t i : r.branches) {
            const Branch &b = branches_[i];
            const uint32_t line = lines_[b.line].line;
            block = line == lastLine ? block + 1 : 0;
            lastLine = line;
            // A dash says that the branch instruction did not run at all; 0 says that it ran but
            // did not go this way.
            const bool ran = counts_[b.slot] > 0;
            for (int which = 0; which < 2; ++which) {
                const uint64_t n = which == 0 ? b.taken : b.notTaken;
                out << "BRDA:" << line << ',' << block << ',' << which << ','
                    << (ran ? std::to_string(n) : std::string("-")) << '\n';
                branchesHit += n > 0;
            }
        }
        // Each branch has two outcomes, taken and not taken, and both count toward the total.
        if (!r.branches.empty())
            out << "BRF:" << r.branches.size() * 2 << "\nBRH:" << branchesHit << '\n';

        size_t linesHit = 0;
        for (size_t i : r.lines) {
            const uint64_t n = lineCount(lines_[i]);
            out << "DA:" << lines_[i].line << ',' << n << '\n';
            linesHit += n > 0;
        }
        out << "LF:" << r.lines.size() << "\nLH:" << linesHit << "\nend_of_record\n";
    }
}

// Counts by the same rules as write(), so the totals equal the sums of the per-file LF, LH, FNF,
// FNH, BRF and BRH figures.
CoverageTotals Coverage::totals() const {
    CoverageTotals t;
    for (const auto &[name, r] : records()) {
        t.lines += r.lines.size();
        for (size_t i : r.lines)
            t.linesHit += lineCount(lines_[i]) > 0;
        t.functions += r.named.size();
        for (const std::vector<size_t> &same : r.named)
            t.functionsHit += entries(same) > 0;
        t.branches += r.branches.size() * 2;
        for (size_t i : r.branches)
            t.branchesHit += (branches_[i].taken > 0) + (branches_[i].notTaken > 0);
    }
    return t;
}

// Returns an empty string when nothing was left out. The example name is made printable here
// because files_ holds it as the DWARF has it.
std::string Coverage::cutNote() const {
    if (leftOut_.files == 0)
        return std::string();
    const auto count = [](size_t n, const char *what) {
        return std::to_string(n) + " " + what + (n == 1 ? "" : "s");
    };
    return "the coverage leaves out " + count(leftOut_.files, "source file") +
           " outside the source tree or with control characters in the name (the first: \"" +
           chip::printableName(leftOut_.first) + "\"), with " + count(leftOut_.lines, "line") +
           " and " + count(leftOut_.functions, "function");
}

} // namespace sim
