// The image's code symbols: which function an address lies in, and where a function starts.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "elf_image.h"

namespace sim {

struct FunctionEntry {
    uint32_t addr; // the first instruction (bit 0 clear)
    bool thumb;    // entered in Thumb state
    bool global;
};

class SymbolTable {
  public:
    explicit SymbolTable(const std::vector<Symbol> &symbols);

    // The function or code label that addr lies in, or "" when none does. Repeated look-ups of
    // addresses in one function are cheap.
    const std::string &functionAt(uint32_t addr) const;
    // "name" or, where no symbol covers addr, "0xADDRESS".
    std::string describe(uint32_t addr) const;

    // A function symbol of that name (STT_FUNC).
    std::optional<FunctionEntry> function(const std::string &name) const;
    // The value of any symbol of that name.
    std::optional<uint32_t> value(const std::string &name) const;

  private:
    struct Range {
        uint32_t start;
        uint32_t end; // exclusive; for labels without a size, the next code symbol
        std::string name;
    };
    std::vector<Range> ranges_; // sorted by start, not overlapping
    std::vector<Symbol> symbols_;
    mutable size_t last_ = 0; // index of the last range found, when ranges_ is not empty
    static const std::string none_;
};

} // namespace sim
