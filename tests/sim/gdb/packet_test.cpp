// The GDB remote protocol's framing: checksums, escapes, run lengths, hex fields, and the
// decoder that splits the debugger's byte stream into packets, acknowledgements and interrupts.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "gdb/packet.h"
#include "wire.h"

namespace {

using namespace sim::gdb;
using gdbtest::framed;
using Kind = Input::Kind;

// The defaults are part of the check: a row that says {Kind::Ack} also demands an empty payload
// and checksumOk true, since the test compares the three fields whatever the kind is.
struct Expected {
    Kind kind;
    std::string payload = {};
    bool checksumOk = true;
};

struct DecodeCase {
    const char *name;
    std::string bytes;
    std::vector<Expected> inputs;
};

// gtest finds this by argument-dependent lookup, so it stays in the namespace of DecodeCase.
// Without it a failing row would be shown as a dump of the struct's bytes.
void PrintTo(const DecodeCase &c, std::ostream *os) {
    *os << c.name;
}

// gtest puts this name into the test's own name, so names must be unique in the table and made of
// letters, digits and underscores.
std::string printCase(const testing::TestParamInfo<DecodeCase> &info) {
    return info.param.name;
}

// The longest payload a packet may hold: framed as it is it must pass, with one more 'a' it must
// be Oversized. It stands above DECODE_CASES because that table's initializer reads it.
const std::string LONGEST(MAX_PACKET, 'a');

// n escaped '}' bytes: "}]" each.
std::string escapedBraces(size_t n) {
    std::string s;
    // ']' is 0x5D, and 0x5D xor 0x20 is 0x7D, '}'. So n pairs take 2n bytes on the wire and decode
    // to n.
    for (size_t i = 0; i < n; ++i)
        s += "}]";
    return s;
}

// A run length is the count character minus 29: in "0* " the space (32) adds 3 to the first '0',
// giving "0000", and in "}]*!" the '!' (33) adds 4 to the decoded brace. In "$a}#g#67" the first
// '#' is escaped data (0x23 xor 0x20 is 0x03), and the raw bytes sum to 0x168, so 67 does not
// match 68. Two 0x80 bytes sum to 0x00 modulo 256, the sum a 'z' read as zero would match.
const DecodeCase DECODE_CASES[] = {
    {.name = "Plain", .bytes = "$g#67", .inputs = {{Kind::Packet, "g"}}},
    {.name = "UpperCaseChecksum", .bytes = "$OK#9A", .inputs = {{Kind::Packet, "OK"}}},
    {.name = "Empty", .bytes = "$#00", .inputs = {{Kind::Packet, ""}}},
    {.name = "BadChecksum", .bytes = "$g#66", .inputs = {{Kind::Packet, "g", false}}},
    {.name = "ChecksumNotHex", .bytes = "$g#6z", .inputs = {{Kind::Packet, "g", false}}},
    // A digit that is no hexadecimal digit refuses the checksum even where it would match if
    // read as 0: "00" sums to 0x60.
    {.name = "ChecksumNotHexWhereZeroWouldMatch",
     .bytes = "$00#6z",
     .inputs = {{Kind::Packet, "00", false}}},
    {.name = "ChecksumNotHexFirstWhereZeroWouldMatch",
     .bytes = "$\x80\x80#z0",
     .inputs = {{Kind::Packet, "\x80\x80", false}}},
    {.name = "AcksAndInterrupt",
     .bytes = "+-\x03+",
     .inputs = {{Kind::Ack}, {Kind::Nak}, {Kind::Interrupt}, {Kind::Ack}}},
    {.name = "NoiseBetweenPackets",
     .bytes = "xyz\r\n$g#67 junk $?#3f",
     .inputs = {{Kind::Packet, "g"}, {Kind::Packet, "?"}}},
    {.name = "DollarRestarts", .bytes = "$m0,4$g#67", .inputs = {{Kind::Packet, "g"}}},
    {.name = "InterruptByteInsidePacketIsData",
     .bytes = framed("a\x03z"),
     .inputs = {{Kind::Packet, "a\x03z"}}},
    {.name = "EscapedHash", .bytes = framed("X}\x03"), .inputs = {{Kind::Packet, "X#"}}},
    {.name = "EscapedBrace", .bytes = framed("}]"), .inputs = {{Kind::Packet, "}"}}},
    {.name = "EscapedHashDoesNotEndThePacket",
     .bytes = "$a}#" + framed("g").substr(1),
     .inputs = {{Kind::Packet, "a\x03g", false}}},
    {.name = "RunLengthOfThree", .bytes = framed("0* "), .inputs = {{Kind::Packet, "0000"}}},
    {.name = "RunLengthAfterEscape", .bytes = framed("}]*!"), .inputs = {{Kind::Packet, "}}}}}"}}},
    {.name = "RunLengthWithNothingBefore",
     .bytes = framed("* 0") + "$g#67",
     .inputs = {{Kind::Malformed}, {Kind::Packet, "g"}}},
    {.name = "RunLengthCountNotPrintable",
     .bytes = framed("0*\x01"),
     .inputs = {{Kind::Malformed}}},
    {.name = "RunLengthCutByHash", .bytes = "$0*#00", .inputs = {{Kind::Malformed, "", false}}},
    {.name = "LongestPacket", .bytes = framed(LONGEST), .inputs = {{Kind::Packet, LONGEST}}},
    {.name = "OversizedThenNext",
     .bytes = framed(LONGEST + "a") + "$g#67",
     .inputs = {{Kind::Oversized}, {Kind::Packet, "g"}}},
    // The limit is on what is sent between '$' and '#': escapes that decode to half as much
    // do not make a longer packet fit.
    {.name = "EscapesPastTheLimitDecodingShorter",
     .bytes = framed(escapedBraces(MAX_PACKET / 2 + 1)),
     .inputs = {{Kind::Oversized}}},
    {.name = "EscapesUpToTheLimit",
     .bytes = framed(escapedBraces(MAX_PACKET / 2)),
     .inputs = {{Kind::Packet, std::string(MAX_PACKET / 2, '}')}}},
    {.name = "RunLengthsPastTheLimit",
     .bytes = framed("0" +
                     [] {
                         std::string s;
                         // '~' (126) repeats the byte before it 97 more times, so this many pairs
                         // expand past MAX_PACKET although few bytes are sent. The limit thus
                         // holds for the expanded payload as well as for the wire.
                         for (size_t i = 0; i < MAX_PACKET / 90 + 1; ++i)
                             s += "*~";
                         return s;
                     }()),
     .inputs = {{Kind::Oversized}}},
};

class GdbDecode : public testing::TestWithParam<DecodeCase> {};

// Each row goes through both feed overloads with a fresh decoder, so a result may not depend on
// where the stream is cut.
TEST_P(GdbDecode, AtOnceAndByteByByte) {
    const DecodeCase &c = GetParam();
    for (bool bytewise : {false, true}) {
        SCOPED_TRACE(bytewise ? "byte by byte" : "at once");
        PacketDecoder decoder;
        std::vector<Input> got;
        if (bytewise) {
            for (char b : c.bytes)
                decoder.feed(b, got);
        } else {
            decoder.feed(c.bytes, got);
        }
        ASSERT_EQ(got.size(), c.inputs.size());
        for (size_t i = 0; i < got.size(); ++i) {
            EXPECT_EQ(got[i].kind, c.inputs[i].kind) << "input " << i;
            EXPECT_EQ(got[i].payload, c.inputs[i].payload) << "input " << i;
            EXPECT_EQ(got[i].checksumOk, c.inputs[i].checksumOk) << "input " << i;
        }
        // The rows end with a finished packet or with bytes outside one, so a decoder still inside
        // a packet has lost track of the framing.
        EXPECT_FALSE(decoder.inPacket());
    }
}

INSTANTIATE_TEST_SUITE_P(Packets, GdbDecode, testing::ValuesIn(DECODE_CASES), printCase);

// '#' does not finish a packet, because its two checksum digits are still to come. The sum is 0x6D
// + 0x30 + 0x2C + 0x34 = 0xFD.
TEST(GdbDecode, KeepsAPartialPacketBetweenFeeds) {
    PacketDecoder decoder;
    std::vector<Input> got;
    decoder.feed("$m0,", got);
    EXPECT_TRUE(decoder.inPacket());
    decoder.feed("4#", got);
    EXPECT_TRUE(decoder.inPacket());
    EXPECT_TRUE(got.empty());
    decoder.feed("fd", got);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].payload, "m0,4");
    EXPECT_TRUE(got[0].checksumOk);
}

