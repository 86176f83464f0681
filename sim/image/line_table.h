// The image's DWARF line table: the source file and line of an instruction's address, for
// reports that name where in the source something happened (a fault campaign's file:line), and
// where code inlined into the image's own functions was called from (its call site).
#pragma once

#include <cstdint>
#include <map>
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
    // How the table keeps the names of the files: in their printable form, for text a reader
    // sees, or as the DWARF has them (outside the tree, where the two differ).
    enum class FileNames { Printable, AsGiven };

    struct Row {
        uint32_t addr;
        uint32_t file; // index in files()
        uint32_t line;
        bool end; // the end of a sequence: no line from here
    };
    // Where the DWARF declares a function: its file (an index in files()) and line.
    struct Declaration {
        uint32_t file;
        uint32_t line;
    };
    // Code inlined into a function of the image (one that is not itself inlined), over
    // [low, high): the file (an index in files()) and line of the outermost inlined call.
    struct CallSite {
        uint32_t low;
        uint32_t high;
        uint32_t file;
        uint32_t line;
    };

    // An empty table: no address has a line.
    LineTable() = default;
    // Reads the line table of the ELF file at path, and where its functions are declared.
    // Source paths that lie inside sourceRoot are kept relative to it, the others as the DWARF
    // has them (see SourceFiles), in the form names asks for. An image without debug information
    // gives an empty table; throws ImageError ("PATH: reason") when the file cannot be opened.
    LineTable(const std::string &path, const std::string &sourceRoot,
              FileNames names = FileNames::Printable);

    // The row in effect at addr: the last row at or below it in its sequence.
    std::optional<SourceLine> at(uint32_t addr) const;
    bool empty() const { return rows_.empty(); }
    // "firmware/regs/bus.h:49", or "" where addr has no line.
    std::string describe(uint32_t addr) const;
    // Where addr's line is in the image's own function: for inlined code, the call that the
    // function itself makes (the outermost inlined call, "firmware/chip/init_sec.cpp:13"); for
    // the function's own code, at(addr). Nullopt where addr has no line.
    std::optional<SourceLine> siteAt(uint32_t addr) const;
    std::string describeSite(uint32_t addr) const;

    // Whether the file holds debug information at all (its line table may still be empty).
    bool hasDebugInformation() const { return debugInformation_; }
    // Every row, by address; at one address an end comes first, and rows of one address keep
    // the order of the line programs.
    const std::vector<Row> &rows() const { return rows_; }
    // The source files, in the order the line programs and then each unit's functions name
    // them first.
    const std::vector<std::string> &files() const { return files_; }
    // Whether the file lies outside the source tree, or its name has control characters.
    bool outside(uint32_t file) const { return outside_[file] != 0; }
    // By the first address of the function (the last declaration the DWARF gives there).
    const std::map<uint32_t, Declaration> &declarations() const { return declarations_; }
    // By low; the ranges do not overlap.
    const std::vector<CallSite> &callSites() const { return callSites_; }

  private:
    bool debugInformation_ = false;
    std::vector<std::string> files_;
    std::vector<uint8_t> outside_; // per file
    std::vector<Row> rows_;
    std::map<uint32_t, Declaration> declarations_;
    std::vector<CallSite> callSites_;
};

} // namespace sim
