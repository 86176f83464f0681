// Reading and checking a boot image: a 32-bit big-endian ARM executable whose loadable segments
// all lie in on-chip memory.
#pragma once

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace sim {

struct Segment {
    uint32_t paddr; // where the bytes are placed (the image is loaded by physical address)
    uint32_t vaddr;
    uint32_t memsz;
    std::vector<uint8_t> bytes; // p_filesz bytes; the rest up to memsz reads as zero
};

struct Symbol {
    enum class Kind : uint8_t { Function, Label, Object, Other };
    std::string name;
    uint32_t value; // as in the ELF: Thumb functions have bit 0 set
    uint32_t size;
    Kind kind;
    bool global;         // global or weak binding
    bool defined = true; // in a section of the image: not undefined, absolute or common
};

// A mapping symbol ($a, $t or $d, alone or followed by '.'): the code from its address on is ARM
// or Thumb instructions, or data.
struct MappingSymbol {
    enum class Set : uint8_t { Arm, Thumb, Data };
    uint32_t addr; // as in the ELF
    Set set;
};

// A section that holds instructions (allocated, executable, with bytes in the file), as its
// header places it: where its bytes lie is for the loaded segments to say.
struct CodeSection {
    std::string name; // as in the image; "" when it has none
    uint32_t addr;
    uint32_t size;
};

struct ElfImage {
    std::string name; // as given: used in messages
    uint32_t entry = 0;
    std::vector<Segment> segments;
    std::vector<Symbol> symbols;              // without the mapping symbols
    std::vector<MappingSymbol> mappings = {}; // defined ones, in the symbol tables' order
    std::vector<CodeSection> code = {};       // in the section table's order
};

// A file that cannot be run: what() is "NAME: reason".
class ImageError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// Parses an image from memory. name only labels the messages. Throws ImageError.
ElfImage parseElfImage(const uint8_t *data, size_t size, const std::string &name);

// Reads the file at path and parses it. Throws ImageError.
ElfImage loadElfImage(const std::string &path);

} // namespace sim
