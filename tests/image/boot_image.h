// The linked boot image as the tests read it: the ELF header, program headers, sections and
// symbols of boot.elf (libelf), its disassembly (the cross objdump) and the bytes of boot.bin.
// The same for boot-nodebug, the image built without debug information, except its disassembly.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace image {

struct Section {
    std::string name;
    uint32_t type;
    uint64_t flags;
    uint32_t addr;
    uint32_t size;
    std::vector<uint8_t> bytes; // file contents; empty for SHT_NOBITS
};

// One program header.
struct Segment {
    uint32_t type;  // PT_*
    uint32_t flags; // PF_R, PF_W, PF_X
    uint32_t offset;
    uint32_t vaddr;
    uint32_t paddr;
    uint32_t filesz;
    uint32_t memsz;
};

struct Symbol {
    std::string name;
    uint32_t value; // as stored: bit 0 set on Thumb functions
    uint32_t size;
    unsigned type;  // STT_*
    unsigned bind;  // STB_*
    unsigned shndx; // SHN_UNDEF when undefined
};

// One line of the disassembly.
struct Insn {
    uint32_t addr;
    std::string raw; // the hex digits objdump shows ("e59ff018", "f7ff ffa5")
    std::string mnemonic;
    std::string operands; // comment removed
};

struct BootImage {
    bool loaded = false;
    std::string error;

    unsigned char eiClass = 0;
    unsigned char eiData = 0;
    uint16_t machine = 0;
    uint16_t elfType = 0;
    uint32_t entry = 0;
    uint32_t flags = 0;

    std::string elfPath;
    std::vector<uint8_t> file; // boot.elf as stored
    std::vector<Segment> segments;
    std::vector<Section> sections;
    std::vector<Symbol> symbols;
    std::map<std::string, std::vector<Insn>> functions; // disassembly by symbol name
    std::vector<uint8_t> bin;

    const Section *section(const std::string &name) const;
    // The one global (or else local) symbol of that name, not mapping symbols.
    const Symbol *symbol(const std::string &name) const;
    // Big-endian word at addr from the loaded sections, if addr lies in one.
    std::optional<uint32_t> word(uint32_t addr) const;
    std::optional<uint8_t> byte(uint32_t addr) const;
    // "$a", "$t" or "$d": the mapping symbol in force at addr ("" when none).
    std::string mapping(uint32_t addr) const;
};

// Loaded once per process from the arm build's firmware folder.
const BootImage &bootImage();
const BootImage &nodebugImage();

// The standard output of `objdump ARGS boot.elf` (the cross objdump) line by line; false, with
// the reason in error, when it cannot be run or fails.
bool objdumpLines(const BootImage &img, const std::string &args, std::vector<std::string> &lines,
                  std::string &error);

} // namespace image
