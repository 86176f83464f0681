#include <vector>

#include "chip/chip.h"
#include "model_bus.h"
#include "param_name.h"

using chip::R32;
using chip::W32;

namespace {

constexpr uint32_t SECURITY = 0x0D800060;       // security settings
constexpr uint32_t ACR_WORKAROUND = 0x0D800140; // revision 1.0 work-around field
constexpr uint32_t HW_FIXES = 0x0D80018C;       // fix bits 10 and 11
constexpr uint32_t SW_WORKAROUND = 0x0D8B0010;  // written by the software work-arounds

// ---- security settings -------------------------------------------------------------------

struct SecurityCase {
    uint32_t read;
    uint32_t written;
};

// GoogleTest finds PrintTo by argument-dependent lookup, so it has to stay in the namespace of its
// type. It makes a failing row show its values in hex.
void PrintTo(const SecurityCase &c, std::ostream *os) {
    *os << std::hex << "0x" << c.read << " -> 0x" << c.written;
}

class InitSecuritySettings : public test::BusTest,
                             public ::testing::WithParamInterface<SecurityCase> {};

TEST_P(InitSecuritySettings, SetsBit3ByOneReadAndOneWrite) {
    model.preset(SECURITY, GetParam().read);
    fw::initSecuritySettings();
    EXPECT_TRUE(test::sameTrace({R32(SECURITY, GetParam().read), W32(SECURITY, GetParam().written)},
                                model.trace()));
}

INSTANTIATE_TEST_SUITE_P(Values, InitSecuritySettings,
                         ::testing::Values(SecurityCase{0x00000000, 0x00000008},
                                           SecurityCase{0xFFFFFFF7, 0xFFFFFFFF},
                                           SecurityCase{0x00000008, 0x00000008},
                                           SecurityCase{0x12345670, 0x12345678}),
                         test::PrintedName());

// ---- software work-arounds ---------------------------------------------------------------

struct WorkAroundCase {
    const char *name;
    uint32_t revision;
    uint32_t subRevision;
    uint32_t reg140; // what ACR 0x140 reads
    std::vector<chip::Access> expected;
};

// Revision 0 expects two zero writes, the other rows one. Only revision 1 with sub-revision 0 goes
// on to read and rewrite ACR 0x140: the upper half and the low four bits are kept, bits 4 to 15
// are cleared and bit 0 is set. So 0xABCD1234 is cut to 0xABCD0004 and becomes 0xABCD0005, and
// 0xFFFFFFFF becomes 0xFFFF000F.
const WorkAroundCase WORKAROUND_CASES[] = {
    {"Rev0Sub5WritesTwice", 0, 5, 0xABCD1234, {W32(SW_WORKAROUND, 0), W32(SW_WORKAROUND, 0)}},
    {"Rev0Sub0WritesTwice", 0, 0, 0xABCD1234, {W32(SW_WORKAROUND, 0), W32(SW_WORKAROUND, 0)}},
    {"Rev1Sub0Field",
     1,
     0,
     0xABCD1234,
     {W32(SW_WORKAROUND, 0), R32(ACR_WORKAROUND, 0xABCD1234), W32(ACR_WORKAROUND, 0xABCD0005)}},
    {"Rev1Sub0FieldOnly",
     1,
     0,
     0x0000FFF0,
     {W32(SW_WORKAROUND, 0), R32(ACR_WORKAROUND, 0x0000FFF0), W32(ACR_WORKAROUND, 0x00000001)}},
    {"Rev1Sub0AllOnes",
     1,
     0,
     0xFFFFFFFF,
     {W32(SW_WORKAROUND, 0), R32(ACR_WORKAROUND, 0xFFFFFFFF), W32(ACR_WORKAROUND, 0xFFFF000F)}},
    {"Rev1Sub0Zero",
     1,
     0,
     0x00000000,
     {W32(SW_WORKAROUND, 0), R32(ACR_WORKAROUND, 0x00000000), W32(ACR_WORKAROUND, 0x00000001)}},
    {"Rev1Sub1", 1, 1, 0xABCD1234, {W32(SW_WORKAROUND, 0)}},
    {"Rev1Sub15", 1, 15, 0xABCD1234, {W32(SW_WORKAROUND, 0)}},
    {"Rev2Sub0", 2, 0, 0xABCD1234, {W32(SW_WORKAROUND, 0)}},
    {"Rev15Sub0", 15, 0, 0xABCD1234, {W32(SW_WORKAROUND, 0)}},
    // The tests compare the whole 32-bit arguments, not their low four bits.
    {"Rev0x10IsNotRev0", 0x10, 0, 0xABCD1234, {W32(SW_WORKAROUND, 0)}},
    {"Rev0x11IsNotRev1", 0x11, 0, 0xABCD1234, {W32(SW_WORKAROUND, 0)}},
    {"Sub0x10IsNotSub0", 1, 0x10, 0xABCD1234, {W32(SW_WORKAROUND, 0)}},
    {"Rev0x80000000", 0x80000000, 0, 0xABCD1234, {W32(SW_WORKAROUND, 0)}},
};

void PrintTo(const WorkAroundCase &c, std::ostream *os) {
    *os << c.name;
}

class InitSWWorkArounds : public test::BusTest,
                          public ::testing::WithParamInterface<WorkAroundCase> {};

TEST_P(InitSWWorkArounds, MakesExactlyTheAccessesOfTheRevision) {
    const WorkAroundCase &c = GetParam();
    // Non-zero beforehand, so a read-back of the work-around register would show.
    model.preset(SW_WORKAROUND, 0x5555AAAA);
    // Set for each row, also where no access to it is expected, so a stray read would show in the
    // trace with this value.
    model.preset(ACR_WORKAROUND, c.reg140);
    fw::initSWWorkArounds(c.revision, c.subRevision);
    EXPECT_TRUE(test::sameTrace(c.expected, model.trace()));
}

// The row's name becomes part of the test name, which GoogleTest requires to be unique and made of
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Revisions, InitSWWorkArounds, ::testing::ValuesIn(WORKAROUND_CASES),
                         [](const auto &info) { return std::string(info.param.name); });

