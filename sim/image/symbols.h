// The image's symbols: which function an address lies in, where a function starts, and what a
// name stands for.
//
// Names come from the image and are data: wherever one is shown it is in its shown form, C++
// names demangled and then made printable (chip::printableName), so that a name can neither
// break a line of output nor pass for other text. Look-ups take a symbol's name as in the
// image, its demangled name, or its demangled name without the parameter list.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "image/elf.h"

namespace sim {

struct FunctionEntry {
    uint32_t addr; // the first instruction (bit 0 clear)
    bool thumb;    // entered in Thumb state
    bool global;
    std::string name; // the shown form of the function's name
};

// The function or code label an address lies in: its first address, its end, whether it is a
// function (a label says nothing about its instruction set) and its shown name.
struct CodeRange {
    uint32_t start;
    uint32_t end; // exclusive; for a label or a function without a size, the next code symbol
    bool function;
    bool thumb;              // the symbol's Thumb bit
    const std::string *name; // the shown name, held by the table
};

// A C++ name as in the source ("fw::foo(unsigned int)"); name itself when it is not a mangled
// name, or when it is too long or refers back to itself too often to be demangled at a bounded
// cost (a few hundred bytes of mangled name can stand for gigabytes of text).
std::string demangle(const std::string &name);

// "fw::foo(unsigned int) const" -> "fw::foo"; the return type of a template function, the
// parameter list, its qualifiers and a compiler clone's suffix are dropped. A name that is not a
// function's is returned as it is.
std::string withoutParameters(const std::string &demangled);

class SymbolTable {
  public:
    explicit SymbolTable(const std::vector<Symbol> &symbols);

    // The shown name of the function or code label that addr lies in, or "" when none does.
    // Repeated look-ups of addresses in one function are cheap.
    const std::string &functionAt(uint32_t addr) const;
    // The shown name or, where no symbol covers addr, "0xADDRESS".
    std::string describe(uint32_t addr) const;
    // The function or code label that addr lies in, or nullopt.
    std::optional<CodeRange> codeAt(uint32_t addr) const;
    // "udelay+0x1A", or "0xADDRESS" where no function or code label covers addr.
    std::string location(uint32_t addr) const;

    // A function symbol (STT_FUNC) of that name: its name in the image, its demangled name (or
    // the shown form of that) or, when that names one function only, its demangled name
    // without the parameter list. Of a global and a local of one name, the global.
    std::optional<FunctionEntry> function(const std::string &name) const;
    // What the name stands for, by the same rules: Function when function(name) finds one or
    // when the name stands for several overloads, else the kind of the symbol of that name
    // (a code label before data, data before others); nullopt when no symbol has that name.
    std::optional<Symbol::Kind> kind(const std::string &name) const;
    // The shown names of the functions a name without parameter list stands for, when it
    // stands for more than one (so that function(name) finds none); empty otherwise.
    std::vector<std::string> overloads(const std::string &name) const;

    // The value of a symbol of that name as in the image.
    std::optional<uint32_t> value(const std::string &name) const;

  private:
    struct Entry {
        Symbol symbol;
        std::string demangled;
        std::string shown;
        std::string base; // demangled, without the parameter list
    };
    struct Range {
        uint32_t start;
        uint32_t end; // exclusive; for labels without a size, the next code symbol
        size_t entry; // in entries_
    };
    const Range *rangeAt(uint32_t addr) const;
    // The symbols of the given kind (any kind: nullopt) that name matches by the first of the
    // look-up rules that matches any.
    std::vector<const Entry *> matches(const std::string &name,
                                       std::optional<Symbol::Kind> kind) const;

    std::vector<Entry> entries_;
    std::vector<Range> ranges_; // sorted by start, not overlapping
    mutable size_t last_ = 0;   // index of the last range found, when ranges_ is not empty
    static const std::string none_;
};

} // namespace sim
