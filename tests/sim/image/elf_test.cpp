/*
 * Builds big-endian ARM ELF images in memory and checks what the loader makes of them. A test
 * starts from goodLayout(), changes a field or two, has writeElf() turn the layout into bytes, and
 * gives those to parseElfImage() through parse(), or writes them to a temporary file for
 * loadElfImage(). A good image is checked by its segments, symbols, mapping symbols and code
 * sections; a bad one must end in sim::ImageError, with the file's name first in the message and
 * then the reason. The last tests turn to damaged bytes, paths that are not regular files, and the
 * memory a refusal costs.
 */
#include <gtest/gtest.h>

#include <ostream>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <functional>
#include <future>
#include <optional>
#include <random>

#include "child_process.h"
#include "elf_writer.h"
#include "image/elf.h"
#include "image/symbols.h"

namespace {

using simtest::ElfLayout;
using simtest::ElfSegment;
using simtest::goodLayout;
using simtest::writeElf;

// The name goes into the image and in front of error messages, so a test that checks a message
// passes its own. An empty vector goes in as size 0, whatever its data() points at.
sim::ElfImage parse(const std::vector<uint8_t> &bytes, const std::string &name = "img.elf") {
    return sim::parseElfImage(bytes.data(), bytes.size(), name);
}

// The two segments cover both shapes: the first has as many bytes in the file as in memory, the
// second is longer in memory.
TEST(ElfImage, LoadsSegmentsByPhysicalAddressWithTheirBytes) {
    ElfLayout layout = goodLayout();
    layout.segments[0].bytes = {0xE5, 0x9F, 0xF0, 0x18, 0xAA, 0xBB};
    layout.segments[1].memsz = 0x10; // four bytes in the file, the rest reads as zero
    sim::ElfImage image = parse(writeElf(layout));
    EXPECT_EQ(image.name, "img.elf");
    EXPECT_EQ(image.entry, 0xFFF00000u);
    ASSERT_EQ(image.segments.size(), 2u);
    EXPECT_EQ(image.segments[0].paddr, 0xFFF00000u);
    // Only the bytes were replaced above; the size in memory is expected to follow them, six for
    // six.
    EXPECT_EQ(image.segments[0].memsz, 6u);
    EXPECT_EQ(image.segments[0].bytes, layout.segments[0].bytes);
    EXPECT_EQ(image.segments[1].paddr, 0xFFF04000u);
    EXPECT_EQ(image.segments[1].memsz, 0x10u);
    // The image holds just the four bytes the file has. The other 12 of the 0x10 exist only as the
    // difference between memsz and bytes.size(), so code that copies a segment must fill them with
    // zeros itself.
    EXPECT_EQ(image.segments[1].bytes, (std::vector<uint8_t>{1, 2, 3, 4}));
}

// The checks go by index, so they also hold the loader to the order in which the symbols stand in
// the layout.
TEST(ElfImage, ReadsFunctionsLabelsAndOtherSymbols) {
    sim::ElfImage image = parse(writeElf(goodLayout()));
    ASSERT_EQ(image.symbols.size(), 4u);
    EXPECT_EQ(image.symbols[0].name, "armFn");
    EXPECT_EQ(image.symbols[0].kind, sim::Symbol::Kind::Function);
    EXPECT_TRUE(image.symbols[0].global);
    // 0xFFF00011 is the code address 0xFFF00010 with bit 0 set, which marks a Thumb function.
    EXPECT_EQ(image.symbols[1].value, 0xFFF00011u); // Thumb bit kept
    EXPECT_EQ(image.symbols[2].kind, sim::Symbol::Kind::Label);
    EXPECT_FALSE(image.symbols[2].global);
    EXPECT_EQ(image.symbols[3].name, "_stack");
    EXPECT_EQ(image.symbols[3].kind, sim::Symbol::Kind::Other);
}

TEST(ElfImage, SkipsMappingSymbolsAndEmptySegments) {
    ElfLayout layout = goodLayout();
    layout.symbols.push_back({"$t", 0xFFF00010, 0, 0, 0});
    layout.symbols.push_back({"$d", 0xFFF00030, 0, 0, 0});
    // An empty segment (as a stack section may make) may lie anywhere.
    ElfSegment stack;
    // 0x00080000 is far below on-chip memory at 0xFFF00000. A segment with bytes in such a place
    // is refused (see "segment in RAM" below); this one has none, so it is dropped before its
    // address matters.
    stack.paddr = stack.vaddr = 0x00080000;
    layout.segments.push_back(stack);
    sim::ElfImage image = parse(writeElf(layout));
    // Still the two of the good layout: the empty segment is left out, not kept with size 0.
    EXPECT_EQ(image.segments.size(), 2u);
    for (const sim::Symbol &s : image.symbols)
        EXPECT_NE(s.name[0], '$');
}

// The mapping symbols kept beside the others: what each name stands for, and only those defined
// in a section.
struct MappingCase {
    const char *name;
    // False makes the symbol absolute: it has a value but belongs to no section.
    bool inCode;
    std::optional<sim::MappingSymbol::Set> set; // nullopt: not kept
};

// GoogleTest finds this by argument-dependent lookup and uses it to name the case in a failure;
// without it the struct would be shown as raw bytes.
void PrintTo(const MappingCase &c, std::ostream *os) {
    *os << '"' << c.name << '"' << (c.inCode ? "" : " (absolute)");
}

class MappingSymbols : public ::testing::TestWithParam<MappingCase> {};

TEST_P(MappingSymbols, AreKeptWithTheirInstructionSetWhenDefinedInASection) {
    const MappingCase &c = GetParam();
    ElfLayout layout = goodLayout();
    // The address is odd on purpose: had the loader cleared bit 0 as for a Thumb function, the
    // check below would see 0xFFF00012.
    layout.symbols.push_back({c.name, 0xFFF00013, 0, 0, 0, c.inCode});
    const sim::ElfImage image = parse(writeElf(layout));
    // The good layout has no mapping symbols of its own, so the count is exactly 1 or 0 for the
    // one added here.
    ASSERT_EQ(image.mappings.size(), c.set ? 1u : 0u);
    if (c.set) {
        EXPECT_EQ(image.mappings[0].addr, 0xFFF00013u); // as the symbol has it
        EXPECT_EQ(image.mappings[0].set, *c.set);
    }
    // Holds for the names that are not kept as well: "$x" or an absolute "$a" does not turn into
    // an ordinary symbol.
    ASSERT_EQ(image.symbols.size(), 4u); // never among the other symbols
}

using Set = sim::MappingSymbol::Set;
// A name counts when "$a", "$t" or "$d" is the whole of it or is followed by a dot, as in "$t.f".
// One more letter or digit directly after, as in "$ab" or "$d2", makes it unknown.
INSTANTIATE_TEST_SUITE_P(
    Names, MappingSymbols,
    ::testing::Values(MappingCase{"$a", true, Set::Arm}, MappingCase{"$t", true, Set::Thumb},
                      MappingCase{"$d", true, Set::Data}, MappingCase{"$t.f", true, Set::Thumb},
                      MappingCase{"$a", false, std::nullopt}, MappingCase{"$", true, std::nullopt},
                      MappingCase{"$x", true, std::nullopt}, MappingCase{"$ab", true, std::nullopt},
                      MappingCase{"$d2", true, std::nullopt}));

TEST(ElfImage, TellsSymbolsDefinedInASectionFromAbsoluteOnes) {
    const sim::ElfImage image = parse(writeElf(goodLayout()));
    std::vector<std::pair<std::string, bool>> defined;
    for (const sim::Symbol &s : image.symbols)
        defined.emplace_back(s.name, s.defined);
    // Comparing the whole list at once checks the names, their order and the flag together; only
    // _stack is absolute.
    EXPECT_EQ(defined,
              (std::vector<std::pair<std::string, bool>>{
                  {"armFn", true}, {"thumbFn", true}, {"label", true}, {"_stack", false}}));
}

TEST(ElfImage, ListsItsCodeSectionsAsTheirHeadersPlaceThem) {
    ElfLayout layout = goodLayout();
    // The physical address stays at 0xFFF00000, so finding 0xFFF00100 below shows that the code
    // section's address is the one in its header and not where the segment is loaded.
    layout.segments[0].vaddr = 0xFFF00100; // the section takes the segment's virtual address
    const sim::ElfImage image = parse(writeElf(layout));
    ASSERT_EQ(image.code.size(), 1u);
    EXPECT_EQ(image.code[0].name, ".text");
    EXPECT_EQ(image.code[0].addr, 0xFFF00100u);
    EXPECT_EQ(image.code[0].size, 0x40u);
    // Without section headers the image still loads; only the list of code sections is empty.
    layout.sectionHeaders = false;
    EXPECT_TRUE(parse(writeElf(layout)).code.empty());
}

// Segments come from the program headers and symbols from the sections, so an image stripped of
// its section headers can still be run but not looked up by name.
TEST(ElfImage, WithoutSectionHeadersHasNoSymbols) {
    ElfLayout layout = goodLayout();
    layout.sectionHeaders = false;
    sim::ElfImage image = parse(writeElf(layout));
    EXPECT_EQ(image.segments.size(), 2u);
    EXPECT_TRUE(image.symbols.empty());
}

// One image to refuse. The bytes come from a function, so that they are built when the case runs
// and not while the cases are being registered, which matters for the images of several megabytes.
struct BadImage {
    // Also becomes the test's name, with other characters than letters and digits replaced by
    // underscores, so two cases must still differ after that.
    const char *what;
    std::function<std::vector<uint8_t>()> make;
    const char *reason; // part of the message
};

void PrintTo(const BadImage &b, std::ostream *os) {
    *os << b.what;
}

// Starts from a fresh good layout on every call, so a change made for one case cannot reach
// another.
std::vector<uint8_t> withLayout(const std::function<void(ElfLayout &)> &change) {
    ElfLayout layout = goodLayout();
    change(layout);
    return writeElf(layout);
}

// Keeps the first bytes of a good image. For example, 10 ends inside the 16 bytes of
// identification and 40 inside the 52-byte ELF32 header. A number above the image's size would pad
// it with zeros instead of cutting it.
std::vector<uint8_t> truncated(size_t keep) {
    std::vector<uint8_t> b = writeElf(goodLayout());
    b.resize(keep);
    return b;
}

// Moves the second segment, physical and virtual address together, and gives it size zero bytes.
// The first stays at 0xFFF00000..0xFFF0003F, so an address in that range makes the two overlap.
std::vector<uint8_t> segmentAt(uint32_t addr, uint32_t size) {
    return withLayout([&](ElfLayout &s) {
        s.segments[1].paddr = s.segments[1].vaddr = addr;
        s.segments[1].bytes.assign(size, 0);
    });
}

// Loadable segments of 16 bytes each, one after the other from 0xFFF00000.
std::vector<uint8_t> loadableSegments(size_t count) {
    return withLayout([&](ElfLayout &s) {
        s.segments.clear();
        for (size_t i = 0; i < count; ++i) {
            ElfSegment seg;
            // With 17 segments the last one ends at 0xFFF0010F, still in on-chip memory and clear
            // of the others, so that their number is the only reason left to refuse them.
            seg.paddr = seg.vaddr = 0xFFF00000 + static_cast<uint32_t>(i) * 16;
            // The fill byte is the segment's index, which lets a test tell whose bytes ended up
            // where.
            seg.bytes.assign(16, static_cast<uint8_t>(i));
            s.segments.push_back(seg);
        }
    });
}

// count program headers that all load the same 64 KiB of the file over all of on-chip memory.
ElfLayout sameSegmentRepeated(size_t count) {
    ElfLayout layout = goodLayout();
    ElfSegment whole;
    whole.bytes.assign(0x10000, 0);
    layout.segments = {whole};
    for (size_t i = 1; i < count; ++i) {
        ElfSegment again;
        // Takes the bytes of segment 0 instead of having its own. The file then holds the 64 KiB
        // once and grows by only a 32-byte program header for each repeat.
        again.sharesBytesOf = 0;
        layout.segments.push_back(again);
    }
    return layout;
}

// Stores the high byte first, as the image's own fields are. There is no bounds check: both bytes
// must already be in the vector.
void putBe16(std::vector<uint8_t> &b, size_t at, uint16_t v) {
    b[at] = static_cast<uint8_t>(v >> 8);
    b[at + 1] = static_cast<uint8_t>(v);
}
void putBe32(std::vector<uint8_t> &b, size_t at, uint32_t v) {
    putBe16(b, at, static_cast<uint16_t>(v >> 16));
    putBe16(b, at + 2, static_cast<uint16_t>(v));
}
uint32_t getBe32(const std::vector<uint8_t> &b, size_t at) {
    // The bytes are widened to uint32_t before the shift; as a plain int, a byte of 0x80 or more
    // shifted by 24 would run into the sign bit.
    return (uint32_t{b[at]} << 24) | (uint32_t{b[at + 1]} << 16) | (uint32_t{b[at + 2]} << 8) |
           b[at + 3];
}

// Sixteen is the most the loader takes; 17 is among the bad images. Segment 0 ends at 0xFFF0000F
// and segment 1 begins at 0xFFF00010, so an overlap check that is off by one would refuse this
// image.
TEST(ElfImage, LoadsSixteenSegmentsThatTouchButDoNotOverlap) {
    sim::ElfImage image = parse(loadableSegments(16));
    ASSERT_EQ(image.segments.size(), 16u);
    for (size_t i = 0; i < 16; ++i) {
        EXPECT_EQ(image.segments[i].paddr, 0xFFF00000u + 16 * i);
        EXPECT_EQ(image.segments[i].bytes, std::vector<uint8_t>(16, static_cast<uint8_t>(i)));
    }
}

class BadImages : public ::testing::TestWithParam<BadImage> {};

TEST_P(BadImages, AreRefusedWithTheFileAndTheReason) {
    // Made outside the try, so that what is caught below comes from the parser and not from
    // building the image.
    std::vector<uint8_t> bytes = GetParam().make();
    try {
        parse(bytes, "bad.elf");
        // Returns from the test. An exception of another type is not caught here, and GoogleTest
        // reports it as a failure too.
        FAIL() << GetParam().what << ": accepted";
    } catch (const sim::ImageError &e) {
        std::string msg = e.what();
        // rfind with position 0 can only match at the start, so this is a test for the prefix.
        EXPECT_EQ(msg.rfind("bad.elf: ", 0), 0u) << msg;
        EXPECT_NE(msg.find(GetParam().reason), std::string::npos) << msg;
    }
}

// The address cases sit close to the limits: 32 bytes at 0xFFF0FFF0 run 16 past the end of on-chip
// memory, and 8 bytes at 0xFFEFFFFC begin 4 before its start. Reasons that appear with numbers
// also fix how the message gives ranges, with the last byte included.
INSTANTIATE_TEST_SUITE_P(
    Cases, BadImages,
    ::testing::Values(
        BadImage{"empty", [] { return std::vector<uint8_t>{}; }, "not an ELF file"},
        BadImage{"text", [] { return std::vector<uint8_t>{'h', 'e', 'l', 'l', 'o', '\n'}; },
                 "not an ELF file"},
        BadImage{"64-bit", [] { return withLayout([](ElfLayout &s) { s.elfClass = 2; }); },
                 "64-bit"},
        BadImage{"little-endian", [] { return withLayout([](ElfLayout &s) { s.data = 1; }); },
                 "little-endian"},
        BadImage{"PowerPC", [] { return withLayout([](ElfLayout &s) { s.machine = 20; }); },
                 "not an ARM ELF (machine 20)"},
        BadImage{"object file", [] { return withLayout([](ElfLayout &s) { s.type = 1; }); },
                 "object file"},
        BadImage{"shared object", [] { return withLayout([](ElfLayout &s) { s.type = 3; }); },
                 "not an executable"},
        BadImage{"BE-8", [] { return withLayout([](ElfLayout &s) { s.flags |= 0x00800000; }); },
                 "BE-8"},
        BadImage{"no segments", [] { return withLayout([](ElfLayout &s) { s.segments.clear(); }); },
                 "no program headers"},
        BadImage{"no loadable segment",
                 [] {
                     // The program headers are still there but none of them loads anything, which
                     // has to give another reason than having no headers.
                     return withLayout([](ElfLayout &s) {
                         for (ElfSegment &seg : s.segments)
                             seg.type = 4; // PT_NOTE
                     });
                 },
                 "no loadable segment"},
        BadImage{"segment in RAM", [] { return segmentAt(0x00001000, 16); },
                 "outside on-chip memory"},
        BadImage{"segment past the end", [] { return segmentAt(0xFFF0FFF0, 32); },
                 "outside on-chip memory"},
        BadImage{"segment just below", [] { return segmentAt(0xFFEFFFFC, 8); },
                 "outside on-chip memory"},
        BadImage{"virtual address outside",
                 [] { return withLayout([](ElfLayout &s) { s.segments[1].vaddr = 0x00004000; }); },
                 "outside on-chip memory"},
        BadImage{"address wraps",
                 [] {
                     return withLayout([](ElfLayout &s) {
                         s.segments[1].paddr = s.segments[1].vaddr = 0xFFF0FFFC;
                         // The start is inside on-chip memory, but the end is 0x10FF0FFFC. Cut to
                         // 32 bits it would be 0x0FF0FFFC, lower than the limit, and the segment
                         // would seem to fit.
                         s.segments[1].memsz = 0x10000000;
                     });
                 },
                 "outside on-chip memory"},
        BadImage{"physical address named", [] { return segmentAt(0x00001000, 16); },
                 "segment 1 at 0x00001000 (16 bytes) lies outside on-chip "
                 "memory 0xFFF00000..0xFFF0FFFF"},
        BadImage{"virtual address named",
                 [] { return withLayout([](ElfLayout &s) { s.segments[1].vaddr = 0x00004000; }); },
                 "segment 1 at virtual address 0x00004000 (4 bytes) lies outside on-chip memory"},
        BadImage{"overlapping segments", [] { return segmentAt(0xFFF00020, 16); },
                 "segment 1 (physical 0xFFF00020..0xFFF0002F) overlaps segment 0 (physical "
                 "0xFFF00000..0xFFF0003F)"},
        BadImage{"one byte in common",
                 [] {
                     return withLayout([](ElfLayout &s) {
                         s.segments[0].paddr = s.segments[0].vaddr = 0xFFF00010;
                         s.segments[1].paddr = s.segments[1].vaddr = 0xFFF00000;
                         // 0x11 bytes from 0xFFF00000 end at 0xFFF00010, the first byte of segment
                         // 0; with 0x10 they would only touch. The later segment lies below the
                         // earlier one here, so the check has to work in both directions.
                         s.segments[1].bytes.assign(0x11, 0);
                     });
                 },
                 "segment 1 (physical 0xFFF00000..0xFFF00010) overlaps segment 0 (physical "
                 "0xFFF00010..0xFFF0004F)"},
        BadImage{"overlapping virtual addresses",
                 [] { return withLayout([](ElfLayout &s) { s.segments[1].vaddr = 0xFFF0003C; }); },
                 "segment 1 (virtual 0xFFF0003C..0xFFF0003F) overlaps segment 0 (virtual "
                 "0xFFF00000..0xFFF0003F)"},
        BadImage{"64 headers over the same memory",
                 [] { return writeElf(sameSegmentRepeated(64)); },
                 "segment 1 (physical 0xFFF00000..0xFFF0FFFF) overlaps segment 0 (physical "
                 "0xFFF00000..0xFFF0FFFF)"},
        BadImage{"17 loadable segments", [] { return loadableSegments(17); },
                 "more than 16 loadable segments"},
        BadImage{"65535 program headers", [] { return writeElf(sameSegmentRepeated(65535)); },
                 "65535 program headers: more than a boot image can have (64 at most)"},
        BadImage{"65 program headers",
                 [] {
                     return withLayout([](ElfLayout &s) {
                         ElfSegment note;
                         note.type = 4; // PT_NOTE
                         // Fills the table up to 65 entries with notes. Few of them load anything,
                         // so this shows that the limit of 64 is on program headers of any type,
                         // apart from the limit of 16 on loadable ones.
                         s.segments.resize(65, note);
                     });
                 },
                 "65 program headers"},
        BadImage{"sections counted in the first section header",
                 [] {
                     std::vector<uint8_t> b = writeElf(goodLayout());
                     // Offset 32 of an ELF32 header is e_shoff, where the section headers start.
                     const uint32_t shoff = getBe32(b, 32);
                     // ELF writes a section count too large for this 16-bit field as 0 here, with
                     // the real count in sh_size of the first section header. A loader that looked
                     // only at e_shnum would take the image to have no sections.
                     putBe16(b, 48, 0);                // e_shnum: see section 0
                     putBe32(b, shoff + 20, 1000000u); // its sh_size
                     return b;
                 },
                 "1000000 sections: more than a boot image can have (1024 at most)"},
        BadImage{"too many symbols",
                 [] {
                     return withLayout([](ElfLayout &s) {
                         // These come on top of the layout's own four symbols, which puts the
                         // total over 65536. The names are short, under half a megabyte together,
                         // so the limit on name bytes is not what refuses the image.
                         for (int i = 0; i < 65536; ++i)
                             s.symbols.push_back({"s" + std::to_string(i), 0xFFF00000, 0, 1});
                     });
                 },
                 "more than 65536 symbols"},
        BadImage{"too much symbol name",
                 [] {
                     return withLayout([](ElfLayout &s) {
                         // Five names of 1048576 bytes make 5242880. Four would come to exactly
                         // 4194304, the limit in the message.
                         for (char c : std::string("abcde"))
                             s.symbols.push_back({std::string(1 << 20, c), 0xFFF00000, 0, 1});
                     });
                 },
                 "symbol names of more than 4194304 bytes"},
        BadImage{"more file than memory",
                 [] { return withLayout([](ElfLayout &s) { s.segments[0].memsz = 2; }); },
                 "more bytes in the file than in memory"},
        BadImage{"cut in the identification", [] { return truncated(10); }, "not an ELF file"},
        BadImage{"cut in the header", [] { return truncated(40); }, "truncated"},
        BadImage{"cut in the program headers", [] { return truncated(60); }, "truncated"},
        BadImage{"cut in the code", [] { return truncated(140); }, "truncated"},
        BadImage{"cut in the symbols", [] { return truncated(200); }, "truncated"}),
    [](const ::testing::TestParamInfo<BadImage> &info) {
        std::string n;
        // GoogleTest takes only letters, digits and underscores in a parameter's name: "64-bit"
        // becomes "64_bit". The cast is needed because isalnum is undefined for a negative char.
        for (const char *c = info.param.what; *c; ++c)
            n += std::isalnum(static_cast<unsigned char>(*c)) ? *c : '_';
        return n;
    });

// Every prefix of a good image, and every image with one byte changed, is either loaded or
// refused with an ImageError: nothing else escapes, and the sanitizers see no fault.
TEST(ElfImage, EveryTruncationIsRefused) {
    std::vector<uint8_t> good = writeElf(goodLayout());
    // Goes from nothing at all to one byte short of the whole. For the longest of these to be
    // refused, the image must need its very last byte, so a writer that added unused padding at
    // the end would break this test.
    for (size_t keep = 0; keep < good.size(); ++keep) {
        std::vector<uint8_t> cut(good.begin(), good.begin() + static_cast<long>(keep));
        EXPECT_THROW(parse(cut), sim::ImageError) << "kept " << keep << " of " << good.size();
    }
}

TEST(ElfImage, ChangedBytesAreLoadedOrRefusedCleanly) {
    std::vector<uint8_t> good = writeElf(goodLayout());
    // The seed is fixed and the standard defines the generator's sequence, so a round that fails
    // does so again on the next run.
    std::mt19937 rng(12345);
    unsigned refused = 0;
    for (int round = 0; round < 4000; ++round) {
        std::vector<uint8_t> b = good;
        // One to four changes. Two may hit the same byte, or write the value already there, so a
        // round can leave the image as it was and have it load.
        int changes = 1 + static_cast<int>(rng() % 4);
        for (int i = 0; i < changes; ++i)
            b[rng() % b.size()] = static_cast<uint8_t>(rng());
        try {
            sim::ElfImage image = parse(b);
            // An image that is accepted in spite of the changes must still keep what the loader
            // promises: segments inside on-chip memory and no more file bytes than memory.
            for (const sim::Segment &s : image.segments) {
                EXPECT_GE(s.paddr, 0xFFF00000u);
                // Added in 64 bits, as a 32-bit sum could wrap and pass. 0xFFF10000 is the first
                // address after on-chip memory, so a segment may end exactly there.
                EXPECT_LE(uint64_t{s.paddr} + s.memsz, 0xFFF10000u);
                EXPECT_LE(s.bytes.size(), s.memsz);
            }
            // Symbols with damaged values or names go on into the symbol table, and a lookup
            // follows. Its result is not checked; the point is that neither step fails on them.
            sim::SymbolTable table(image.symbols);
            (void)table.functionAt(0xFFF00010);
        } catch (const sim::ImageError &) {
            ++refused;
        }
    }
    // The changes hit the headers often enough for many to be refused.
    EXPECT_GT(refused, 100u);
}

TEST(ElfImageFile, ReadsAFileAndNamesItInErrors) {
    test::TempDir dir;
    std::string good = simtest::writeFile(dir.path(), "good.elf", writeElf(goodLayout()));
    EXPECT_EQ(sim::loadElfImage(good).segments.size(), 2u);

    struct Case {
        std::string path;
        const char *reason;
    };
    // The first three fail before any parsing, at opening or at the file's type. The last is a
    // regular file that the parser refuses, which shows that its errors carry the full path as
    // well.
    const Case cases[] = {
        {dir.path() + "/missing.elf", "cannot open: No such file or directory"},
        {dir.path(), "not a regular file"},
        {"/dev/zero", "not a regular file but a character device"},
        {simtest::writeFile(dir.path(), "le.elf", withLayout([](ElfLayout &s) { s.data = 1; })),
         "little-endian"},
    };
    for (const Case &c : cases) {
        try {
            sim::loadElfImage(c.path);
            // Does not leave the loop, unlike FAIL, so the remaining paths are tried too.
            ADD_FAILURE() << c.path << " accepted";
        } catch (const sim::ImageError &e) {
            EXPECT_EQ(std::string(e.what()).rfind(c.path + ": ", 0), 0u) << e.what();
            EXPECT_NE(std::string(e.what()).find(c.reason), std::string::npos) << e.what();
        }
    }
}

// A FIFO is refused as it is found, without waiting for a writer that may never come.
TEST(ElfImageFile, RefusesAFifoWithoutWaitingForAWriter) {
    test::TempDir dir;
    const std::string fifo = dir.path() + "/image.elf";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0) << std::strerror(errno);
    // Needs a thread of its own: opening a FIFO for reading normally blocks until a writer opens
    // it, and the test must be able to notice that. The result is the message, or "accepted",
    // which cannot match the expected text.
    std::future<std::string> load = std::async(std::launch::async, [&] {
        try {
            sim::loadElfImage(fifo);
            return std::string("accepted");
        } catch (const sim::ImageError &e) {
            return std::string(e.what());
        }
    });
    // Generous, so that a slow machine does not fail the test; a loader that refuses the FIFO at
    // once never comes near it.
    if (load.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
        ADD_FAILURE() << "still waiting to open the FIFO";
        // Let the loader's open() return, so that the test can end.
        int fd = ::open(fifo.c_str(), O_WRONLY);
        if (fd >= 0)
            ::close(fd);
    }
    // get() waits for the loader to finish, which is why a blocked one has to be released above.
    EXPECT_EQ(load.get(), fifo + ": not a regular file but a FIFO");
}