class SafeToAccessAHMReg : public test::BusTest {};

// An empty expected list means that not even a read may reach the bus.
TEST_F(SafeToAccessAHMReg, TouchesNoRegister) {
    fw::safe2AccessAHMReg();
    EXPECT_TRUE(test::sameTrace({}, model.trace()));
}

// ---- hardware fixes ----------------------------------------------------------------------

struct HWFixCase {
    const char *name;
    uint32_t revision;
    uint32_t subRevision;
    std::vector<uint32_t> reads; // scripted reads of ACR 0x18C; none: the model's own value
    uint32_t firstRead, firstWrite, secondRead, secondWrite;
};

// Bit 10 is 0x400 and bit 11 is 0x800. Scripted reads do not reflect the first write, which shows
// where the second write gets its value: in the third row 0x2 | 0x800 gives 0x802, while building
// on the first write would give 0xC01. The revisions differ between rows without changing the
// pattern.
const HWFixCase HWFIX_CASES[] = {
    // Both reads 0: the second write does not carry bit 10 from the first.
    {"BothReadsZero", 0, 0, {0, 0}, 0, 0x00000400, 0, 0x00000800},
    // The register keeps the first write, so the second read sees bit 10.
    {"SecondReadSeesFirstWrite", 2, 1, {}, 0, 0x00000400, 0x00000400, 0x00000C00},
    // The second write starts from the second read, not from the first value.
    {"EachWriteFromItsOwnRead",
     1,
     0,
     {0x00000001, 0x00000002},
     0x00000001,
     0x00000401,
     0x00000002,
     0x00000802},
    {"OtherBitsKept",
     15,
     15,
     {0xFFFFF3FF, 0xFFFFF3FF},
     0xFFFFF3FF,
     0xFFFFF7FF,
     0xFFFFF3FF,
     0xFFFFFBFF},
    {"AlreadySet",
     0xFFFFFFFF,
     0xFFFFFFFF,
     {0x00000C00, 0x00000C00},
     0x00000C00,
     0x00000C00,
     0x00000C00,
     0x00000C00},
};

void PrintTo(const HWFixCase &c, std::ostream *os) {
    *os << c.name;
}

class InitHWFixes : public test::BusTest, public ::testing::WithParamInterface<HWFixCase> {};

TEST_P(InitHWFixes, TwoSeparateReadModifyWrites) {
    const HWFixCase &c = GetParam();
    // With no script the model answers from its stored value: 0 at first, then the 0x400 of the
    // first write.
    if (!c.reads.empty())
        model.script(HW_FIXES, c.reads);
    fw::initHWFixes(c.revision, c.subRevision);
    EXPECT_TRUE(test::sameTrace({R32(HW_FIXES, c.firstRead), W32(HW_FIXES, c.firstWrite),
                                 R32(HW_FIXES, c.secondRead), W32(HW_FIXES, c.secondWrite)},
                                model.trace()));
}

INSTANTIATE_TEST_SUITE_P(Values, InitHWFixes, ::testing::ValuesIn(HWFIX_CASES),
                         [](const auto &info) { return std::string(info.param.name); });

// Called again, each operation repeats the same accesses.
class ChipSettingsRepeat : public test::BusTest {};

TEST_F(ChipSettingsRepeat, SecondCallRepeatsTheAccesses) {
    fw::initSecuritySettings();
    fw::initSecuritySettings();
    fw::initSWWorkArounds(0, 0);
    fw::initSWWorkArounds(0, 0);
    // The second security read returns the 8 written by the first call, and the write is made
    // again although nothing changes. Revision 0 makes two zero writes a call, hence four for two
    // calls.
    EXPECT_TRUE(test::sameTrace(
        {
            R32(SECURITY, 0),
            W32(SECURITY, 8),
            R32(SECURITY, 8),
            W32(SECURITY, 8),
            W32(SW_WORKAROUND, 0),
            W32(SW_WORKAROUND, 0),
            W32(SW_WORKAROUND, 0),
            W32(SW_WORKAROUND, 0),
        },
        model.trace()));
}

} // namespace
