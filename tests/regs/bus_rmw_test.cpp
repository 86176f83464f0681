// The read-modify-writes of the register bus: one 32-bit read, then one 32-bit write of the
// changed word, also when nothing changes.
#include <ostream>

#include "model_bus.h"
#include "regs/bus.h"

using chip::R32;
using chip::W32;

namespace {

constexpr uint32_t IOP_OUT = 0x0D8000E0; // any 32-bit register of the map

enum class Op { Set, Clear, Update };

// One row of the table. clear and set default to zero, so a row names only the mask its operation
// takes, and UpdateNothing names neither.
struct RmwCase {
    const char *name;
    Op op;
    uint32_t found;
    uint32_t clear = 0; // Clear and Update
    uint32_t set = 0;   // Set and Update
    uint32_t written;
};

// The expected words follow (found & ~clear) | set. UpdateBitInBothEndsSet fixes the order: 0 &
// ~0x180 is 0, then | 0x100 gives 0x100, while setting first and clearing afterwards would leave
// 0. Designated initializers must keep the order of the struct's fields.
const RmwCase RMW_CASES[] = {
    {.name = "SetOrsTheMask",
     .op = Op::Set,
     .found = 0x12340000,
     .set = 0x00005678,
     .written = 0x12345678},
    {.name = "SetAlreadySetWritesAnyway",
     .op = Op::Set,
     .found = 0xFFFFFFFF,
     .set = 0x00000010,
     .written = 0xFFFFFFFF},
    {.name = "SetNothing", .op = Op::Set, .found = 0xA5A5A5A5, .set = 0, .written = 0xA5A5A5A5},
    {.name = "ClearAndsTheComplement",
     .op = Op::Clear,
     .found = 0xFFFFFFFF,
     .clear = 0x0F0000F0,
     .written = 0xF0FFFF0F},
    {.name = "ClearAlreadyClearWritesAnyway",
     .op = Op::Clear,
     .found = 0,
     .clear = 0x00000400,
     .written = 0},
    {.name = "ClearTheTopBit",
     .op = Op::Clear,
     .found = 0x80000001,
     .clear = 0x80000000,
     .written = 0x00000001},
    {.name = "UpdateClearsThenSets",
     .op = Op::Update,
     .found = 0xFFFF00FF,
     .clear = 0x0000FFFF,
     .set = 0x00001200,
     .written = 0xFFFF1200},
    {.name = "UpdateBitInBothEndsSet",
     .op = Op::Update,
     .found = 0,
     .clear = 0x00000180,
     .set = 0x00000100,
     .written = 0x00000100},
    {.name = "UpdateSetOutsideClear",
     .op = Op::Update,
     .found = 0x00000000,
     .clear = 0x0000000F,
     .set = 0x00000030,
     .written = 0x00000030},
    {.name = "UpdateNothing", .op = Op::Update, .found = 0xCAFEF00D, .written = 0xCAFEF00D},
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// RmwCase. Without it a failing case would be shown as raw bytes.
void PrintTo(const RmwCase &c, std::ostream *os) {
    *os << c.name;
}

class BusReadModifyWrite : public test::BusTest, public ::testing::WithParamInterface<RmwCase> {};

TEST_P(BusReadModifyWrite, OneReadThenOneWriteOfTheChangedWord) {
    const RmwCase &c = GetParam();
    // The preset leaves no entry in the trace, which is why the expected trace starts with the
    // read made by the bus function.
    model.preset(IOP_OUT, c.found);
    switch (c.op) {
    case Op::Set:
        busSetBits32(IOP_OUT, c.set);
        break;
    case Op::Clear:
        busClearBits32(IOP_OUT, c.clear);
        break;
    case Op::Update:
        busUpdate32(IOP_OUT, c.clear, c.set);
        break;
    }
    // Comparing the whole trace catches a write skipped because the word did not change, and also
    // a second read.
    EXPECT_TRUE(test::sameTrace({R32(IOP_OUT, c.found), W32(IOP_OUT, c.written)}, model.trace()));
    EXPECT_EQ(model.value(IOP_OUT), c.written);
}

INSTANTIATE_TEST_SUITE_P(Cases, BusReadModifyWrite, ::testing::ValuesIn(RMW_CASES),
                         [](const auto &info) { return std::string(info.param.name); });

class BusReadModifyWriteScripted : public test::BusTest {};

// The write is computed from the value the read returned, not from what the register holds
// otherwise.
TEST_F(BusReadModifyWriteScripted, WritesFromTheValueRead) {
    // The scripted value answers the read while the register holds all ones. From 0xF0 the update
    // gives (0xF0 & ~0x30) | 0x01 = 0xC1; from the preset it would give 0xFFFFFFCF.
    model.script(IOP_OUT, {0x000000F0});
    model.preset(IOP_OUT, 0xFFFFFFFF);
    busUpdate32(IOP_OUT, 0x00000030, 0x00000001);
    EXPECT_TRUE(
        test::sameTrace({R32(IOP_OUT, 0x000000F0), W32(IOP_OUT, 0x000000C1)}, model.trace()));
}

} // namespace
