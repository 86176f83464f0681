#include "di_reset.h"
#include "model_bus.h"
#include "param_name.h"
#include "semihost_console.h"

#include <ostream>
#include <string>
#include <vector>

using chip::R32;
using chip::W32;

namespace {

constexpr uint32_t RESETS = 0x0D800194;

struct StateCase {
    uint32_t resets;
    int inReset;
};

void PrintTo(const StateCase &c, std::ostream *os) {
    *os << "block reset 0x" << std::hex << c.resets;
}

class IsDIReset : public test::BusTest, public ::testing::WithParamInterface<StateCase> {
  protected:
    test::SemihostConsole console;
};

TEST_P(IsDIReset, OneReadOfBit10AndNoWrite) {
    model.preset(RESETS, GetParam().resets);
    EXPECT_EQ(fw::isDIReset(), GetParam().inReset);
    EXPECT_TRUE(test::sameTrace({R32(RESETS, GetParam().resets)}, model.trace()));
    EXPECT_TRUE(console.pieces().empty());
}

INSTANTIATE_TEST_SUITE_P(Values, IsDIReset,
                         ::testing::Values(StateCase{0x00000400, 0}, StateCase{0x00000000, 1},
                                           StateCase{0xFFFFFBFF, 1}, StateCase{0xFFFFFFFF, 0},
                                           StateCase{0x07FFFFCF, 0}, StateCase{0x07FFFBCF, 1}),
                         test::PrintedName());

struct ChangeCase {
    const char *name;
    void (*operation)();
    uint32_t resets;  // as read
    uint32_t written; // what goes back
    std::vector<std::string> pieces;
};

void PrintTo(const ChangeCase &c, std::ostream *os) {
    *os << c.name;
}

// The message arrives in pieces of at most 15 characters, so the split falls inside a word.
// Changing the text moves the split.
const std::vector<std::string> ASSERTED = {"asserted DI res", "et\n"};
const std::vector<std::string> DEASSERTED = {"deasserted DI r", "eset\n"};

// 0xA5A5A5A5 has bit 10 set, so asserting turns the A5 in bits 8 to 15 into A1; 0x5A5A5A5A has it
// clear, so releasing turns 5A into 5E. Rows already in the wanted state still expect the write
// and the message.
const ChangeCase CHANGE_CASES[] = {
    {"ResetFromAllOnes", fw::resetDI, 0xFFFFFFFF, 0xFFFFFBFF, ASSERTED},
    {"ResetFromReleased", fw::resetDI, 0x00000400, 0x00000000, ASSERTED},
    {"ResetAlreadyInReset", fw::resetDI, 0xFFFFFBFF, 0xFFFFFBFF, ASSERTED},
    {"ResetAllZero", fw::resetDI, 0x00000000, 0x00000000, ASSERTED},
    {"ResetKeepsOtherBits", fw::resetDI, 0xA5A5A5A5, 0xA5A5A1A5, ASSERTED},
    {"ReleaseFromAllZero", fw::releaseDIReset, 0x00000000, 0x00000400, DEASSERTED},
    {"ReleaseFromInReset", fw::releaseDIReset, 0xFFFFFBFF, 0xFFFFFFFF, DEASSERTED},
    {"ReleaseAlreadyReleased", fw::releaseDIReset, 0x00000400, 0x00000400, DEASSERTED},
    {"ReleaseKeepsOtherBits", fw::releaseDIReset, 0x5A5A5A5A, 0x5A5A5E5A, DEASSERTED},
};

class DIResetChange : public test::BusTest, public ::testing::WithParamInterface<ChangeCase> {
  protected:
    test::SemihostConsole console;
};

TEST_P(DIResetChange, ReadModifyWriteThenMessage) {
    const ChangeCase &c = GetParam();
    model.preset(RESETS, c.resets);
    c.operation();
    EXPECT_TRUE(test::sameTrace({R32(RESETS, c.resets), W32(RESETS, c.written)}, model.trace()));
    EXPECT_EQ(model.value(RESETS), c.written);
    EXPECT_EQ(console.pieces(), c.pieces);
}

// The register has changed before the console is reached.
TEST_P(DIResetChange, WriteComesBeforeTheFirstTrap) {
    const ChangeCase &c = GetParam();
    model.preset(RESETS, c.resets);
    std::vector<size_t> accessesAtTrap;
    // Takes the traps in place of the fixture's console and notes how many accesses the trace
    // holds at each one.
    fw::setSemihostHandler([this, &accessesAtTrap](uint32_t op, uintptr_t) {
        EXPECT_EQ(op, 0x04u);
        accessesAtTrap.push_back(model.trace().size());
        return 0u;
    });
    c.operation();
    // Two pieces make two traps, and both find the read and the write recorded. A 0 or 1 here
    // would mean the message came before the write.
    EXPECT_EQ(accessesAtTrap, (std::vector<size_t>{2, 2}));
}

INSTANTIATE_TEST_SUITE_P(Values, DIResetChange, ::testing::ValuesIn(CHANGE_CASES),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(DIResetSequence, ResetReadBackRelease) {
    chip::ChipModel model;
    test::ModelBus bus(model);
    fw::installRegisterBus(&bus);
    test::SemihostConsole console;
    model.preset(RESETS, 0x07FFFFCF);

    EXPECT_EQ(fw::isDIReset(), 0);
    fw::resetDI();
    EXPECT_EQ(fw::isDIReset(), 1);
    fw::releaseDIReset();
    EXPECT_EQ(fw::isDIReset(), 0);
    // The installed bus is a local object, so the pointer is cleared before it goes out of scope.
    fw::installRegisterBus(nullptr);

    EXPECT_TRUE(test::sameTrace(
        {
            R32(RESETS, 0x07FFFFCF),
            R32(RESETS, 0x07FFFFCF),
            W32(RESETS, 0x07FFFBCF),
            R32(RESETS, 0x07FFFBCF),
            R32(RESETS, 0x07FFFBCF),
            W32(RESETS, 0x07FFFFCF),
            R32(RESETS, 0x07FFFFCF),
        },
        model.trace()));
    EXPECT_EQ(console.pieces(),
              (std::vector<std::string>{"asserted DI res", "et\n", "deasserted DI r", "eset\n"}));
    EXPECT_TRUE(model.errors().empty());
}

} // namespace
