// Addresses of the image as function+offset ("udelay+0x1A"), by the ranges the symbol table
// gives its functions and code labels, and the instruction set a function is entered in.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "elf_image.h"
#include "symbols.h"

namespace sim {

class CodeLocations {
  public:
    CodeLocations(const ElfImage &image, const SymbolTable &symbols);

    // "udelay+0x1A", or "0xADDRESS" where no function or code label covers addr.
    std::string describe(uint32_t addr) const;
    // The first address and the end of the function or label that covers addr.
    std::optional<std::pair<uint32_t, uint32_t>> rangeAt(uint32_t addr) const;
    // Whether the function symbol that covers addr is entered in Thumb state; nullopt where no
    // function symbol covers it (a label says nothing about its instruction set).
    std::optional<bool> thumbAt(uint32_t addr) const;

  private:
    struct Range {
        uint32_t start;
        uint32_t end; // exclusive
        bool function;
        bool thumb;
        std::string name;
    };
    const Range *find(uint32_t addr) const;

    std::vector<Range> ranges_; // sorted by start, not overlapping
    mutable size_t last_ = 0;
};

} // namespace sim