// The highest resident size the process has had so far, which Linux gives in KiB. It never goes
// down, so only a difference between two readings says anything about the code between them.
long peakResidentKiB() {
    struct rusage usage {};
    ::getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

// 2 MiB of program headers that each load the same 64 KiB: refused from the header count, before
// anything is copied (each header used to cost its own copy of the bytes: 4 GiB in all).
TEST(ElfImageFile, RefusesManyHeadersOverTheSameBytesBeforeTheyCostMemory) {
    test::TempDir dir;
    const std::string path =
        simtest::writeFile(dir.path(), "many.elf", writeElf(sameSegmentRepeated(65534)));
    // Read after the file is written, so that the memory used to build the image here is already
    // in the peak and is not counted against the loader.
    const long before = peakResidentKiB();
    try {
        sim::loadElfImage(path);
        FAIL() << "accepted";
    } catch (const sim::ImageError &e) {
        EXPECT_EQ(std::string(e.what()), path + ": 65534 program headers: more than a boot image "
                                                "can have (64 at most)");
    }
    // Allows 64 MiB of growth: ample for reading a file of about 2 MiB, and far less than one copy
    // of 64 KiB for each of the 65534 headers.
    EXPECT_LT(peakResidentKiB() - before, 64 * 1024) << "KiB more at the peak";
}

} // namespace
