// What reads the image's DWARF line tables shares: the source files as reports name them, and
// the rows of a compilation unit's line program.
#pragma once

#include <elfutils/libdw.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace sim {

// The indices of source file names in files, in the order first seen. A name that lies inside
// root is kept relative to it, lexically normal; a relative name that does not climb out of the
// tree stays relative, lexically normal. Any other name lies outside the tree: it is kept as the
// DWARF has it, never normalized (so that "/tmp/../etc/passwd" does not pass for "/etc/passwd"),
// and so is a name with control characters or bytes that are not UTF-8. With printable, each
// name is in its printable form (for text shown to a reader).
class SourceFiles {
  public:
    SourceFiles(std::vector<std::string> &files, const std::string &root, bool printable = false);
    // The index of the file the DWARF names so.
    uint32_t index(const char *dwarfName);
    // Whether the file at index lies outside the tree or has a name that cannot be shown as it
    // is: a report must not send a reader to it.
    bool outside(uint32_t index) const { return outside_[index] != 0; }

  private:
    std::string shown(const char *name, bool &outside) const;
    uint32_t byShownName(const char *dwarfName);

    std::vector<std::string> &files_;
    std::vector<uint8_t> outside_; // per index
    std::filesystem::path root_;
    bool printable_;
    std::map<std::pair<std::string, bool>, uint32_t> byName_; // shown name, outside
    // The table's names are few and each row points at one of them.
    std::unordered_map<const char *, uint32_t> byPointer_;
};

// One row of a line program: the first address of its code, the file as the DWARF names it, the
// line, and whether it ends a sequence (no line from its address on).
struct LineRow {
    uint32_t addr;
    const char *file;
    uint32_t line;
    bool end;
};

// Calls f for each row of the compilation unit's line program that libdw can read.
void forEachLineRow(Dwarf_Die *unit, const std::function<void(const LineRow &)> &f);

} // namespace sim
