// The host's stand-in for the semihosting stubs: each passes its operation number and its
// parameter to the installed handler and returns the handler's result unchanged.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "semihost_console.h"
#include "vio.h"

namespace {

// A stub and the operation number it must hand on. name becomes the suffix of the test's name, so
// it has to be unique and made of letters, digits and underscores.
struct StubCase {
    const char *name;
    uint32_t (*stub)(uintptr_t);
    uint32_t op;
};

void PrintTo(const StubCase &c, std::ostream *os) {
    *os << c.name;
}

// The numbers have gaps (0x0B, 0x14 and 0x17 to 0x2F are not in the table), so an operation cannot
// be worked out from its position.
const StubCase STUBS[] = {
    {"open", fw::__sys_open, 0x01},
    {"close", fw::__sys_close, 0x02},
    {"writec", fw::__sys_writec, 0x03},
    {"write0", fw::__sys_write0, 0x04},
    {"write", fw::__sys_write, 0x05},
    {"read", fw::__sys_read, 0x06},
    {"readc", fw::__sys_readc, 0x07},
    {"iserror", fw::__sys_iserror, 0x08},
    {"istty", fw::__sys_istty, 0x09},
    {"seek", fw::__sys_seek, 0x0A},
    {"flen", fw::__sys_flen, 0x0C},
    {"tmpnam", fw::__sys_tmpnam, 0x0D},
    {"remove", fw::__sys_remove, 0x0E},
    {"rename", fw::__sys_rename, 0x0F},
    {"clocK", fw::__sys_clocK, 0x10},
    {"time", fw::__sys_time, 0x11},
    {"system", fw::__sys_system, 0x12},
    {"errno", fw::__sys_errno, 0x13},
    {"get_cmdline", fw::__sys_get_cmdline, 0x15},
    {"heapinfo", fw::__sys_heapinfo, 0x16},
    {"elapsed", fw::__sys_elapsed, 0x30},
    {"tickfreq", fw::__sys_tickfreq, 0x31},
};

struct Call {
    uint32_t op;
    uintptr_t param;
    // Lets one EXPECT_EQ compare whole vectors of calls, which checks their number, order and
    // contents together.
    bool operator==(const Call &o) const { return op == o.op && param == o.param; }
};

void PrintTo(const Call &c, std::ostream *os) {
    *os << "op 0x" << std::hex << c.op << " param 0x" << c.param;
}

class Stub : public ::testing::TestWithParam<StubCase> {
  protected:
    // gtest builds a new fixture for each test, so each case gets its own console.
    test::SemihostConsole console;
};

TEST_P(Stub, PassesItsOperationAndParameterAndReturnsTheResult) {
    const StubCase &c = GetParam();
    // The wide values expose a parameter that is narrowed on the way: on a 64-bit host,
    // 0xFEEDFACE12345678 cut to 32 bits would arrive as 0x12345678.
    const uintptr_t params[] = {0, 1, 0x0D800194, UINTPTR_MAX,
                                static_cast<uintptr_t>(0xFEEDFACE12345678ULL)};
    const uint32_t results[] = {0, 1, 0xFFFFFFFF, 0x80000000, 0x12345678};
    for (uintptr_t param : params) {
        for (uint32_t result : results) {
            std::vector<Call> calls;
            // result is copied but calls is held by reference and is new in each round, so a
            // handler serves one round only and is replaced before the next stub call.
            fw::setSemihostHandler([&calls, result](uint32_t op, uintptr_t p) {
                calls.push_back({op, p});
                return result;
            });
            EXPECT_EQ(c.stub(param), result);
            EXPECT_EQ(calls, (std::vector<Call>{{c.op, param}}));
        }
    }
}

INSTANTIATE_TEST_SUITE_P(All, Stub, ::testing::ValuesIn(STUBS),
                         [](const auto &info) { return std::string(info.param.name); });

// Without a handler of a test's own, only SYS_WRITE0 is served: its text becomes one piece.
TEST_P(Stub, DefaultHandlerServesOnlyWrite0) {
    const StubCase &c = GetParam();
    // This has to be real text, because the default handler reads through the parameter for
    // write0.
    const char text[] = "piece";
    uint32_t result = c.stub(reinterpret_cast<uintptr_t>(text));
    if (c.op == 0x04) {
        EXPECT_EQ(result, 0u);
        EXPECT_EQ(console.pieces(), std::vector<std::string>{"piece"});
    } else {
        // The other operations are answered with all bits set and leave no text behind.
        EXPECT_EQ(result, 0xFFFFFFFFu);
        EXPECT_TRUE(console.pieces().empty());
    }
}

TEST(SemihostHandler, EmptyHandlerPutsTheDefaultBack) {
    test::SemihostConsole console;
    int calls = 0;
    fw::setSemihostHandler([&calls](uint32_t, uintptr_t) {
        ++calls;
        return 7u;
    });
    EXPECT_EQ(fw::__sys_write0(reinterpret_cast<uintptr_t>("a")), 7u);
    fw::setSemihostHandler({});
    EXPECT_EQ(fw::__sys_write0(reinterpret_cast<uintptr_t>("b")), 0u);
    // The test's own handler took "a" without passing it on, and "b" went to the default one, so
    // the count stays at 1 and the console holds only "b".
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(console.pieces(), std::vector<std::string>{"b"});
}

TEST(SemihostHandler, DefaultConsoleKeepsPiecesInOrder) {
    test::SemihostConsole console;
    fw::__sys_write0(reinterpret_cast<uintptr_t>("first "));
    fw::__sys_write0(reinterpret_cast<uintptr_t>("second\n"));
    // The text ends at its first zero byte, so only "x" is kept.
    fw::__sys_write0(reinterpret_cast<uintptr_t>("x\0hidden"));
    EXPECT_EQ(console.pieces(), (std::vector<std::string>{"first ", "second\n", "x"}));
    // The console object made above sees the clearing, so pieces() reflects state shared with fw
    // rather than a private copy.
    fw::clearSemihostConsole();
    EXPECT_TRUE(console.pieces().empty());
}

} // namespace
