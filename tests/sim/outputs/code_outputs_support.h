// Test support for the outputs of a run that read the image's code: the lcov tracefile as lcov
// defines it, the lines of the sources, and the image's functions and bytes as the tests work
// them out from its symbol table and segments (not through bootsim's own symbol table).
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "image/elf.h"

namespace outtest {

// One SF record of a tracefile.
struct FileCoverage {
    std::map<uint32_t, uint64_t> lines;            // DA: line -> count
    std::map<std::string, uint32_t> functionLines; // FN: name -> line
    std::map<std::string, uint64_t> calls;         // FNDA: name -> count
    struct Branch {
        uint32_t line, block, branch;
        std::optional<uint64_t> taken; // nullopt: "-", the branch never ran
    };
    std::vector<Branch> branches;
};
using Tracefile = std::map<std::string, FileCoverage>;

// Parses a tracefile; a record that breaks the format (a missing end_of_record, totals that
// disagree with the records they sum up) is a test failure.
Tracefile parseTracefile(const std::string &text);

// The number of the first line of SOURCE_DIR/path that holds text (0 and a test failure when
// none does).
uint32_t sourceLine(const std::string &path, const std::string &text);

// The function symbol of that name: [start, end) (without a size: up to the next code symbol)
// and its instruction set.
struct FunctionRange {
    uint32_t start, end;
    bool thumb;
};
std::optional<FunctionRange> functionRange(const sim::ElfImage &image, const std::string &name);
// The image's bytes at addr (from its segments), or nullopt where it has none.
std::optional<std::vector<uint8_t>> imageBytes(const sim::ElfImage &image, uint32_t addr,
                                               uint32_t len);

} // namespace outtest
