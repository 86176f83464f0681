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
    bool global; // global or weak binding
};

struct ElfImage {
    std::string name; // as given: used in messages
    uint32_t entry = 0;
    std::vector<Segment> segments;
    std::vector<Symbol> symbols;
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