TEST(GdbFrame, ChecksumIsTheByteSumModulo256) {
    struct Row {
        std::string payload, frame;
    };
    const Row rows[] = {
        {"", "$#00"},
        {"OK", "$OK#9a"},
        {"g", "$g#67"},
        {std::string(3, '\xff'), "$\xff\xff\xff#fd"},
    };
    // Comparing framePacket with the test helper framed on the same rows ties the two together, so
    // the cases built with framed rest on literals checked here: three 0xFF bytes sum to 0x2FD,
    // sent as fd.
    for (const Row &r : rows) {
        EXPECT_EQ(framePacket(r.payload), r.frame);
        EXPECT_EQ(framePacket(r.payload), framed(r.payload));
    }
}

TEST(GdbFrame, EscapedBinaryOfEveryByteDecodesToItself) {
    std::string all;
    for (int b = 0; b < 256; ++b)
        all += static_cast<char>(b);
    const std::string escaped = escapeBinary(all);
    for (char special : {'$', '#', '*'})
        EXPECT_EQ(escaped.find(special), std::string::npos) << special;
    // Four of the 256 values ('$', '#', '*' and '}') grow to two bytes, so 260 are sent. '}' is
    // absent from the search above because it also introduces the escapes.
    EXPECT_EQ(escaped.size(), all.size() + 4);
    PacketDecoder decoder;
    std::vector<Input> got;
    decoder.feed(framePacket(escaped), got);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].kind, Kind::Packet);
    EXPECT_EQ(got[0].payload, all);
    EXPECT_TRUE(got[0].checksumOk);
}

