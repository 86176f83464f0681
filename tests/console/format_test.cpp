// The formatting engine against a recording sink: every format is copied into a heap block of
// exactly its own size, so that a read past its NUL is caught by the address sanitizer.
#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <ostream>
#include <random>
#include <string>

#include "console/sink.h"
#include "param_name.h"

namespace {

// Runs the printf engine, and its string and pad routines, against a sink that records every
// character and flush, and compares the recording with expected text. A table row holds a format
// and a closure over its arguments; the closure calls render, which passes a va_list to renderv,
// where the sink is built and the engine runs. The sink's routines find their log through the
// global current, which must be set before the engine is called and allows one recording at a
// time. Later tests compare decimal and hex output with the host's formatting, and call the lower
// routines directly.
struct Log {
    const fw::PrintSink *record = nullptr; // the address the engine was given
    std::string text;
    int flushes = 0;
    bool writeAfterFlush = false;
    bool foreignAddress = false; // a routine got an address other than the record's
    bool outOfRange = false;     // a character outside 0..255
};

// The sink's routines receive only the record and a character, so the log has to reach them
// through this global. It is null between recordings, and both routines dereference it without a
// check.
Log *current = nullptr;

void recordWritec(fw::PrintSink *sink, int ch) {
    if (sink != current->record)
        current->foreignAddress = true;
    // Any earlier flush counts here, so a flush in the middle of the output is caught as well as
    // one that comes before the last character.
    if (current->flushes != 0)
        current->writeAfterFlush = true;
    // Checked before the cast below, which would hide the difference: a sign-extended 0xFF arrives
    // as -1 and would be stored as the same byte as 255.
    if (ch < 0 || ch > 255)
        current->outOfRange = true;
    current->text.push_back(static_cast<char>(ch));
}

void recordFlush(fw::PrintSink *sink) {
    if (sink != current->record)
        current->foreignAddress = true;
    ++current->flushes;
}

// Takes over args for one engine run; the caller keeps the va_start and va_end pair. The returned
// log still holds the address of the local sink in record, which is good for comparing during the
// run only and must not be followed afterwards.
Log renderv(const char *format, va_list args) {
    // The NUL is counted, so the block's last byte is the terminator and the next byte read is
    // already outside the block.
    const size_t size = std::strlen(format) + 1;
    std::unique_ptr<char[]> exact(new char[size]);
    std::memcpy(exact.get(), format, size);

    fw::PrintSink sink;
    sink.writec = recordWritec;
    sink.flush = recordFlush;
    Log log;
    log.record = &sink;
    current = &log;
    fw::__printf(&sink, exact.get(), args);
    current = nullptr;

    // The engine should only read the record. Comparing both pointers after the run shows a write
    // to either of them.
    EXPECT_EQ(sink.writec, &recordWritec) << "the engine wrote the record";
    EXPECT_EQ(sink.flush, &recordFlush) << "the engine wrote the record";
    return log;
}

Log render(const char *format, ...) {
    va_list args;
    va_start(args, format);
    Log log = renderv(format, args);
    va_end(args);
    return log;
}

// One flush, after the last character, and every call with the record's own address.
::testing::AssertionResult wellFormed(const Log &log) {
    // Zero flushes fail here as well as two or more. The checks go in order and only the first
    // broken rule is reported.
    if (log.flushes != 1)
        return ::testing::AssertionFailure() << "flush called " << log.flushes << " times";
    if (log.writeAfterFlush)
        return ::testing::AssertionFailure() << "writec called after flush";
    if (log.foreignAddress)
        return ::testing::AssertionFailure() << "a routine got another address than the record";
    if (log.outOfRange)
        return ::testing::AssertionFailure() << "a character outside 0..255";
    return ::testing::AssertionSuccess();
}

// Makes a pointer from a plain number for the "p" rows. It is printed and never dereferenced.
void *ptr(uintptr_t value) {
    return reinterpret_cast<void *>(value);
}

constexpr int INT_MIN_VALUE = std::numeric_limits<int>::min();
constexpr int INT_MAX_VALUE = std::numeric_limits<int>::max();

// Renders a format with the arguments of one row.
using Render = std::function<Log(const char *format)>;

// Captures the arguments by value so that a table row can be run later. A string argument is
// captured as its pointer, so it must outlive the table, as literals do. The types reach render
// unchanged and then get the usual variadic promotions, so a row must pass the width its
// conversion reads, such as a ULL constant for "%llx".
template <typename... Args> Render args(Args... values) {
    return [=](const char *format) { return render(format, values...); };
}

// The expected text is a std::string and not a C string, because some outputs contain a NUL.
struct FormatCase {
    const char *format;
    Render run;
    std::string expected;
};

void PrintTo(const FormatCase &c, std::ostream *os) {
    *os << "format \"" << c.format << "\"";
}

class Format : public ::testing::TestWithParam<FormatCase> {};

TEST_P(Format, WritesExpectedTextAndFlushesOnce) {
    const FormatCase &c = GetParam();
    Log log = c.run(c.format);
    EXPECT_EQ(log.text, c.expected);
    EXPECT_TRUE(wellFormed(log));
}

// The bytes 0x80 and 0xFF in a format also check sign extension: the text alone would match, but
// wellFormed rejects a negative character.
const FormatCase PLAIN_CASES[] = {
    {"", args(), ""},
    {"x", args(), "x"},
    {"plain text", args(), "plain text"},
    {"a\nb\tc", args(), "a\nb\tc"},
    {"\x7f\x80\xff", args(), "\x7f\x80\xff"},
    {"[%s|%d|%x|%c]", args("ab", -7, 0xBEEFu, 'z'), "[ab|-7|beef|z]"},
};
// The tables below all feed the one Format suite, so each instantiation needs a prefix of its own.
INSTANTIATE_TEST_SUITE_P(Plain, Format, ::testing::ValuesIn(PLAIN_CASES), test::PrintedName());

// Zero padding goes between sign and digits and counts the sign in the width: "%05d" of -42 gives
// "-0042". A "-" flag cancels "0" in either order. "u" prints as signed, so 0xFFFFFFFF comes out
// as "-1". The "l" and "ll" rows pass plain ints, and the "%d" after them shows that the argument
// list stays in step.
const FormatCase DECIMAL_CASES[] = {
    {"%d", args(42), "42"},
    {"%d", args(0), "0"},
    {"%d", args(-1), "-1"},
    {"%5d", args(42), "   42"},
    {"%-5d|", args(42), "42   |"},
    {"%05d", args(42), "00042"},
    {"%05d", args(-42), "-0042"},
    {"%5d", args(-42), "  -42"},
    {"%-5d|", args(-42), "-42  |"},
    {"%-05d|", args(42), "42   |"},
    {"%0-5d|", args(42), "42   |"},
    {"%+d", args(42), "+42"},
    {"%+05d", args(42), "+0042"},
    {"%+5d", args(42), "  +42"},
    {"%+-5d|", args(42), "+42  |"},
    {"%+d", args(0), "+0"},
    {"%+d", args(-42), "-42"},
    {"%++--00d", args(42), "+42"},
    {"%#d", args(42), "42"},
    {"%#5d", args(42), "   42"},
    {"%2d", args(12345), "12345"},
    {"%5d", args(12345), "12345"},
    {"%6d", args(12345), " 12345"},
    {"%0d", args(42), "42"},
    {"%00003d", args(7), "007"},
    {"%d", args(INT_MAX_VALUE), "2147483647"},
    {"%+d", args(INT_MAX_VALUE), "+2147483647"},
    {"%d", args(INT_MIN_VALUE), "-2147483648"},
    {"%+d", args(INT_MIN_VALUE), "-2147483648"},
    {"%012d", args(INT_MIN_VALUE), "-02147483648"},
    {"%13d", args(INT_MIN_VALUE), "  -2147483648"},
    {"%u", args(42), "42"},
    {"%u", args(0xFFFFFFFFu), "-1"},
    {"%u", args(0x80000000u), "-2147483648"},
    {"%+05u", args(42), "+0042"},
    {"%ld", args(42), "42"},
    {"%lld %d", args(42, 7), "42 7"},
    {"%lllu %d", args(-3, 7), "-3 7"},
};
INSTANTIATE_TEST_SUITE_P(Decimal, Format, ::testing::ValuesIn(DECIMAL_CASES), test::PrintedName());

// "#" adds its prefix inside the width, and not for zero. With "ll" the low 32 bits alone decide
// about the prefix: 0x100000000 prints as "100000000", while 0xABCD00000001 gets its "0x". A "+"
// has no effect.
const FormatCase HEX_CASES[] = {
    {"%x", args(42u), "2a"},
    {"%X", args(42u), "2A"},
    {"%#x", args(42u), "0x2a"},
    {"%#X", args(42u), "0X2A"},
    {"%#08x", args(42u), "0x00002a"},
    {"%#-8x|", args(42u), "0x2a    |"},
    {"%#8x", args(42u), "    0x2a"},
    {"%#4x", args(42u), "0x2a"},
    {"%#3x", args(42u), "0x2a"},
    {"%08x", args(0x1234u), "00001234"},
    {"%+x", args(42u), "2a"},
    {"%+5x", args(42u), "   2a"},
    {"%x", args(0u), "0"},
    {"%#x", args(0u), "0"},
    {"%#5x", args(0u), "    0"},
    {"%#05X", args(0u), "00000"},
    {"%x", args(0xDEADBEEFu), "deadbeef"},
    {"%X", args(0xDEADBEEFu), "DEADBEEF"},
    {"%#X", args(0xFFFFFFFFu), "0XFFFFFFFF"},
    {"%x", args(0x80000000u), "80000000"},
    {"%x", args(0x01000001u), "1000001"},
    {"%x", args(0x00F0000Fu), "f0000f"},
    {"%x", args(0xAu), "a"},
    {"%X", args(0x9ABCDEFu), "9ABCDEF"},
    {"%lx %d", args(0x2Au, 7), "2a 7"},
    {"%lllx %d", args(0x2Au, 7), "2a 7"},
    {"%llx", args(0x2AULL), "2a"},
    {"%llx", args(0ULL), "0"},
    {"%#llx", args(0ULL), "0"},
    {"%llx", args(0x100000005ULL), "100000005"},
    {"%llx", args(0x123456789ABCDEF0ULL), "123456789abcdef0"},
    {"%llX", args(0xFFFFFFFFFFFFFFFFULL), "FFFFFFFFFFFFFFFF"},
    {"%#llX", args(0xFFFFFFFFFFFFFFFFULL), "0XFFFFFFFFFFFFFFFF"},
    {"%#llx", args(0xABCD00000001ULL), "0xabcd00000001"},
    {"%#llx", args(0x100000000ULL), "100000000"},
    {"%#12llx", args(0x100000000ULL), "   100000000"},
    {"%#020llx", args(0xDEADBEEF00000001ULL), "0x00deadbeef00000001"},
    {"%-20llx|", args(0x8000000000000000ULL), "8000000000000000    |"},
    {"%llx %d", args(0x100000002ULL, 7), "100000002 7"},
    {"%d %llx %d", args(1, 0xA00000000ULL, 2), "1 a00000000 2"},
};
INSTANTIATE_TEST_SUITE_P(Hex, Format, ::testing::ValuesIn(HEX_CASES), test::PrintedName());

// The prefix comes without "#", and "(nil)" is padded with spaces even under the "0" flag. With
// "ll" all 64 bits are printed, but the low 32 bits decide on "(nil)": 0x100000000 gives "(nil)"
// and 0x100001234 gives "0x100001234".
const FormatCase POINTER_CASES[] = {
    {"%p", args(ptr(0x1234)), "0x1234"},
    {"%012p", args(ptr(0x1234)), "0x0000001234"},
    {"%-10p|", args(ptr(0x1234)), "0x1234    |"},
    {"%10p", args(ptr(0x1234)), "    0x1234"},
    {"%#p", args(ptr(0x1234)), "0x1234"},
    {"%p", args(ptr(0xABCDEF)), "0xabcdef"},
    {"%p", args(ptr(0xFFFFFFFF)), "0xffffffff"},
    {"%p", args(nullptr), "(nil)"},
    {"%8p", args(nullptr), "   (nil)"},
    {"%-8p|", args(nullptr), "(nil)   |"},
    {"%08p", args(nullptr), "   (nil)"},
    {"%+#3p", args(nullptr), "(nil)"},
    // A host pointer is shown by its low 32 bits.
    {"%p", args(ptr(uintptr_t{0x12345678} << 4)), "0x23456780"},
    {"%p", args(ptr(uintptr_t{1} << 31 << 1)), "(nil)"},
    {"%llp", args(0x100000000ULL), "(nil)"},
    {"%llp", args(0x100001234ULL), "0x100001234"},
    {"%014llp", args(0x100001234ULL), "0x000100001234"},
    {"%llp %d", args(0x700000000ULL, 5), "(nil) 5"},
};
INSTANTIATE_TEST_SUITE_P(Pointer, Format, ::testing::ValuesIn(POINTER_CASES), test::PrintedName());

// "c" writes the low 8 bits, so 0x141 comes out as "A". The "0" flag pads text with spaces. A null
// string prints as "(null)" and is padded by its six characters. The NUL row gives its length
// explicitly, since a plain literal would end at the NUL.
const FormatCase TEXT_CASES[] = {
    {"%c", args('A'), "A"},
    {"%3c", args('A'), "  A"},
    {"%03c", args('A'), "  A"},
    {"%-3c|", args('A'), "A  |"},
    {"%+#c", args('A'), "A"},
    {"%c", args(0x141), "A"},
    {"%c", args(0xFF), "\xff"},
    {"%c", args(-1), "\xff"},
    {"<%c>", args(0), std::string("<\0>", 3)},
    {"%lc%llc", args('a', 'b'), "ab"},
    {"%s", args("hello"), "hello"},
    {"%8s", args("hello"), "   hello"},
    {"%-8s|", args("hello"), "hello   |"},
    {"%08s", args("hello"), "   hello"},
    {"%+#s", args("hello"), "hello"},
    {"%2s", args("hello"), "hello"},
    {"%s", args(""), ""},
    {"%3s", args(""), "   "},
    {"%s", args(static_cast<const char *>(nullptr)), "(null)"},
    {"%8s", args(static_cast<const char *>(nullptr)), "  (null)"},
    {"%-8s|", args(static_cast<const char *>(nullptr)), "(null)  |"},
    {"%lls %d", args("ab", 3), "ab 3"},
    {"%s%s", args("ab", "cd"), "abcd"},
    {"%s", args("100%d"), "100%d"},
};
INSTANTIATE_TEST_SUITE_P(Text, Format, ::testing::ValuesIn(TEXT_CASES), test::PrintedName());

// A negative "*" width means no padding, not left alignment. Digits after "*" continue from the
// value it took: "%*2d" with 3 makes 3 * 10 + 2 = 32, hence 31 spaces before the 7. A second "*"
// replaces the first, and flags are still accepted after a width.
const FormatCase WIDTH_CASES[] = {
    {"%*d", args(6, 42), "    42"},
    {"%*d|", args(-6, 42), "42|"},
    {"%*-d|", args(6, 42), "42    |"},
    {"%-*d|", args(6, 42), "42    |"},
    {"%*0d", args(5, 42), "00042"},
    {"%0*d", args(5, -42), "-0042"},
    {"%*2d", args(3, 7), std::string(31, ' ') + "7"},
    {"%**d", args(3, 8, 42), "      42"},
    {"%*s|", args(-8, "ab"), "ab|"},
    {"%*s|", args(4, "ab"), "  ab|"},
    {"%*c|", args(-3, 'x'), "x|"},
    {"%#*x", args(6, 42u), "  0x2a"},
    {"%*d", args(INT_MIN_VALUE, 42), "42"},
    {"%*d", args(INT_MIN_VALUE + 1, 42), "42"},
    // Width digits accumulate modulo 2^32 and are then taken as signed.
    {"%4294967298d", args(7), " 7"},
    {"%4294967295d", args(7), "7"},
    {"%2147483648d", args(7), "7"},
    {"%-4294967299s|", args("a"), "a  |"},
    // 34294967296 mod 2^32 is 4230196224, a negative width.
    {"%*4294967296d", args(3, 7), "7"},
    // 429496729 * 10 + 9 is 2^32 + 3.
    {"%*9d", args(429496729, 7), "  7"},
};
INSTANTIATE_TEST_SUITE_P(Width, Format, ::testing::ValuesIn(WIDTH_CASES), test::PrintedName());

// An unknown conversion character is written as itself, without padding, and takes no argument, so
// in "%i %d" the 42 goes to "%d". Precision is not supported: "." ends the conversion as an
// unknown character and the "3d" after it is ordinary text.
const FormatCase UNKNOWN_CASES[] = {
    {"%%", args(), "%"},
    {"100%%", args(), "100%"},
    {"%5%", args(), "%"},
    {"%-05%|", args(), "%|"},
    {"%%d", args(), "%d"},
    {"%.3d %d", args(42), ".3d 42"},
    {"%5.2s|%s", args("x"), ".2s|x"},
    {"%i %d", args(42), "i 42"},
    {"% d %d", args(42), " d 42"},
    {"%o%h%e%f%n%z", args(), "ohefnz"},
    {"%5i|", args(), "i|"},
    {"%lh", args(), "h"},
    {"%llq", args(), "q"},
    {"%L", args(), "L"},
    // An argument that "*" took stays taken.
    {"%*%%d", args(5, 9), "%9"},
    {"%*i%d", args(9, 7), "i7"},
    {"%\n", args(), "\n"},
    {"%\xff", args(), "\xff"},
};
INSTANTIATE_TEST_SUITE_P(Unknown, Format, ::testing::ValuesIn(UNKNOWN_CASES), test::PrintedName());

// A format that ends inside a conversion stops at its NUL; the unfinished conversion writes
// nothing, and what came before it stands.
const FormatCase UNFINISHED_CASES[] = {
    {"%", args(), ""},     {"abc%", args(), "abc"}, {"%d%", args(1), "1"},  {"%-", args(), ""},
    {"%#+-0", args(), ""}, {"%5", args(), ""},      {"x%-12", args(), "x"}, {"%l", args(), ""},
    {"%ll", args(), ""},   {"%lll", args(), ""},    {"%05ll", args(), ""},  {"x%*", args(5), "x"},
    {"%*5l", args(5), ""}, {"%%%", args(), "%"},
};
INSTANTIATE_TEST_SUITE_P(Unfinished, Format, ::testing::ValuesIn(UNFINISHED_CASES),
                         test::PrintedName());

// Decimal digits come from a division by 10 built of shifts and adds; these check it across the
// whole range against the host's own formatting.
TEST(FormatDecimal, MatchesHostFormattingAcrossTheRange) {
    // The extremes are listed by hand; negating INT_MIN does not fit in an int, which makes it the
    // value most worth checking.
    std::vector<int32_t> values = {INT_MIN_VALUE, INT_MIN_VALUE + 1, INT_MAX_VALUE,
                                   INT_MAX_VALUE - 1};
    for (int32_t v = -100000; v <= 100000; ++v)
        values.push_back(v);
    // The loop variable is 64 bits wide so that the step from 10^9 to 10^10 ends the loop instead
    // of overflowing. Values within 11 of each power of ten cover the places where the digit count
    // changes.
    for (int64_t p = 10; p <= INT_MAX_VALUE; p *= 10)
        for (int64_t d = -11; d <= 11; ++d)
            for (int sign : {1, -1})
                if (p + d <= INT_MAX_VALUE)
                    values.push_back(static_cast<int32_t>(sign * (p + d)));
    // The fixed seed gives the same values on every run, so a failure can be repeated.
    std::mt19937 rng(20240611);
    for (int i = 0; i < 200000; ++i)
        values.push_back(static_cast<int32_t>(rng()));

    for (int32_t v : values) {
        Log log = render("%d", v);
        // ASSERT stops at the first mismatch, which keeps a broken division from reporting
        // hundreds of thousands of failures.
        ASSERT_EQ(log.text, std::to_string(v));
        ASSERT_TRUE(wellFormed(log));
    }
}

// The formats leave out "#", because the engine's prefix rule differs from the host's for 64-bit
// values whose low half is zero.
TEST(FormatHex, MatchesHostFormattingOfRandomValues) {
    std::mt19937_64 rng(77);
    for (int i = 0; i < 20000; ++i) {
        // The growing shift spreads the values over all lengths, down to 0 or 1 at a shift of 63.
        // Unshifted values would nearly all have 15 or 16 digits.
        uint64_t wide = rng() >> (i % 64);
        uint32_t narrow = static_cast<uint32_t>(wide);
        char expected[40];

        std::snprintf(expected, sizeof expected, "%x", narrow);
        ASSERT_EQ(render("%x", narrow).text, expected);
        std::snprintf(expected, sizeof expected, "%X", narrow);
        ASSERT_EQ(render("%X", narrow).text, expected);
        std::snprintf(expected, sizeof expected, "%llx", static_cast<unsigned long long>(wide));
        ASSERT_EQ(render("%llx", static_cast<unsigned long long>(wide)).text, expected);
    }
}

// "s" pads as if the text were at most 1024 long, and writes it whole.
TEST(FormatString, LongStringIsWrittenWholeAndPaddedAsIf1024Long) {
    const std::string longText(1500, 'q');
    // The padding is 1030 - 1024 = 6, although the text is already longer than the width. On the
    // left-aligned side below it is 1500 - 1024 = 476.
    Log log = render("%1030s", longText.c_str());
    EXPECT_EQ(log.text, std::string(6, ' ') + longText);
    log = render("%-1500s|", longText.c_str());
    EXPECT_EQ(log.text, longText + std::string(476, ' ') + "|");
    log = render("%1024s", longText.c_str());
    EXPECT_EQ(log.text, longText);
    EXPECT_TRUE(wellFormed(log));
}

// The text gets a block of exactly its own size too, since renderv does this for the format only.
// Measuring the text for its padding must also stop at the NUL.
TEST(FormatString, ReadsNoFurtherThanTheTextsNul) {
    const char text[] = {'a', 'b', '\0'};
    std::unique_ptr<char[]> exact(new char[sizeof text]);
    std::memcpy(exact.get(), text, sizeof text);
    EXPECT_EQ(render("%-6s|", exact.get()).text, "ab    |");
}

// A width this large would show any fixed limit or buffer in the padding.
TEST(FormatWidth, WideWidthWritesThatManyPadCharacters) {
    Log log = render("%100000d", 5);
    EXPECT_EQ(log.text, std::string(99999, ' ') + "5");
    EXPECT_TRUE(wellFormed(log));
}

// The routines the engine is built on, each with its own record.
TEST(Writes, WritesEachCharacterUpToTheNul) {
    fw::PrintSink sink;
    sink.writec = recordWritec;
    sink.flush = recordFlush;
    Log log;
    log.record = &sink;
    // This test calls the routine without renderv, so it has to set current itself before the
    // first character can arrive.
    current = &log;
    fw::__writes(&sink, "");
    EXPECT_EQ(log.text, "");
    // The byte 0xE9 must arrive as 233; passed on as a negative char it would set outOfRange.
    fw::__writes(&sink, "a\xe9z");
    current = nullptr;
    EXPECT_EQ(log.text, "a\xe9z");
    // Flushing belongs to the whole formatting run, so the string routine must leave it alone.
    EXPECT_EQ(log.flushes, 0);
    EXPECT_FALSE(log.foreignAddress);
    EXPECT_FALSE(log.outOfRange);
}

struct PadCase {
    uint32_t n;
    int ch;
    std::string expected;
};

void PrintTo(const PadCase &c, std::ostream *os) {
    *os << "PAD " << c.n << " x " << c.ch;
}

class Pad : public ::testing::TestWithParam<PadCase> {};

// Covers a count of zero, which writes nothing, and fill values outside 0..255, which must be cut
// before they reach writec: 0x141 becomes 0x41 and -1 becomes 0xFF.
TEST_P(Pad, WritesTheLowEightBitsNTimes) {
    fw::PrintSink sink;
    sink.writec = recordWritec;
    sink.flush = recordFlush;
    Log log;
    log.record = &sink;
    current = &log;
    fw::PAD(&sink, GetParam().n, GetParam().ch);
    current = nullptr;
    EXPECT_EQ(log.text, GetParam().expected);
    EXPECT_EQ(log.flushes, 0);
    EXPECT_FALSE(log.foreignAddress);
    EXPECT_FALSE(log.outOfRange);
}

// The two-NUL row builds its string from a character list, because a literal of NULs would convert
// to an empty string.
INSTANTIATE_TEST_SUITE_P(Counts, Pad,
                         ::testing::Values(PadCase{0, 'x', ""}, PadCase{1, '-', "-"},
                                           PadCase{3, 0x141, "AAA"}, PadCase{2, 0, {'\0', '\0'}},
                                           PadCase{4, -1, "\xff\xff\xff\xff"},
                                           PadCase{300, ' ', std::string(300, ' ')}),
                         test::PrintedName());

} // namespace
