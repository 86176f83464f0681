// The image as a loader or a debugger sees it: the program headers of boot.elf give the same
// layout as boot.bin, and the debug information that boot.elf carries changes no loaded byte.

#include <gtest/gtest.h>

#include <elf.h>

#include <algorithm>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "boot_image.h"

namespace {

using image::BootImage;
using image::Section;
using image::Segment;
using image::Symbol;

constexpr uint32_t IMAGE_BASE = 0xFFF00000;
constexpr uint32_t DATA_BASE = 0xFFF04000;

bool loaded(const Section &s) {
    return (s.flags & SHF_ALLOC) && s.type != SHT_NOBITS && s.size != 0;
}

bool inSegment(const Section &s, const Segment &g) {
    return s.addr >= g.vaddr &&
           static_cast<uint64_t>(s.addr) + s.size <= uint64_t{g.vaddr} + g.memsz;
}

class Layout : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(img.loaded) << img.error << "\n(image folder: " << BOOT_IMAGE_DIR << ")";
    }
    const BootImage &img = image::bootImage();
};

TEST_F(Layout, TwoLoadableSegmentsCodeThenDataAtTheirLoadAddresses) {
    ASSERT_EQ(img.segments.size(), 2u) << "program headers";
    const Segment &code = img.segments[0];
    const Segment &data = img.segments[1];
    const Section *rodata = img.section(".rodata");
    const Section *dataSection = img.section(".data");
    ASSERT_NE(rodata, nullptr);
    ASSERT_NE(dataSection, nullptr);

    EXPECT_EQ(code.type, static_cast<uint32_t>(PT_LOAD));
    EXPECT_EQ(code.vaddr, IMAGE_BASE);
    EXPECT_EQ(code.paddr, code.vaddr) << "code loads where it runs";
    EXPECT_EQ(code.flags, static_cast<uint32_t>(PF_R | PF_X));
    EXPECT_EQ(code.filesz, code.memsz);
    // The code and the constants, up to the end of .rodata.
    EXPECT_EQ(code.vaddr + code.memsz, rodata->addr + rodata->size);
    EXPECT_LE(uint64_t{code.vaddr} + code.memsz, DATA_BASE);

    EXPECT_EQ(data.type, static_cast<uint32_t>(PT_LOAD));
    EXPECT_EQ(data.vaddr, DATA_BASE);
    EXPECT_EQ(data.paddr, data.vaddr) << "data loads where it is used";
    EXPECT_EQ(data.flags, static_cast<uint32_t>(PF_R | PF_W));
    EXPECT_EQ(data.filesz, data.memsz) << "nothing to clear";
    EXPECT_EQ(data.memsz, dataSection->size);
}

// Every loaded section lies in one segment: code and constants in the first, the initialised
// data alone in the second. The stack section lies in none.
TEST_F(Layout, EachLoadedSectionLiesInItsSegment) {
    ASSERT_EQ(img.segments.size(), 2u);
    for (const Section &s : img.sections) {
        if (!(s.flags & SHF_ALLOC))
            continue;
        SCOPED_TRACE(s.name);
        std::vector<size_t> in;
        for (size_t i = 0; i < img.segments.size(); ++i)
            if (s.size != 0 && inSegment(s, img.segments[i]))
                in.push_back(i);
        if (s.name == ".stack") {
            EXPECT_TRUE(in.empty());
            continue;
        }
        if (!loaded(s))
            continue;
        EXPECT_EQ(in, std::vector<size_t>{s.name == ".data" ? 1u : 0u});
    }
}

