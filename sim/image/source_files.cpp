/*
 * Turns the file names found in DWARF data into small indices and walks the line rows of a
 * compilation unit. A name is looked up by its pointer first, then by its shown text, so equal
 * names at different pointers share one index. The caller owns files_, which must start empty and
 * be appended to only here, because outside_ grows in step with it and uses the same indices.
 */
#include "image/source_files.h"

#include <algorithm>

#include "printable.h"

namespace sim {

namespace fs = std::filesystem;

SourceFiles::SourceFiles(std::vector<std::string> &files, const std::string &root, bool printable)
    : files_(files), printable_(printable) {
    if (!root.empty()) {
        root_ = fs::path(root).lexically_normal();
        // "/src/" has an empty last component after normalizing; its parent path is "/src".
        if (root_.filename().empty())
            root_ = root_.parent_path();
    }
}

uint32_t SourceFiles::index(const char *dwarfName) {
    auto seen = byPointer_.find(dwarfName);
    if (seen != byPointer_.end())
        return seen->second;
    return byPointer_[dwarfName] = byShownName(dwarfName);
}

std::string SourceFiles::shown(const char *name, bool &outside) const {
    const std::string given(name);
    const std::string printable = chip::printableName(given);
    outside = printable != given;
    if (!outside) {
        const fs::path p = fs::path(given).lexically_normal();
        fs::path rel = p;
        if (p.is_absolute())
            rel = root_.empty() ? fs::path() : p.lexically_relative(root_);
        outside = rel.empty() || *rel.begin() == ".." || *rel.begin() == ".";
        if (!outside)
            return rel.string();
    }
    return printable_ ? printable : given;
}

uint32_t SourceFiles::byShownName(const char *dwarfName) {
    bool outside = false;
    std::string name = shown(dwarfName, outside);
    // The flag is part of the key because the printable form of an outside name may equal the name
    // of a file inside the tree, and the two need separate indices.
    auto it = byName_.find({name, outside});
    if (it != byName_.end())
        return it->second;
    files_.push_back(name);
    outside_.push_back(outside);
    return byName_[{std::move(name), outside}] = static_cast<uint32_t>(files_.size() - 1);
}

void forEachLineRow(Dwarf_Die *unit, const std::function<void(const LineRow &)> &f) {
    Dwarf_Lines *lines = nullptr;
    size_t n = 0;
    if (dwarf_getsrclines(unit, &lines, &n) != 0)
        return;
    for (size_t i = 0; i < n; ++i) {
        Dwarf_Line *l = dwarf_onesrcline(lines, i);
        Dwarf_Addr addr;
        int line;
        bool end = false;
        const char *src = l ? dwarf_linesrc(l, nullptr, nullptr) : nullptr;
        if (!src || dwarf_lineaddr(l, &addr) != 0 || dwarf_lineno(l, &line) != 0 ||
            dwarf_lineendsequence(l, &end) != 0)
            continue;
        f(LineRow{static_cast<uint32_t>(addr), src, static_cast<uint32_t>(std::max(line, 0)), end});
    }
}

} // namespace sim
