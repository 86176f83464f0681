#include "image/line_table.h"

#include <elfutils/libdw.h>
#include <fcntl.h>
#include <libelf.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <map>

#include "image/elf.h"
#include "printable.h"

namespace sim {

namespace {

namespace fs = std::filesystem;

// Relative to root when inside it, else as given; lexically normal either way.
std::string shownPath(const char *name, const fs::path &root) {
    fs::path p = fs::path(name).lexically_normal();
    if (!root.empty() && p.is_absolute()) {
        fs::path rel = p.lexically_relative(root);
        if (!rel.empty() && *rel.begin() != ".." && *rel.begin() != ".")
            return chip::printableName(rel.string());
    }
    return chip::printableName(p.string());
}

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
    fs::path root;
    if (!sourceRoot.empty()) {
        root = fs::path(sourceRoot).lexically_normal();
        if (root.filename().empty())
            root = root.parent_path();
    }
    std::map<std::string, uint32_t> fileIndex;
    Dwarf_CU *cu = nullptr;
    Dwarf_Die cuDie;
    Dwarf_Half version;
    uint8_t unitType;
    while (dwarf_get_units(f.dwarf, cu, &cu, &version, &unitType, &cuDie, nullptr) == 0) {
        Dwarf_Lines *lines = nullptr;
        size_t n = 0;
        if (dwarf_getsrclines(&cuDie, &lines, &n) != 0)
            continue;
        for (size_t i = 0; i < n; ++i) {
            Dwarf_Line *l = dwarf_onesrcline(lines, i);
            Dwarf_Addr addr;
            int lineNo;
            bool endSeq = false;
            const char *src = l ? dwarf_linesrc(l, nullptr, nullptr) : nullptr;
            if (!src || dwarf_lineaddr(l, &addr) != 0 || dwarf_lineno(l, &lineNo) != 0 ||
                dwarf_lineendsequence(l, &endSeq) != 0)
                continue;
            uint32_t file = 0;
            if (!endSeq) {
                const std::string shown = shownPath(src, root);
                auto it = fileIndex.find(shown);
                if (it == fileIndex.end()) {
                    files_.push_back(shown);
                    it = fileIndex.emplace(shown, static_cast<uint32_t>(files_.size() - 1)).first;
                }
                file = it->second;
            }
            rows_.push_back(Row{static_cast<uint32_t>(addr), file,
                                static_cast<uint32_t>(std::max(lineNo, 0)), endSeq});
        }
    }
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
    return SourceLine{&files_[r.file], r.line};
}

std::string LineTable::describe(uint32_t addr) const {
    std::optional<SourceLine> l = at(addr);
    return l ? *l->file + ":" + std::to_string(l->line) : std::string();
}

} // namespace sim
