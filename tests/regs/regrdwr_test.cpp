/*
 * Runs the register accessors in fw against a modelled bus and compares the accesses they make
 * with an exact list, in order, width and value. Each test first prepares what the bus will
 * return, then calls the accessors, and last checks the recorded trace. A scripted value answers
 * one read; once the script is used up, a read gives back what was last written. The same trace
 * check shows that getChipId reads its register once per call.
 */
#include <ostream>

#include "model_bus.h"
#include "param_name.h"
#include "regrdwr.h"

using chip::R16;
using chip::R32;
using chip::W16;
using chip::W32;

namespace {

constexpr uint32_t ACR_BASE = 0x0D800000;
constexpr uint32_t CHIP_ID = 0x0D800214;   // chip identity
constexpr uint32_t DDR_INDEX = 0x0D8B4074; // memory controller: DDR register number
constexpr uint32_t DDR_DATA = 0x0D8B4076;  // memory controller: the selected DDR register

class Regrdwr : public test::BusTest {};

TEST_F(Regrdwr, AcrAccessorsMakeOneAccessAtBasePlusOffset) {
    model.preset(ACR_BASE + 0x1D8, 0xDEADBEEF);
    EXPECT_EQ(fw::readACRReg(0x1D8), 0xDEADBEEFu);
    fw::writeACRReg(0x1D8, 0x12345678);
    EXPECT_TRUE(test::sameTrace(
        {R32(ACR_BASE + 0x1D8, 0xDEADBEEF), W32(ACR_BASE + 0x1D8, 0x12345678)}, model.trace()));
}

TEST_F(Regrdwr, DdrAccessGoesThroughIndexThenDataAndDropsTheIndexReadBack) {
    // The read-back differs from the 0x1234 just written, so code that used it in place of the
    // index would show. The second read-back finds the script empty and returns 0x0042.
    model.script(DDR_INDEX, {0xAAAA});
    model.preset(DDR_DATA, 0xBEEF);
    EXPECT_EQ(fw::readDDRMemReg(0x1234), 0xBEEF);
    fw::writeDDRMemReg(0x0042, 0x5A5A);
    EXPECT_TRUE(test::sameTrace(
        {
            W16(DDR_INDEX, 0x1234),
            R16(DDR_INDEX, 0xAAAA),
            R16(DDR_DATA, 0xBEEF),
            W16(DDR_INDEX, 0x0042),
            R16(DDR_INDEX, 0x0042),
            W16(DDR_DATA, 0x5A5A),
        },
        model.trace()));
}

// Both Seq operations share their first eight accesses; the ninth reads or writes the data.
std::vector<chip::Access> seqPrefix(uint16_t reg, uint16_t indexReadBack) {
    // DDR register 0x0163 takes the Seq index and is read back as a DDR register; 0x0162 is then
    // selected for the data. Each selection is an index write followed by its read-back.
    return {
        W16(DDR_INDEX, 0x0163), R16(DDR_INDEX, 0x0163), W16(DDR_DATA, reg),
        W16(DDR_INDEX, 0x0163), R16(DDR_INDEX, 0x0163), R16(DDR_DATA, indexReadBack),
        W16(DDR_INDEX, 0x0162), R16(DDR_INDEX, 0x0162),
    };
}

TEST_F(Regrdwr, SeqWriteIsNineSixteenBitAccesses) {
    fw::writeSeqMemReg(0x0005, 0xC0DE);
    auto expected = seqPrefix(0x0005, 0x0005);
    expected.push_back(W16(DDR_DATA, 0xC0DE));
    EXPECT_TRUE(test::sameTrace(expected, model.trace()));
}

TEST_F(Regrdwr, SeqReadIsNineSixteenBitAccessesReturningTheLast) {
    // The data register reads back the Seq index first, then the selected Seq register.
    model.script(DDR_DATA, {0x0005, 0x7777});
    EXPECT_EQ(fw::readSeqMemReg(0x0005), 0x7777);
    auto expected = seqPrefix(0x0005, 0x0005);
    expected.push_back(R16(DDR_DATA, 0x7777));
    EXPECT_TRUE(test::sameTrace(expected, model.trace()));
}

struct ChipIdCase {
    uint32_t id;
    uint32_t revision;
    uint32_t subRevision;
};

void PrintTo(const ChipIdCase &c, std::ostream *os) {
    *os << "identity 0x" << std::hex << c.id;
}

class ChipId : public test::BusTest, public ::testing::WithParamInterface<ChipIdCase> {};

TEST_P(ChipId, SplitsOneReadIntoRevisionAndSubRevision) {
    model.setChipId(GetParam().id);
    // No 4-bit field can be 99, so an output left unwritten fails the comparison.
    uint32_t rev = 99, sub = 99;
    fw::getChipId(&rev, &sub);
    EXPECT_EQ(rev, GetParam().revision);
    EXPECT_EQ(sub, GetParam().subRevision);
    EXPECT_TRUE(test::sameTrace({R32(CHIP_ID, GetParam().id)}, model.trace()));
}

// 0x12345678 ends in 0x78, hence 7 and 8; 0xFFFFFF00 shows that the upper 24 bits are ignored.
INSTANTIATE_TEST_SUITE_P(Ids, ChipId,
                         ::testing::Values(ChipIdCase{0x12345678, 7, 8}, ChipIdCase{0x10, 1, 0},
                                           ChipIdCase{0xF3, 15, 3}, ChipIdCase{0, 0, 0},
                                           ChipIdCase{0xFFFFFF00, 0, 0}),
                         test::PrintedName());

TEST_F(Regrdwr, GetChipIdReadsAgainOnEveryCall) {
    // A remembered first value would give 2 and 1 again instead of 1 and 0.
    model.script(CHIP_ID, {0x21, 0x10});
    uint32_t rev, sub;
    fw::getChipId(&rev, &sub);
    EXPECT_EQ(rev, 2u);
    EXPECT_EQ(sub, 1u);
    fw::getChipId(&rev, &sub);
    EXPECT_EQ(rev, 1u);
    EXPECT_EQ(sub, 0u);
    EXPECT_TRUE(test::sameTrace({R32(CHIP_ID, 0x21), R32(CHIP_ID, 0x10)}, model.trace()));
}

} // namespace
