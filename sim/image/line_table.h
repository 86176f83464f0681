// The image's DWARF line table: the source file and line of an instruction's address, for
// reports that name where in the source something happened (a fault campaign's file:line).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace sim {

struct SourceLine {
    const std::string *file; // held by the table
    uint32_t line;
    bool outside; // the file lies outside the source tree, or its name has control characters
};

class LineTable {
  public:
    // An empty table: no address has a line.
    LineTable() = default;
    // Reads the line table of the ELF file at path. Source paths that lie inside sourceRoot are
    // kept relative to it, the others as the DWARF has them (see SourceFiles), each in its
    // printable form. An image without debug information gives an empty table; throws
    // ImageError when the file cannot be read as ELF.
    LineTable(const std::string &path, const std::string &sourceRoot);

    // The row in effect at addr: the last row at or below it in its sequence.
    std::optional<SourceLine> at(uint32_t addr) const;
    bool empty() const { return rows_.empty(); }
    // "firmware/chip/init_sec.cpp:13", or "" where addr has no line.
    std::string describe(uint32_t addr) const;

  private:
    struct Row {
        uint32_t addr;
        uint32_t file; // index in files_
        uint32_t line;
        bool end; // the end of a sequence: no line from here
    };
    std::vector<std::string> files_;
    std::vector<uint8_t> outside_; // per file
    std::vector<Row> rows_;        // by address; at one address an end comes first
};

} // namespace sim
