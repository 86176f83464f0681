// Function names in the trace forms come from the image: whatever bytes they hold, the text
// form keeps each record on one line and the JSON form stays valid JSON in valid UTF-8.
#include <gtest/gtest.h>
#include <iconv.h>

#include <cctype>
#include <ostream>
#include <stdexcept>
#include <string>

#include "printable.h"
#include "trace.h"

namespace {

// Whether s is valid UTF-8, as the C library's converter sees it.
bool validUtf8(const std::string &s) {
    iconv_t cd = iconv_open("UTF-32LE", "UTF-8");
    // iconv_open reports failure as -1 cast to its handle type. Throwing makes a system without
    // the converter fail the test instead of counting the text as invalid.
    if (cd == reinterpret_cast<iconv_t>(-1))
        throw std::runtime_error("no UTF-8 converter");
    std::string in = s;
    // UTF-32 takes four bytes for each code point, and a code point takes at least one byte of
    // input, so the output cannot run out of room. A conversion error therefore means bad input.
    std::string out(4 * s.size() + 4, '\0');
    char *inp = in.data(), *outp = out.data();
    size_t inLeft = in.size(), outLeft = out.size();
    const size_t r = iconv(cd, &inp, &inLeft, &outp, &outLeft);
    iconv_close(cd);
    // iconv returns (size_t)-1 for an invalid or incomplete sequence. Input left over would mean
    // that it stopped early.
    return r != static_cast<size_t>(-1) && inLeft == 0;
}

struct NameCase {
    const char *what;
    std::string function;
    std::string text; // as the text forms show it
    std::string json; // as the JSON forms hold it, between the quotes
};

void PrintTo(const NameCase &c, std::ostream *os) {
    *os << c.what;
}

class TraceNames : public ::testing::TestWithParam<NameCase> {};

TEST_P(TraceNames, StayOnOneLineAndValidJson) {
    const NameCase &c = GetParam();
    const chip::Access w = chip::W32(0x0D8B0010, 0);
    chip::Event wait = chip::Event::makeWait(7);
    // The number of reads appears in the JSON form and not in the text form, as the two
    // expectations for this event show.
    wait.reads = 2;

    EXPECT_EQ(chip::formatAccess(w, c.function),
              "W32 0x0D8B0010 0x00000000  " + c.text + "  work-around register");
    EXPECT_EQ(chip::formatEvent(wait, c.function), "wait 7 ticks  " + c.text);
    EXPECT_EQ(chip::printableName(c.function), c.text);
    // What is shown is shown the same once more: no escape is applied twice.
    EXPECT_EQ(chip::printableName(c.text), c.text);
    // The cast matters where char is signed: bytes from 0x80 up would be negative and count as
    // below 0x20.
    for (char ch : c.text)
        EXPECT_FALSE(static_cast<unsigned char>(ch) < 0x20) << c.what;

    const std::string access = chip::accessJson(w, c.function);
    // The raw string before c.json ends with the opening quote and the one after it starts with
    // the closing quote, so the name must already be escaped for JSON.
    EXPECT_EQ(access, R"({"dir":"W","width":32,"addr":"0x0D8B0010","value":"0x00000000",)"
                      R"("function":")" +
                          c.json + R"(","register":"work-around register"})");
    const std::string event = chip::eventJson(wait, c.function);
    EXPECT_EQ(event, R"({"wait":7,"reads":2,"function":")" + c.json + R"("})");
    EXPECT_TRUE(validUtf8(access)) << access;
    EXPECT_EQ(access.find('\n'), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, TraceNames,
    ::testing::Values(
        NameCase{"plain", "initChip", "initChip", "initChip"},
        NameCase{"forged verdict", "x\nverdict OK: hand-off", "x\\x0Averdict OK: hand-off",
                 "x\\u000averdict OK: hand-off"},
        NameCase{"escape sequence", "\x1B[31mred", "\\x1B[31mred", "\\u001b[31mred"},
        NameCase{"DEL", "a\x7F", "a\\x7F", "a\\u007f"},
        NameCase{"quote and backslash", "a\"b\\c", "a\"b\\c", "a\\\"b\\\\c"},
        NameCase{"a shown escape", "x\\x0Ay", "x\\x0Ay", "x\\\\x0Ay"},
        NameCase{"stray byte",
                 "a\xFF"
                 "b",
                 "a\\xFFb", "a\\ufffdb"},
        NameCase{"continuation byte alone", "\x80", "\\x80", "\\ufffd"},
        NameCase{"cut short", "a\xE2\x82", "a\\xE2\\x82", "a\\ufffd\\ufffd"},
        NameCase{"overlong slash", "\xC0\xAF", "\\xC0\\xAF", "\\ufffd\\ufffd"},
        NameCase{"overlong three bytes", "\xE0\x80\xAF", "\\xE0\\x80\\xAF",
                 "\\ufffd\\ufffd\\ufffd"},
        NameCase{"surrogate", "\xED\xA0\x80", "\\xED\\xA0\\x80", "\\ufffd\\ufffd\\ufffd"},
        NameCase{"above U+10FFFF", "\xF4\x90\x80\x80", "\\xF4\\x90\\x80\\x80",
                 "\\ufffd\\ufffd\\ufffd\\ufffd"},
        NameCase{"valid UTF-8 kept", "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80",
                 "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80",
                 "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80"},
        NameCase{"highest code point", "\xF4\x8F\xBF\xBF", "\xF4\x8F\xBF\xBF", "\xF4\x8F\xBF\xBF"},
        NameCase{"C1 next line", "a\xC2\x85z", "a\\xC2\\x85z", "a\\u0085z"},
        NameCase{"line separator", "a\xE2\x80\xA8z", "a\\xE2\\x80\\xA8z", "a\\u2028z"},
        NameCase{"right-to-left override", "a\xE2\x80\xAEz", "a\\xE2\\x80\\xAEz", "a\xE2\x80\xAEz"},
        NameCase{"zero width space", "a\xE2\x80\x8Bz", "a\\xE2\\x80\\x8Bz", "a\xE2\x80\x8Bz"}),
    [](const ::testing::TestParamInfo<NameCase> &info) {
        // Test names may not hold spaces or signs, so these become underscores: "above U+10FFFF"
        // turns into above_U_10FFFF. Two descriptions that differ only in such characters would
        // clash.
        std::string n;
        for (const char *c = info.param.what; *c; ++c)
            n += std::isalnum(static_cast<unsigned char>(*c)) ? *c : '_';
        return n;
    });

} // namespace