TEST(GdbHex, Bytes) {
    // The length is given because the text starts with a NUL, at which a plain literal would end.
    EXPECT_EQ(toHex(std::string("\x00\x7f\x80\xff", 4)), "007f80ff");
    EXPECT_EQ(fromHex("007F80fF"), std::string("\x00\x7f\x80\xff", 4));
    EXPECT_EQ(fromHex(""), std::string());
    struct Bad {
        const char *text;
    };
    // Odd lengths, a bad digit in either place of a pair, and the leading blank or 0x that the C
    // library's number parsers would accept.
    for (const Bad &b : {Bad{"0"}, Bad{"abc"}, Bad{"0g"}, Bad{"g0"}, Bad{" 0"}, Bad{"0x12"}})
        EXPECT_FALSE(fromHex(b.text)) << b.text;
}

TEST(GdbHex, Numbers) {
    struct Row {
        const char *text;
        std::optional<uint32_t> value;
    };
    const Row rows[] = {
        {"0", 0u},
        {"fff00000", 0xFFF00000u},
        {"FFFFFFFF", 0xFFFFFFFFu},
        {"00000001", 1u},
        {"", std::nullopt},
        {"100000000", std::nullopt}, // nine digits
        {"12g", std::nullopt},
        {"-1", std::nullopt},
        {"0x10", std::nullopt},
    };
    for (const Row &r : rows)
        EXPECT_EQ(parseHex32(r.text), r.value) << r.text;
}

TEST(GdbHex, BigEndianWords) {
    EXPECT_EQ(hexBe32(0x11223344), "11223344");
    EXPECT_EQ(hexBe32(0x000000D3), "000000d3");
    // A register value is exactly eight digits: seven or nine are refused, not padded or cut.
    EXPECT_EQ(parseHexBe32("fff00c01"), 0xFFF00C01u);
    EXPECT_FALSE(parseHexBe32("fff00c0"));
    EXPECT_FALSE(parseHexBe32("fff00c011"));
    EXPECT_FALSE(parseHexBe32("fff00c0x"));
}

} // namespace
