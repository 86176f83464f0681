#include "image/line_table.h"

#include <dwarf.h>
#include <elfutils/libdw.h>
#include <fcntl.h>
#include <libelf.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "image/elf.h"
#include "image/source_files.h"

namespace sim {

namespace {

struct DwarfFile {
    int fd = -1;
    Dwarf *dwarf = nullptr;
    // The Dwarf handle goes first because it works on the descriptor.
    ~DwarfFile() {
        if (dwarf)
            dwarf_end(dwarf);
        if (fd >= 0)
            close(fd);
    }
};

// Where each function of the unit is declared, by its first address.
void readDeclarations(Dwarf_Die *unit, SourceFiles &files,
                      std::map<uint32_t, LineTable::Declaration> &declarations) {
    struct Visit {
        SourceFiles &files;
        std::map<uint32_t, LineTable::Declaration> &declarations;
    } visit{files, declarations};
    dwarf_getfuncs(
        unit,
        [](Dwarf_Die *die, void *arg) -> int {
            auto *v = static_cast<Visit *>(arg);
            Dwarf_Addr low;
            int line;
            const char *file = dwarf_decl_file(die);
            if (dwarf_lowpc(die, &low) == 0 && file && dwarf_decl_line(die, &line) == 0)
                v->declarations[static_cast<uint32_t>(low)] =
                    LineTable::Declaration{v->files.index(file), static_cast<uint32_t>(line)};
            return DWARF_CB_OK;
        },
        &visit, 0);
}

// The outermost inlined calls under die, a function of the image or a block of one: each range
// of such a call, with the call's file and line. Calls inlined into those are within their
// ranges and are not looked at.
void readInlinedCalls(Dwarf_Die *die, Dwarf_Files *unitFiles, SourceFiles &files,
                      std::vector<LineTable::CallSite> &out) {
    Dwarf_Die child;
    if (dwarf_child(die, &child) != 0)
        return;
    do {
        const int tag = dwarf_tag(&child);
        if (tag == DW_TAG_inlined_subroutine) {
            Dwarf_Attribute attr;
            Dwarf_Word fileIndex = 0, line = 0;
            const char *name = nullptr;
            if (unitFiles &&
                dwarf_formudata(dwarf_attr(&child, DW_AT_call_file, &attr), &fileIndex) == 0 &&
                dwarf_formudata(dwarf_attr(&child, DW_AT_call_line, &attr), &line) == 0)
                name = dwarf_filesrc(unitFiles, fileIndex, nullptr, nullptr);
            if (!name)
                continue;
            const uint32_t file = files.index(name);
            Dwarf_Addr base, low, high;
            ptrdiff_t offset = 0;
            while ((offset = dwarf_ranges(&child, offset, &base, &low, &high)) > 0)
                if (high > low)
                    out.push_back(LineTable::CallSite{static_cast<uint32_t>(low),
                                                      static_cast<uint32_t>(high), file,
                                                      static_cast<uint32_t>(line)});
        } else if (tag == DW_TAG_lexical_block || tag == DW_TAG_subprogram ||
                   tag == DW_TAG_try_block || tag == DW_TAG_catch_block) {
            readInlinedCalls(&child, unitFiles, files, out);
        }
    } while (dwarf_siblingof(&child, &child) == 0);
}

// The functions of the unit (and of its namespaces and classes), each for its inlined calls.
void readUnitCalls(Dwarf_Die *die, Dwarf_Files *unitFiles, SourceFiles &files,
                   std::vector<LineTable::CallSite> &out) {
    Dwarf_Die child;
    if (dwarf_child(die, &child) != 0)
        return;
    do {
        switch (dwarf_tag(&child)) {
        case DW_TAG_subprogram:
            readInlinedCalls(&child, unitFiles, files, out);
            break;
        case DW_TAG_namespace:
        case DW_TAG_class_type:
        case DW_TAG_structure_type:
        case DW_TAG_union_type:
            readUnitCalls(&child, unitFiles, files, out);
            break;
        default:
            break;
        }
    } while (dwarf_siblingof(&child, &child) == 0);
}

} // namespace

LineTable::LineTable(const std::string &path, const std::string &sourceRoot, FileNames names) {
    if (elf_version(EV_CURRENT) == EV_NONE)
        throw ImageError(path + ": the ELF library cannot be set up");
    DwarfFile f;
    f.fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (f.fd < 0)
        throw ImageError(path + ": " + std::strerror(errno));
    f.dwarf = dwarf_begin(f.fd, DWARF_C_READ);
    if (!f.dwarf)
        return; // no debug information
    debugInformation_ = true;
    SourceFiles files(files_, sourceRoot, names == FileNames::Printable);
    Dwarf_CU *cu = nullptr;
    Dwarf_Die cuDie;
    Dwarf_Half version;
    uint8_t unitType;
    while (dwarf_get_units(f.dwarf, cu, &cu, &version, &unitType, &cuDie, nullptr) == 0) {
        forEachLineRow(&cuDie, [&](const LineRow &r) {
            rows_.push_back(Row{r.addr, r.end ? 0 : files.index(r.file), r.line, r.end});
        });
        readDeclarations(&cuDie, files, declarations_);
        Dwarf_Files *unitFiles = nullptr;
        size_t fileCount = 0;
        if (dwarf_getsrcfiles(&cuDie, &unitFiles, &fileCount) != 0)
            unitFiles = nullptr;
        readUnitCalls(&cuDie, unitFiles, files, callSites_);
    }
    std::sort(callSites_.begin(), callSites_.end(),
              [](const CallSite &a, const CallSite &b) { return a.low < b.low; });
    for (uint32_t i = 0; i < files_.size(); ++i)
        outside_.push_back(files.outside(i));
    std::stable_sort(rows_.begin(), rows_.end(), [](const Row &a, const Row &b) {
        return a.addr < b.addr || (a.addr == b.addr && a.end && !b.end);
    });
}

std::optional<SourceLine> LineTable::at(uint32_t addr) const {
    // Finds the first row above addr; the one before it is in effect.
    auto it = std::upper_bound(rows_.begin(), rows_.end(), addr,
                               [](uint32_t a, const Row &r) { return a < r.addr; });
    if (it == rows_.begin())
        return std::nullopt;
    const Row &r = *(it - 1);
    if (r.end)
        return std::nullopt;
    return SourceLine{&files_[r.file], r.line, outside_[r.file] != 0};
}

std::string LineTable::describe(uint32_t addr) const {
    std::optional<SourceLine> l = at(addr);
    return l ? *l->file + ":" + std::to_string(l->line) : std::string();
}

std::optional<SourceLine> LineTable::siteAt(uint32_t addr) const {
    std::optional<SourceLine> l = at(addr);
    if (!l)
        return l;
    auto it = std::upper_bound(callSites_.begin(), callSites_.end(), addr,
                               [](uint32_t a, const CallSite &c) { return a < c.low; });
    if (it == callSites_.begin() || addr >= (it - 1)->high)
        return l;
    const CallSite &c = *(it - 1);
    return SourceLine{&files_[c.file], c.line, outside_[c.file] != 0};
}

std::string LineTable::describeSite(uint32_t addr) const {
    std::optional<SourceLine> l = siteAt(addr);
    return l ? *l->file + ":" + std::to_string(l->line) : std::string();
}

} // namespace sim