// What the ELF's segments put in memory is boot.bin, byte for byte, at the same offsets.
TEST_F(Layout, SegmentsHoldTheBytesOfBootBin) {
    uint32_t end = 0;
    for (const Segment &g : img.segments) {
        SCOPED_TRACE("segment at 0x" + std::to_string(g.vaddr));
        ASSERT_GE(g.vaddr, IMAGE_BASE);
        ASSERT_LE(uint64_t{g.offset} + g.filesz, img.file.size());
        const uint32_t at = g.vaddr - IMAGE_BASE;
        ASSERT_LE(uint64_t{at} + g.filesz, img.bin.size());
        EXPECT_TRUE(std::equal(img.file.begin() + g.offset, img.file.begin() + g.offset + g.filesz,
                               img.bin.begin() + at));
        end = std::max(end, at + g.memsz);
    }
    EXPECT_EQ(img.bin.size(), end);
}

// ---- debug information

class DebugInformation : public Layout {
  protected:
    void SetUp() override {
        Layout::SetUp();
        ASSERT_TRUE(plain.loaded) << plain.error;
    }

    std::vector<std::string> objdump(const std::string &args) {
        std::vector<std::string> lines;
        std::string error;
        EXPECT_TRUE(image::objdumpLines(img, args, lines, error)) << error;
        return lines;
    }

    // Address of a function symbol, Thumb bit cleared.
    uint32_t entry(const std::string &name) {
        const Symbol *s = img.symbol(name);
        EXPECT_NE(s, nullptr) << name;
        return s ? s->value & ~1u : 0;
    }

    const BootImage &plain = image::nodebugImage();
};

TEST_F(DebugInformation, LeavesBootBinByteForByteAsWithout) {
    ASSERT_EQ(img.bin.size(), plain.bin.size());
    auto diff = std::mismatch(img.bin.begin(), img.bin.end(), plain.bin.begin());
    EXPECT_TRUE(diff.first == img.bin.end()) << "boot.bin and boot-nodebug.bin differ at offset 0x"
                                             << std::hex << (diff.first - img.bin.begin());
}

TEST_F(DebugInformation, LeavesTheLoadedSectionsAndSegmentsAsWithout) {
    auto loadedOf = [](const BootImage &i) {
        std::map<std::string, const Section *> out;
        for (const Section &s : i.sections)
            if (s.flags & SHF_ALLOC)
                out[s.name] = &s;
        return out;
    };
    const auto with = loadedOf(img);
    const auto without = loadedOf(plain);
    ASSERT_EQ(with.size(), without.size());
    for (const auto &[name, s] : with) {
        SCOPED_TRACE(name);
        auto it = without.find(name);
        ASSERT_NE(it, without.end());
        EXPECT_EQ(s->addr, it->second->addr);
        EXPECT_EQ(s->size, it->second->size);
        EXPECT_EQ(s->flags, it->second->flags);
        EXPECT_EQ(s->bytes, it->second->bytes);
    }
    ASSERT_EQ(img.segments.size(), plain.segments.size());
    for (size_t i = 0; i < img.segments.size(); ++i) {
        EXPECT_EQ(img.segments[i].vaddr, plain.segments[i].vaddr);
        EXPECT_EQ(img.segments[i].memsz, plain.segments[i].memsz);
        EXPECT_EQ(img.segments[i].flags, plain.segments[i].flags);
    }
    EXPECT_EQ(img.entry, plain.entry);
}

// Otherwise the comparison above would compare two images without it.
TEST_F(DebugInformation, IsInBootElfAndNotInTheImageItIsComparedWith) {
    for (const char *name : {".debug_info", ".debug_line", ".debug_frame", ".debug_abbrev"}) {
        SCOPED_TRACE(name);
        const Section *s = img.section(name);
        ASSERT_NE(s, nullptr);
        EXPECT_GT(s->size, 0u);
        EXPECT_EQ(s->flags & SHF_ALLOC, 0u) << "debug information must not be loaded";
    }
    EXPECT_EQ(plain.section(".debug_info"), nullptr);
    EXPECT_EQ(plain.section(".debug_line"), nullptr);
}

// A row of the line table: "vorn1.S   20   0xfff00b98   x".
const std::regex LINE_ROW("^(\\S+)\\s+(\\d+)\\s+0x([0-9a-f]+)\\b.*");

