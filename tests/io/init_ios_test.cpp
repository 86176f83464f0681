/*
 * Checks which words initIOs writes to the two pad registers for a given chip revision. Each test
 * sets the chip ID and the words found, calls initIOs and compares the bus trace, which starts
 * with one read of the chip ID. One table covers the choice between fixed words and
 * read-modify-write, and a second sets one field at a time to show that its old content is
 * dropped.
 */
#include "io/io.h"
#include "model_bus.h"

using chip::R32;
using chip::W32;

namespace {

constexpr uint32_t CHIP_ID = 0x0D800214;
constexpr uint32_t PAD0 = 0x0D8001E0;
constexpr uint32_t PAD1 = 0x0D8001E4;

struct PadCase {
    const char *name;
    // The revision is in bits 7 to 4; the low four bits do not affect the choice. 0x1F is
    // therefore still revision 1 and 0x23 revision 2.
    uint32_t chipId;
    uint32_t pad0; // as found
    uint32_t pad1;
    bool reads; // revisions 2 and above read both registers first
    uint32_t pad0Written;
    uint32_t pad1Written;
};

// Revisions 0 and 1 get the same two words whatever was found. From revision 2 on, PAD0 keeps its
// top 8 bits and PAD1 its top 7: 0x5B5A5A5A & 0xFE000000 is 0x5A000000, and with 0x0046A012 added
// this gives 0x5A46A012.
const PadCase PAD_CASES[] = {
    {"Rev0Zero", 0x00, 0x00000000, 0x00000000, false, 0x0065244A, 0x0046A024},
    {"Rev0Ones", 0x00, 0xFFFFFFFF, 0xFFFFFFFF, false, 0x0065244A, 0x0046A024},
    {"Rev1Zero", 0x10, 0x00000000, 0x00000000, false, 0x0065244A, 0x0046A024},
    {"Rev1Sub15Ones", 0x1F, 0xFFFFFFFF, 0xFFFFFFFF, false, 0x0065244A, 0x0046A024},
    {"Rev2Zero", 0x20, 0x00000000, 0x00000000, true, 0x00292449, 0x0046A012},
    {"Rev2Ones", 0x20, 0xFFFFFFFF, 0xFFFFFFFF, true, 0xFF292449, 0xFE46A012},
    {"Rev2TopBitsKept", 0x23, 0xA5A5A5A5, 0x5B5A5A5A, true, 0xA5292449, 0x5A46A012},
    {"Rev2Bit24Of1E4Cleared", 0x20, 0x01000000, 0x01000000, true, 0x01292449, 0x0046A012},
    {"Rev15Zero", 0xF0, 0x00000000, 0x00000000, true, 0x00292449, 0x0046A012},
    {"Rev15Ones", 0xFF, 0xFFFFFFFF, 0xFFFFFFFF, true, 0xFF292449, 0xFE46A012},
};

void PrintTo(const PadCase &c, std::ostream *os) {
    *os << c.name;
}

class InitIOs : public test::BusTest, public ::testing::WithParamInterface<PadCase> {};

TEST_P(InitIOs, WritesPadWordsOfTheRevision) {
    const PadCase &c = GetParam();
    model.setChipId(c.chipId);
    model.preset(PAD0, c.pad0);
    model.preset(PAD1, c.pad1);
    fw::initIOs();
    std::vector<chip::Access> expected;
    // With reads, PAD0 is read and written before PAD1 is read, so the two updates do not
    // interleave.
    if (c.reads)
        expected = {R32(CHIP_ID, c.chipId), R32(PAD0, c.pad0), W32(PAD0, c.pad0Written),
                    R32(PAD1, c.pad1), W32(PAD1, c.pad1Written)};
    else
        expected = {R32(CHIP_ID, c.chipId), W32(PAD0, c.pad0Written), W32(PAD1, c.pad1Written)};
    EXPECT_TRUE(test::sameTrace(expected, model.trace()));
}

INSTANTIATE_TEST_SUITE_P(Cases, InitIOs, ::testing::ValuesIn(PAD_CASES),
                         [](const auto &info) { return std::string(info.param.name); });

// On revisions 2 and above every field below the kept bits is replaced, whatever it held: a
// single field set to all ones in the found word leaves no trace in the word written.
struct FieldCase {
    const char *name;
    uint32_t addr;
    uint32_t fieldMask;
    uint32_t written; // the update of a word of 0
};

// The masks cover bits 23 to 0 in steps of three, plus bit 24 for PAD1, which is not kept there.
// An update that only set bits would fail: 0x7 found in PAD0 would give 0x0029244F instead of
// 0x00292449.
const FieldCase FIELD_CASES[] = {
    {"Pad0Bits2To0", PAD0, 0x00000007, 0x00292449},
    {"Pad0Bits5To3", PAD0, 0x00000038, 0x00292449},
    {"Pad0Bits8To6", PAD0, 0x000001C0, 0x00292449},
    {"Pad0Bits11To9", PAD0, 0x00000E00, 0x00292449},
    {"Pad0Bits14To12", PAD0, 0x00007000, 0x00292449},
    {"Pad0Bits17To15", PAD0, 0x00038000, 0x00292449},
    {"Pad0Bits20To18", PAD0, 0x001C0000, 0x00292449},
    {"Pad0Bits23To21", PAD0, 0x00E00000, 0x00292449},
    {"Pad1Bits2To0", PAD1, 0x00000007, 0x0046A012},
    {"Pad1Bits5To3", PAD1, 0x00000038, 0x0046A012},
    {"Pad1Bits8To6", PAD1, 0x000001C0, 0x0046A012},
    {"Pad1Bits11To9", PAD1, 0x00000E00, 0x0046A012},
    {"Pad1Bits14To12", PAD1, 0x00007000, 0x0046A012},
    {"Pad1Bits17To15", PAD1, 0x00038000, 0x0046A012},
    {"Pad1Bits20To18", PAD1, 0x001C0000, 0x0046A012},
    {"Pad1Bits23To21", PAD1, 0x00E00000, 0x0046A012},
    {"Pad1Bit24", PAD1, 0x01000000, 0x0046A012},
};

void PrintTo(const FieldCase &c, std::ostream *os) {
    *os << c.name;
}

class InitIOsField : public test::BusTest, public ::testing::WithParamInterface<FieldCase> {};

TEST_P(InitIOsField, EachFieldIsReplaced) {
    const FieldCase &c = GetParam();
    // Selects revision 2, the lowest one that reads the registers first; below it the found word
    // would not matter.
    model.setChipId(0x20);
    model.preset(c.addr, c.fieldMask);
    fw::initIOs();
    // Only the register under test is preset. The other is expected to read 0, and its write is
    // checked all the same.
    const uint32_t pad0 = c.addr == PAD0 ? c.fieldMask : 0;
    const uint32_t pad1 = c.addr == PAD1 ? c.fieldMask : 0;
    EXPECT_TRUE(test::sameTrace(
        {
            R32(CHIP_ID, 0x20),
            R32(PAD0, pad0),
            W32(PAD0, 0x00292449),
            R32(PAD1, pad1),
            W32(PAD1, 0x0046A012),
        },
        model.trace()));
    // Ties the row's own word to the register it names, while the trace above checks both
    // registers with fixed words.
    EXPECT_EQ(model.value(c.addr), c.written);
}

INSTANTIATE_TEST_SUITE_P(Fields, InitIOsField, ::testing::ValuesIn(FIELD_CASES),
                         [](const auto &info) { return std::string(info.param.name); });

} // namespace
