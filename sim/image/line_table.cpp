/*
 * Finds the source line of an address from rows read once out of the file's DWARF data. The
 * constructor gathers the rows of each unit, turns file names into indices and sorts by address;
 * at searches those rows and describe formats its answer. A SourceLine points into the table, so
 * it must not outlive it.
 */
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
    // The Dwarf handle goes first because it works on the descriptor.
    ~DwarfFile() {
        if (dwarf)
            dwarf_end(dwarf);
        if (fd >= 0)
            close(fd);
    }
};

} // namespace

LineTable::LineTable(const std::string &path, const std::string &sourceRoot) {
    if (elf_version(EV_CURRENT) == EV_NONE)
        throw ImageError(path + ": the ELF library cannot be set up");
    DwarfFile f;
    f.fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (f.fd < 0)
        throw ImageError(path + ": " + std::strerror(errno));
    f.dwarf = dwarf_begin(f.fd, DWARF_C_READ);
    if (!f.dwarf)
        return; // no debug information
    SourceFiles files(files_, sourceRoot, true);
    Dwarf_CU *cu = nullptr;
    Dwarf_Die cuDie;
    Dwarf_Half version;
    uint8_t unitType;
    while (dwarf_get_units(f.dwarf, cu, &cu, &version, &unitType, &cuDie, nullptr) == 0)
        forEachLineRow(&cuDie, [&](const LineRow &r) {
            // An end row's file index of 0 is a filler: at returns before using it.
            rows_.push_back(Row{r.addr, r.end ? 0 : files.index(r.file), r.line, r.end});
        });
    for (uint32_t i = 0; i < files_.size(); ++i)
        outside_.push_back(files.outside(i));
    // With an end and a start both at 0x100, the start sorts last, so at(0x100) finds the new
    // sequence.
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

} // namespace sim
