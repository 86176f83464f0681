// Test support: writes small ELF files with chosen headers, segments and symbols, to feed the
// image loader good and bad images.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace simtest {

struct ElfSegment {
    uint32_t type = 1; // PT_LOAD
    uint32_t paddr = 0xFFF00000;
    uint32_t vaddr = 0xFFF00000;
    std::vector<uint8_t> bytes;
    uint32_t memsz = 0; // 0: the size of bytes
    uint32_t flags = 5; // R+X
    // When not -1: the index of an earlier segment whose bytes in the file this one takes as
    // its own (bytes is then ignored), so that many headers can cost no more file than one.
    int sharesBytesOf = -1;
};

struct ElfSymbol {
    std::string name;
    uint32_t value;
    uint32_t size = 0;
    uint8_t type = 2;   // STT_FUNC
    uint8_t bind = 1;   // STB_GLOBAL
    bool inCode = true; // defined in the code section, else absolute
};

struct ElfLayout {
    uint8_t elfClass = 1;  // ELFCLASS32
    uint8_t data = 2;      // ELFDATA2MSB
    uint16_t type = 2;     // ET_EXEC
    uint16_t machine = 40; // EM_ARM
    uint32_t flags = 0x05000200;
    uint32_t entry = 0xFFF00000;
    std::vector<ElfSegment> segments;
    std::vector<ElfSymbol> symbols; // with section headers, a code section and a symbol table
    bool sectionHeaders = true;
};

// The file's bytes, in the byte order layout.data names.
std::vector<uint8_t> writeElf(const ElfLayout &layout);

// A small image as the loader expects it: one code segment of `code` bytes at 0xFFF00000 with
// a Thumb function "thumbFn" at 0xFFF00010, an ARM function "armFn" at 0xFFF00000 and a label
// "label" at 0xFFF00020; a data segment at 0xFFF04000; _stack at 0x00080000.
ElfLayout goodLayout();

// Writes bytes to a new file under dir; returns its path.
std::string writeFile(const std::string &dir, const std::string &name,
                      const std::vector<uint8_t> &bytes);

} // namespace simtest
