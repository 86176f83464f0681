#include "image/line_table.h"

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
    }
    for (uint32_t i = 0; i < files_.size(); ++i)
        outside_.push_back(files.outside(i));
    std::stable_sort(rows_.begin(), rows_.end(), [](const Row &a, const Row &b) {
        return a.addr < b.addr || (a.addr == b.addr && a.end && !b.end);
    });
}

std::optional<SourceLine> LineTable::at(uint32_t addr) const {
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

} // namespace sim
