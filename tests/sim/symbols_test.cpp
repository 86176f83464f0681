/*
 * Checks the look-ups of sim::SymbolTable: from an address to a name, from a name to an entry
 * address and instruction set, and from a name to a plain value. Most cases use the one hand-made
 * list SYMBOLS, whose addresses include gaps, a shared address and Thumb bits. Each test builds
 * its own table, so a cached range cannot carry over from one test to the next.
 */
#include <gtest/gtest.h>

#include <ostream>

#include "symbols.h"

namespace {

using Kind = sim::Symbol::Kind;

sim::Symbol fn(const char *name, uint32_t value, uint32_t size, bool global = true) {
    return sim::Symbol{name, value, size, Kind::Function, global};
}
sim::Symbol label(const char *name, uint32_t value) {
    return sim::Symbol{name, value, 0, Kind::Label, false};
}

// The order is not by address: udelay_alias follows udelay, whose value 0xFFF00141 is the same
// address once bit 0 is dropped, and _stack is lowest but comes last.
const std::vector<sim::Symbol> SYMBOLS = {
    label("skResetHandler", 0xFFF00040), // assembly labels: no size
    label("pre_user_code", 0xFFF00048),
    fn("_user_start", 0xFFF00050, 0x20),
    fn("initChip", 0xFFF00101, 0x40), // Thumb: bit 0 set
    fn("udelay", 0xFFF00141, 0x30),
    label("udelay_alias", 0xFFF00140), // a function wins at the same address
    fn("localFn", 0xFFF00181, 0x10, false),
    sim::Symbol{"table", 0xFFF00200, 0x40, Kind::Object, true},
    sim::Symbol{"_stack", 0x00080000, 0, Kind::Other, true},
};

struct At {
    uint32_t addr;
    const char *function;
};

void PrintTo(const At &b, std::ostream *os) {
    *os << std::hex << b.addr;
}

class FunctionAt : public ::testing::TestWithParam<At> {};

TEST_P(FunctionAt, NamesTheFunctionOrLabelAnAddressLiesIn) {
    sim::SymbolTable table(SYMBOLS);
    EXPECT_EQ(table.functionAt(GetParam().addr), GetParam().function);
    // A second look-up (from the cache of the last range) agrees.
    EXPECT_EQ(table.functionAt(GetParam().addr), GetParam().function);
}

// A label without a size reaches to the next symbol, so 0xFFF00044 is still skResetHandler and
// 0xFFF00048 is not. A sized function ends exactly: initChip has 0x40 bytes from 0xFFF00100, so
// 0xFFF0013E is its last halfword and 0xFFF00140 belongs to udelay.
INSTANTIATE_TEST_SUITE_P(
    Addresses, FunctionAt,
    ::testing::Values(At{0xFFF00000, ""}, At{0xFFF0003C, ""}, At{0xFFF00040, "skResetHandler"},
                      At{0xFFF00044, "skResetHandler"}, At{0xFFF00048, "pre_user_code"},
                      At{0xFFF0004C, "pre_user_code"}, At{0xFFF00050, "_user_start"},
                      At{0xFFF0006C, "_user_start"},
                      At{0xFFF00070, ""}, // past the end of _user_start's size
                      At{0xFFF00100, "initChip"}, At{0xFFF0013E, "initChip"},
                      At{0xFFF00140, "udelay"}, At{0xFFF0016E, "udelay"}, At{0xFFF00180, "localFn"},
                      At{0xFFF00200, ""}, // data is not code
                      At{0x00100000, ""}));

TEST(SymbolTable, LookUpsInAnyOrderAgreeWithTheCache) {
    sim::SymbolTable table(SYMBOLS);
    // The addresses leave udelay, come back to it, fall into a gap and enter another function, so
    // a stale cached range would give a wrong name.
    EXPECT_EQ(table.functionAt(0xFFF00150), "udelay");
    EXPECT_EQ(table.functionAt(0xFFF00044), "skResetHandler");
    EXPECT_EQ(table.functionAt(0xFFF00150), "udelay");
    EXPECT_EQ(table.functionAt(0xFFF00070), "");
    EXPECT_EQ(table.functionAt(0xFFF00104), "initChip");
}

TEST(SymbolTable, DescribeFallsBackToTheAddress) {
    sim::SymbolTable table(SYMBOLS);
    EXPECT_EQ(table.describe(0xFFF00104), "initChip");
    EXPECT_EQ(table.describe(0x00012344), "0x00012344");
}

TEST(SymbolTable, FunctionsGiveTheirEntryAndInstructionSet) {
    sim::SymbolTable table(SYMBOLS);
    auto init = table.function("initChip");
    ASSERT_TRUE(init);
    // The symbol value 0xFFF00101 is split into the even entry address 0xFFF00100 and the Thumb
    // flag.
    EXPECT_EQ(init->addr, 0xFFF00100u);
    EXPECT_TRUE(init->thumb);
    auto user = table.function("_user_start");
    ASSERT_TRUE(user);
    EXPECT_EQ(user->addr, 0xFFF00050u);
    EXPECT_FALSE(user->thumb);
    // Labels and data are not functions that can be called.
    EXPECT_FALSE(table.function("skResetHandler"));
    EXPECT_FALSE(table.function("table"));
    EXPECT_FALSE(table.function("nothing"));
    EXPECT_EQ(table.value("_stack"), 0x00080000u);
    EXPECT_FALSE(table.value("nothing"));
}

TEST(SymbolTable, PrefersAGlobalFunctionOverALocalOfTheSameName) {
    // The local function comes first both in the list and by address, so simply taking the first
    // match would give 0xFFF00010 and fail.
    sim::SymbolTable table({fn("helper", 0xFFF00011, 4, false), fn("helper", 0xFFF00020, 4)});
    auto f = table.function("helper");
    ASSERT_TRUE(f);
    EXPECT_EQ(f->addr, 0xFFF00020u);
    EXPECT_TRUE(f->global);
}

TEST(SymbolTable, EmptyTableNamesNothing) {
    sim::SymbolTable table({});
    EXPECT_EQ(table.functionAt(0xFFF00000), "");
    EXPECT_EQ(table.describe(0xFFF00000), "0xFFF00000");
}

} // namespace