TEST_F(DebugInformation, EveryFunctionStartsOnASourceLine) {
    std::map<uint32_t, std::set<std::string>> files; // address -> source files of its rows
    for (const std::string &l : objdump("--dwarf=decodedline")) {
        std::smatch m;
        if (std::regex_match(l, m, LINE_ROW))
            files[static_cast<uint32_t>(std::stoul(m[3], nullptr, 16))].insert(m[1]);
    }
    ASSERT_FALSE(files.empty()) << "no line table";

    size_t functions = 0;
    for (const Symbol &s : img.symbols) {
        if (s.type != STT_FUNC || s.shndx == SHN_UNDEF)
            continue;
        ++functions;
        EXPECT_TRUE(files.count(s.value & ~1u)) << s.name << " has no source line";
    }
    EXPECT_GT(functions, 50u);

    // The assembly has lines of its own, not only the C++.
    const std::pair<const char *, const char *> SOURCES[] = {
        {"_start", "sram_init1.S"},        {"skResetHandler", "sram_init1.S"},
        {"pre_user_code", "sram_init1.S"}, {"_user_start", "vorn1.S"},
        {"__sys_write0", "vio.S"},         {"initChip", "init_chip.cpp"},
        {"udelay", "udelay.cpp"},
    };
    for (const auto &[function, file] : SOURCES)
        EXPECT_TRUE(files[entry(function)].count(file)) << function << " not at a line of " << file;
}

// The unwinder finds each frame from the call frame information: every Thumb function (the C++
// and the semihosting stubs) and _user_start, the ARM code that calls initChip, has its own.
TEST_F(DebugInformation, CallFramesDescribeEveryFunctionThatCanBeInABacktrace) {
    static const std::regex fde(".* FDE cie=[0-9a-f]+ pc=([0-9a-f]+)\\.\\.([0-9a-f]+)$");
    std::map<uint32_t, uint32_t> ranges; // start -> end
    std::map<uint32_t, std::vector<std::string>> rules;
    uint32_t current = 0;
    for (const std::string &l : objdump("--dwarf=frames")) {
        std::smatch m;
        if (std::regex_match(l, m, fde)) {
            current = static_cast<uint32_t>(std::stoul(m[1], nullptr, 16));
            ranges[current] = static_cast<uint32_t>(std::stoul(m[2], nullptr, 16));
        } else if (l.find("DW_CFA_") != std::string::npos) {
            rules[current].push_back(l);
        }
    }
    ASSERT_FALSE(ranges.empty()) << "no call frame information";

    std::vector<std::string> described = {"_user_start"};
    for (const Symbol &s : img.symbols)
        if (s.type == STT_FUNC && s.shndx != SHN_UNDEF && (s.value & 1u))
            described.push_back(s.name);
    for (const std::string &name : described) {
        const Symbol *s = img.symbol(name);
        ASSERT_NE(s, nullptr);
        auto it = ranges.find(s->value & ~1u);
        EXPECT_TRUE(it != ranges.end()) << name << " has no frame description";
        // A Thumb function's description covers it whole (_user_start's ends at its literals).
        if (it != ranges.end() && (s->value & 1u)) {
            EXPECT_EQ(it->second - it->first, s->size) << name;
        }
    }

    // _user_start saves fp, and is the outermost frame: no rule gives a return address, so that a
    // backtrace ends there; a stub keeps the return address in r3 across the trap.
    auto has = [&](const char *function, const char *rule) {
        for (const std::string &r : rules[entry(function)])
            if (r.find(rule) != std::string::npos)
                return true;
        return false;
    };
    EXPECT_FALSE(has("_user_start", "r14 at"));
    EXPECT_TRUE(has("_user_start", "r11 at cfa-8"));
    EXPECT_TRUE(has("__sys_write0", "r14 in r3"));
}

} // namespace
