// snprintf and vsnprintf: the text cut to the buffer's size and terminated, the full length as
// the result, and not one byte written at or past buf[size].
#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

#include "console.h"
#include "console/sink.h"
#include "param_name.h"

namespace {

constexpr char GUARD = '#';
constexpr size_t ROOM = 64;

struct CutCase {
    size_t size;
    std::string stored; // buf[0 .. size) afterwards, terminator included
};

void PrintTo(const CutCase &c, std::ostream *os) {
    *os << "size " << c.size;
}

class StringSinkCut : public ::testing::TestWithParam<CutCase> {};

// A five-character output into a buffer whose bytes from index size on are guard bytes.
TEST_P(StringSinkCut, StoresWhatFitsTerminatesAndReturnsTheFullLength) {
    const CutCase &c = GetParam();
    char buf[ROOM];
    std::memset(buf, GUARD, sizeof buf);
    EXPECT_EQ(fw::snprintf(buf, c.size, "%s%d", "abc", 42), 5);
    EXPECT_EQ(std::string(buf, c.size), c.stored);
    for (size_t i = c.size; i < ROOM; ++i)
        ASSERT_EQ(buf[i], GUARD) << "byte " << i << " written, size " << c.size;
}

INSTANTIATE_TEST_SUITE_P(
    Sizes, StringSinkCut,
    ::testing::Values(CutCase{0, ""}, CutCase{1, std::string(1, '\0')},
                      CutCase{2, std::string("a\0", 2)}, CutCase{4, std::string("abc\0", 4)},
                      CutCase{5, std::string("abc4\0", 5)}, CutCase{6, std::string("abc42\0", 6)},
                      CutCase{7, std::string("abc42\0#", 7)},
                      CutCase{16, std::string("abc42\0", 6) + std::string(10, GUARD)}),
    test::PrintedName());

// The host's size_t is 64 bits wide: a size past 32 bits is room enough, not its low 32 bits
// (2^32 would be 0 and write nothing, 2^32 + 1 only the terminator).
class StringSinkWideSize : public ::testing::TestWithParam<uint64_t> {};

TEST_P(StringSinkWideSize, IsClampedNotCut) {
    static_assert(sizeof(size_t) == sizeof(uint64_t), "the host build's size_t is 64 bits");
    char buf[ROOM];
    std::memset(buf, GUARD, sizeof buf);
    EXPECT_EQ(fw::snprintf(buf, static_cast<size_t>(GetParam()), "%s%d", "abc", 42), 5);
    EXPECT_EQ(std::string(buf, 7), std::string("abc42\0#", 7));
}

INSTANTIATE_TEST_SUITE_P(Sizes, StringSinkWideSize,
                         ::testing::Values(uint64_t{1} << 32, (uint64_t{1} << 32) + 1,
                                           (uint64_t{1} << 32) + 3, uint64_t{1} << 63,
                                           ~uint64_t{0}),
                         [](const ::testing::TestParamInfo<uint64_t> &info) {
                             return "Size" + std::to_string(info.param);
                         });

// The buffer is a heap block of exactly size bytes: a store at buf[size] is an overflow.
class StringSinkExact : public ::testing::TestWithParam<size_t> {};

TEST_P(StringSinkExact, NeverWritesPastTheBuffer) {
    const size_t size = GetParam();
    std::unique_ptr<char[]> buf(new char[size]);
    std::memset(buf.get(), GUARD, size);
    EXPECT_EQ(fw::snprintf(buf.get(), size, "%-20s|%#x", "long output", 0xABCDu), 27);
    const std::string full = "long output         |0xabcd";
    EXPECT_EQ(std::string(buf.get()), full.substr(0, size - 1));
}

INSTANTIATE_TEST_SUITE_P(Sizes, StringSinkExact,
                         ::testing::Values(size_t{1}, size_t{2}, size_t{15}, size_t{26}, size_t{27},
                                           size_t{28}, size_t{100}),
                         test::PrintedName());

TEST(StringSink, SizeZeroTouchesNothingAndAcceptsANullBuffer) {
    EXPECT_EQ(fw::snprintf(nullptr, 0, "%s=%d", "answer", 42), 9);
    EXPECT_EQ(fw::snprintf(nullptr, 0, ""), 0);
}

TEST(StringSink, EmptyOutputLeavesASingleNul) {
    for (size_t size : {size_t{1}, size_t{8}}) {
        char buf[ROOM];
        std::memset(buf, GUARD, sizeof buf);
        EXPECT_EQ(fw::snprintf(buf, size, ""), 0);
        EXPECT_EQ(buf[0], '\0');
        for (size_t i = 1; i < ROOM; ++i)
            ASSERT_EQ(buf[i], GUARD) << "byte " << i << ", size " << size;
    }
}

TEST(StringSink, NulCharacterIsStoredAndCounted) {
    char buf[ROOM];
    std::memset(buf, GUARD, sizeof buf);
    EXPECT_EQ(fw::snprintf(buf, 8, "a%cb", 0), 3);
    EXPECT_EQ(std::string(buf, 5), std::string("a\0b\0#", 5));
}

TEST(StringSink, LongOutputIsCountedInFull) {
    char buf[ROOM];
    std::memset(buf, GUARD, sizeof buf);
    EXPECT_EQ(fw::snprintf(buf, 8, "%1000d", 7), 1000);
    EXPECT_EQ(std::string(buf, 8), std::string(7, ' ') + '\0');
    EXPECT_EQ(buf[8], GUARD);
}

int callVsnprintf(char *buf, size_t size, const char *format, ...) {
    va_list args;
    va_start(args, format);
    int n = fw::vsnprintf(buf, size, format, args);
    va_end(args);
    return n;
}

TEST(StringSink, VsnprintfTakesTheArgumentList) {
    char buf[ROOM];
    std::memset(buf, GUARD, sizeof buf);
    EXPECT_EQ(callVsnprintf(buf, 10, "%s|%5d|%llx", "ab", -3, 0x100000000ULL), 18);
    EXPECT_STREQ(buf, "ab|   -3|");
    EXPECT_EQ(buf[10], GUARD);
}

// The sink's routines on a record of their own: the character's low 8 bits are stored while
// count is below size, and count goes up on every character.
TEST(StringSinkRoutines, CountEveryCharacterAndStoreOnlyBelowSize) {
    char buf[4];
    std::memset(buf, GUARD, sizeof buf);
    fw::StrSink str;
    str.sink.writec = fw::__strWritec;
    str.sink.flush = fw::__strFlush;
    str.buf = buf;
    str.count = 0;
    str.size = 3;
    fw::__strWritec(&str.sink, 0x141);
    fw::__strWritec(&str.sink, 'b');
    fw::__strWritec(&str.sink, 'c');
    fw::__strWritec(&str.sink, 'd');
    EXPECT_EQ(str.count, 4u);
    EXPECT_EQ(std::string(buf, 4), "Abc#");
    fw::__strFlush(&str.sink);
    EXPECT_EQ(std::string(buf, 4), std::string("Ab\0#", 4));
    EXPECT_EQ(str.count, 4u);
    EXPECT_EQ(str.buf, buf);
    EXPECT_EQ(str.size, 3u);
}

} // namespace
