/*
 * Checks fw::strnlen against a table of texts and limits, then against arrays where only the limit
 * or an early NUL can end the count. The heap blocks have the exact size of their contents, so a
 * memory checker such as AddressSanitizer can report a read past the end.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <ostream>

#include "console.h"
#include "param_name.h"

namespace {

struct StrnlenCase {
    const char *text;
    size_t max;
    // The smaller of max and the text's length: "abc" gives 2 for max 2, but 3 for max 1024.
    size_t expected;
};

void PrintTo(const StrnlenCase &c, std::ostream *os) {
    *os << "strnlen(\"" << c.text << "\", " << c.max << ")";
}

class Strnlen : public ::testing::TestWithParam<StrnlenCase> {};

// The text sits in a heap block of exactly its size, NUL included.
TEST_P(Strnlen, CountsUpToTheNulButAtMostMax) {
    const StrnlenCase &c = GetParam();
    const size_t size = std::strlen(c.text) + 1;
    std::unique_ptr<char[]> exact(new char[size]);
    std::memcpy(exact.get(), c.text, size);
    EXPECT_EQ(fw::strnlen(exact.get(), c.max), c.expected);
}

INSTANTIATE_TEST_SUITE_P(Lengths, Strnlen,
                         ::testing::Values(StrnlenCase{"abc", 0, 0}, StrnlenCase{"abc", 1, 1},
                                           StrnlenCase{"abc", 2, 2}, StrnlenCase{"abc", 3, 3},
                                           StrnlenCase{"abc", 4, 3}, StrnlenCase{"abc", 1024, 3},
                                           StrnlenCase{"", 0, 0}, StrnlenCase{"", 5, 0},
                                           StrnlenCase{"a\xff", 8, 2}),
                         test::PrintedName());

// With no NUL within max characters, nothing at or past index max is looked at.
TEST(StrnlenUnterminated, ExaminesAtMostMaxCharacters) {
    for (size_t max = 0; max <= 3; ++max) {
        std::unique_ptr<char[]> exact(new char[3]{'a', 'b', 'c'});
        EXPECT_EQ(fw::strnlen(exact.get(), max), max);
    }
    // With max 0 no character may be read, so even a null pointer must give 0.
    EXPECT_EQ(fw::strnlen(nullptr, 0), 0u);
}

TEST(StrnlenUnterminated, StopsAtAnEarlierNul) {
    const char text[] = {'a', '\0', 'c', 'd'};
    EXPECT_EQ(fw::strnlen(text, 4), 1u);
}

} // namespace
