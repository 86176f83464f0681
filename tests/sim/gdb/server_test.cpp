// The GDB server's dispatcher and session against a small fake core (fake_target.h): what
// each packet answers, what it does to the core, and how the session runs, stops and ends.

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "fake_target.h"
#include "gdb/server.h"
#include "wire.h"

namespace {

using namespace gdbtest;
using End = GdbServer::End;

// Eight lowercase digits, most significant first and padded with zeros, which is how the expected
// replies here spell a register: 0x80000 gives "00080000". The buffer has room for the eight
// digits and the terminator.
std::string be(uint32_t v) {
    char buf[12];
    std::snprintf(buf, sizeof buf, "%08x", v);
    return buf;
}

// Two lowercase digits for each byte, as console text and monitor commands travel: "help" gives
// "68656c70". The loop takes unsigned char on purpose. Where plain char is signed, a byte such as
// 0xa1 would widen to ffffffa1, and the three-byte buffer would keep just "ff" of it.
std::string hexText(const std::string &text) {
    std::string out;
    char buf[3];
    for (unsigned char c : text) {
        std::snprintf(buf, sizeof buf, "%02x", c);
        out += buf;
    }
    return out;
}

// What the server sent: "+", "-", or each packet's payload (its checksum checked).
std::vector<std::string> split(const std::string &sent) {
    // The failure macros used here are the non-fatal ones, because gtest's ASSERT macros return
    // without a value and so don't compile in a function that returns a vector. On a framing error
    // the caller gets what was split up to there, along with the recorded failure.
    std::vector<std::string> out;
    size_t i = 0;
    while (i < sent.size()) {
        // An acknowledgement is recognised just where a packet could begin. Payloads are skipped
        // whole further down, so a '+' inside one, as in "swbreak+", is not taken for an
        // acknowledgement.
        if (sent[i] == '+' || sent[i] == '-') {
            out.emplace_back(1, sent[i++]);
            continue;
        }
        if (sent[i] != '$') {
            ADD_FAILURE() << "stray byte " << int(sent[i]) << " at " << i;
            return out;
        }
        // The first '#' after the '$' ends the payload, so a reply that carried a raw '#' would be
        // cut short here and then fail the checksum comparison.
        const size_t hash = sent.find('#', i);
        // Two checksum digits must follow the '#'. For "$OK#9a" the '#' is at 3 and 3 + 3 equals
        // the size of 6, so it is complete; "$OK#9" is reported as unterminated.
        if (hash == std::string::npos || hash + 3 > sent.size()) {
            ADD_FAILURE() << "unterminated packet at " << i;
            return out;
        }
        const std::string payload = sent.substr(i + 1, hash - i - 1);
        // The payload is framed anew and compared with the bytes as sent, so the '$', the '#' and
        // both checksum digits are checked in one go. The length limit after it applies to the
        // payload without that frame.
        EXPECT_EQ(framed(payload), sent.substr(i, hash + 3 - i)) << "checksum of " << payload;
        EXPECT_LE(payload.size(), MAX_PACKET);
        out.push_back(payload);
        i = hash + 3;
    }
    return out;
}

// The stop reply for the fake core's registers as they are (with the pc given, if it is).
std::string stopReply(const FakeTarget &t, const std::string &head,
                      std::optional<uint32_t> pc = std::nullopt) {
    // The two digits before each colon are gdb's register numbers in hex, while regs is indexed by
    // position: the CPSR is number 0x19 (25) on the wire but sits at index 16. The caller passes a
    // pc when the core has run on since the reply was sent; the sp, lr and CPSR are taken as they
    // are now, so they must not have changed in between.
    return head + "thread:01;0d:" + be(t.regs[13]) + ";0e:" + be(t.regs[14]) +
           ";0f:" + be(pc.value_or(t.regs[15])) + ";19:" + be(t.regs[16]) + ";";
}

// Fixture for tests that talk to a server over a scripted connection. The core and the channel
// belong to the fixture, so a test can prepare them before the session and inspect them after it,
// while session() makes a new server on each call. A test that runs several sessions has to
// replace the channel in between, since the sent text accumulates and unread chunks stay queued,
// and the target too if it must start fresh.
class GdbSession : public testing::Test {
  protected:
    // Switches acknowledgements off, sends the packets one by one and serves the session to its
    // end; the replies after the switch.
    std::vector<std::string> session(const std::vector<std::string> &packets,
                                     End expected = End::Disconnected) {
        // Two replies come from this opening: the "+" that acknowledges the switch itself, and its
        // "OK". The "+" chunk that follows acknowledges that OK. From then on the replies hold no
        // acknowledgements, so a test can index them by request.
        channel.add(framed("QStartNoAckMode"));
        channel.add("+");
        for (const std::string &p : packets)
            channel.add(framed(p));
        // The debugger stays connected while the core runs, and hangs up when it has stopped.
        channel.add("", ~0u);
        // The whole script is queued before the server starts, and serve() runs it to the end on
        // this thread. Nothing can be added in reaction to a reply; timing is expressed through
        // the chunks' hold-back counts.
        GdbServer server(target, channel);
        EXPECT_EQ(server.serve(), expected);
        std::vector<std::string> replies = split(channel.sent);
        // The expectation records the failure but does not leave the function, so the early return
        // is what keeps begin() + 2 from going past the end of a shorter vector.
        EXPECT_GE(replies.size(), 2u);
        if (replies.size() < 2)
            return {};
        EXPECT_EQ(replies[0], "+");
        EXPECT_EQ(replies[1], "OK");
        return {replies.begin() + 2, replies.end()};
    }
    std::string one(const std::string &packet) {
        auto replies = session({packet});
        EXPECT_EQ(replies.size(), 1u) << packet;
        return replies.empty() ? "<none>" : replies[0];
    }

    // The default state is what the literal replies in the tables are written against: pc
    // 0xFFF00000, sp 0x00080000, lr 0xFFF00C01, CPSR 0x600000D3. A change to the fake's
    // constructor has to be carried over to them.
    FakeTarget target;
    ScriptedChannel channel;
};

// One request and the one reply it must bring. Both are bare payloads: the frame is added by
// session() on the way in and taken off by split() on the way out.
struct ReplyCase {
    const char *name;
    std::string request;
    std::string reply;
};

// gtest finds this by argument-dependent lookup, so it has to stay in the namespace of the type.
// With it a failure shows the row's name and not a dump of the struct's bytes.
void PrintTo(const ReplyCase &c, std::ostream *os) {
    *os << c.name;
}

// The result becomes part of the test's name, so gtest needs it to be unique within the table and
// made of letters and digits.
std::string printReply(const testing::TestParamInfo<ReplyCase> &info) {
    return info.param.name;
}

// Built from a fresh fake core, so it follows the constructor: seventeen registers of eight
// digits, 136 in all, with the CPSR straight after the pc. It must stay above REPLY_CASES, which
// copies it while being initialised; objects like these in one source file are initialised in the
// order of their definitions.
const std::string ALL_REGISTERS = [] {
    FakeTarget t;
    std::string s;
    for (uint32_t v : t.regs)
        s += be(v);
    return s;
}();

// Packets whose reply is all there is to them (the fake core stays as it was).
const ReplyCase REPLY_CASES[] = {
    {.name = "StatusAtTheStart",
     .request = "?",
     .reply = "T05thread:01;0d:00080000;0e:fff00c01;0f:fff00000;19:600000d3;"},
    {.name = "AllRegisters", .request = "g", .reply = ALL_REGISTERS},
    {.name = "AllRegistersWithJunk", .request = "g0", .reply = "E01"},
    {.name = "R0", .request = "p0", .reply = "10000000"},
    {.name = "Sp", .request = "pd", .reply = "00080000"},
    {.name = "Pc", .request = "pf", .reply = "fff00000"},
    {.name = "Cpsr", .request = "p19", .reply = "600000d3"},
    {.name = "FirstFpaRegister", .request = "p10", .reply = "E01"},
    {.name = "FpsRegister", .request = "p18", .reply = "E01"},
    {.name = "PastCpsrAnExtraRegisterTheFakeHasNot", .request = "p1a", .reply = "xxxxxxxx"},
    {.name = "RegisterNumberMissing", .request = "p", .reply = "E01"},
    {.name = "RegisterNumberNotHex", .request = "pzz", .reply = "E01"},
    {.name = "MemoryRam", .request = "m10,4", .reply = "10111213"},
    {.name = "MemoryRom", .request = "mfff00000,2", .reply = "0001"},
    {.name = "MemoryPartlyMapped", .request = "mfff000fc,8", .reply = "fcfdfeff"},
    {.name = "MemoryUnmapped", .request = "m2000,4", .reply = "E03"},
    {.name = "MemoryUpToTheTop", .request = "mffffffff,4", .reply = "ff"},
    {.name = "MemoryLengthZero", .request = "m0,0", .reply = "E01"},
    {.name = "MemoryNoLength", .request = "m0", .reply = "E01"},
    {.name = "MemoryEmptyLength", .request = "m0,", .reply = "E01"},
    {.name = "MemoryAddressNotHex", .request = "mzz,4", .reply = "E01"},
    {.name = "MemoryAddressTooLong", .request = "m100000000,4", .reply = "E01"},
    {.name = "CurrentThread", .request = "qC", .reply = "QC01"},
    {.name = "ThreadList", .request = "qfThreadInfo", .reply = "m01"},
    {.name = "ThreadListEnd", .request = "qsThreadInfo", .reply = "l"},
    {.name = "SetThreadAny", .request = "Hg0", .reply = "OK"},
    {.name = "SetThreadAll", .request = "Hc-1", .reply = "OK"},
    {.name = "SetThreadOurs", .request = "Hg1", .reply = "OK"},
    {.name = "SetThreadOther", .request = "Hg2", .reply = "E01"},
    {.name = "SetThreadNoOperation", .request = "H", .reply = "E01"},
    {.name = "ThreadAlive", .request = "T1", .reply = "OK"},
    {.name = "OtherThreadAlive", .request = "T2", .reply = "E01"},
    {.name = "Attached", .request = "qAttached", .reply = "1"},
    {.name = "AttachedPid", .request = "qAttached:1", .reply = "1"},
    {.name = "Offsets", .request = "qOffsets", .reply = "Text=0;Data=0;Bss=0"},
    {.name = "ResumeActions", .request = "vCont?", .reply = "vCont;c;C;s;S"},
    {.name = "ResumeNoActions", .request = "vCont;", .reply = "E01"},
    {.name = "ResumeUnknownAction", .request = "vCont;t", .reply = "E01"},
    {.name = "ResumeOtherThreadOnly", .request = "vCont;c:2", .reply = "E01"},
    {.name = "ResumeBadSignal", .request = "Czz", .reply = "E01"},
    {.name = "ResumeBadAddress", .request = "cxyz", .reply = "E01"},
    {.name = "DetachWithJunk", .request = "Dx", .reply = "E01"},
    {.name = "BackWithoutHistory",
     .request = "bc",
     .reply = "E.this target keeps no history to go back through"},
    {.name = "StepBackWithoutHistory",
     .request = "bs",
     .reply = "E.this target keeps no history to go back through"},
    {.name = "BackUnknown", .request = "bx", .reply = "E01"},
    {.name = "LastExtraRegisterUnavailable", .request = "p30", .reply = "xxxxxxxx"},
    {.name = "PastTheExtraRegisters", .request = "p31", .reply = "E01"},
    {.name = "ExtraRegisterWriteRefused",
     .request = "P1a=00001234",
     .reply = "E.this target cannot write that register"},
    {.name = "ExtraRegisterWriteOfTheWrongLength", .request = "P1a=0012", .reply = "E02"},
    {.name = "BackWithJunk", .request = "bcc", .reply = "E01"},
    {.name = "Supported",
     .request = "qSupported:multiprocess+;swbreak+;hwbreak+;xmlRegisters=i386",
     .reply = "PacketSize=1000;QStartNoAckMode+;qXfer:features:read+;swbreak+;hwbreak+;"
              "vContSupported+"},
    {.name = "SupportedBare",
     .request = "qSupported",
     .reply = "PacketSize=1000;QStartNoAckMode+;qXfer:features:read+;swbreak+;hwbreak+;"
              "vContSupported+"},
    {.name = "FeaturesPastTheEnd",
     .request = "qXfer:features:read:target.xml:10000,10",
     .reply = "l"},
    {.name = "FeaturesOtherAnnex", .request = "qXfer:features:read:other.xml:0,10", .reply = "E00"},
    {.name = "FeaturesBadRange", .request = "qXfer:features:read:target.xml:0", .reply = "E00"},
    {.name = "FeaturesNoAnnex", .request = "qXfer:features:read:", .reply = "E00"},
    {.name = "MonitorNotHex", .request = "qRcmd,zz", .reply = "E01"},
    // Only the whole QStartNoAckMode switches acknowledgements off.
    {.name = "StartNoAckPrefix", .request = "QStartNoAck", .reply = ""},
    {.name = "StartNoAckModeWithMore", .request = "QStartNoAckModeX", .reply = ""},
    {.name = "UnknownQuery", .request = "qTStatus", .reply = ""},
    {.name = "UnknownXfer", .request = "qXfer:auxv:read::0,100", .reply = ""},
    {.name = "MustReplyEmpty", .request = "vMustReplyEmpty", .reply = ""},
    {.name = "BinaryWrite", .request = "X0,0:", .reply = ""},
    {.name = "ExtendedMode", .request = "!", .reply = ""},
    {.name = "UnknownBreakType", .request = "Z5,0,4", .reply = ""},
    {.name = "UnknownSetting", .request = "QNonStop:1", .reply = ""},
    {.name = "EmptyPacket", .request = "", .reply = ""},
    {.name = "NotALetter", .request = "\x01\x02", .reply = ""},
};

class GdbReply : public GdbSession, public testing::WithParamInterface<ReplyCase> {};

// Beyond the reply, this checks that the request left no trace in the core. That matters most for
// the malformed rows: "Czz" or "cxyz" must be turned down before the core is resumed, and
// "P1a=0012" before a register is written.
TEST_P(GdbReply, AnswersAndLeavesTheCore) {
    const ReplyCase &c = GetParam();
    // A second core that no server touches is the reference. The comparison works because the
    // constructor fills registers and memory with the same values each time.
    const FakeTarget before;
    EXPECT_EQ(one(c.request), c.reply);
    EXPECT_EQ(target.regs, before.regs);
    for (size_t i = 0; i < target.memory.size(); ++i)
        EXPECT_EQ(target.memory[i].bytes, before.memory[i].bytes) << "block " << i;
    EXPECT_TRUE(target.breakpoints.empty());
    EXPECT_TRUE(target.watchpoints.empty());
    EXPECT_EQ(target.resumes, 0u);
}

INSTANTIATE_TEST_SUITE_P(Packets, GdbReply, testing::ValuesIn(REPLY_CASES), printReply);

// The packet table: which row each packet goes to, and no row that an earlier one keeps from
// ever being reached.
using Row = GdbServer::PacketRow;
using Match = Row::Match;

// Turns a row into text that a table can hold and a failure can show, such as "whole vCont?" or
// "prefix vCont". The null pointer that stands for "no row matched" becomes "none".
std::string describe(const Row *row) {
    if (row == nullptr)
        return "none";
    return std::string(row->match == Match::Whole ? "whole " : "prefix ") +
           std::string(row->prefix);
}

// A packet and the row that must take it. What the row's handler then does with the packet plays
// no part here.
struct RouteCase {
    const char *name;
    std::string packet;
    std::string row; // describe() of the row it goes to
};

void PrintTo(const RouteCase &c, std::ostream *os) {
    *os << c.name;
}

std::string printRoute(const testing::TestParamInfo<RouteCase> &info) {
    return info.param.name;
}

// The pairs to watch are the near misses. "vCont?" goes to its whole row, but "vCont?c" is longer
// than that and falls to the prefix row. "qSupportedX" matches neither the whole "qSupported" nor
// the prefix with the colon. "Z5,0,4" does reach the Z row although the reply to it is empty: the
// type digit is looked at later than the routing.
const RouteCase ROUTE_CASES[] = {
    {.name = "ResumeActions", .packet = "vCont?", .row = "whole vCont?"},
    {.name = "ResumeActionsWithMore", .packet = "vCont?c", .row = "prefix vCont"},
    {.name = "Resume", .packet = "vCont;c", .row = "prefix vCont"},
    {.name = "ResumeBare", .packet = "vCont", .row = "prefix vCont"},
    {.name = "KillPid", .packet = "vKill;1", .row = "prefix vKill"},
    {.name = "OtherV", .packet = "vMustReplyEmpty", .row = "none"},
    {.name = "SupportedBare", .packet = "qSupported", .row = "whole qSupported"},
    {.name = "SupportedFeatures", .packet = "qSupported:swbreak+", .row = "prefix qSupported:"},
    {.name = "SupportedRunOn", .packet = "qSupportedX", .row = "none"},
    {.name = "ThreadListEnd", .packet = "qsThreadInfo", .row = "whole qsThreadInfo"},
    {.name = "OtherQs", .packet = "qSymbol::", .row = "none"},
    {.name = "CurrentThread", .packet = "qC", .row = "whole qC"},
    {.name = "CurrentThreadRunOn", .packet = "qCRC:0,4", .row = "none"},
    {.name = "AttachedPid", .packet = "qAttached:1", .row = "prefix qAttached:"},
    {.name = "StartNoAck", .packet = "QStartNoAckMode", .row = "whole QStartNoAckMode"},
    {.name = "StartNoAckPrefix", .packet = "QStartNoAck", .row = "none"},
    {.name = "StartNoAckModeWithMore", .packet = "QStartNoAckModeX", .row = "none"},
    {.name = "SoftwareBreak", .packet = "Z0,fff00010,4", .row = "prefix Z"},
    {.name = "AccessWatchRemoved", .packet = "z4,194,4", .row = "prefix z"},
    {.name = "UnknownPointType", .packet = "Z5,0,4", .row = "prefix Z"},
    {.name = "StepWithSignal", .packet = "S05", .row = "prefix S"},
    {.name = "Features",
     .packet = "qXfer:features:read:target.xml:0,10",
     .row = "prefix qXfer:features:read:"},
    {.name = "OtherXfer", .packet = "qXfer:auxv:read::0,100", .row = "none"},
    {.name = "Monitor", .packet = "qRcmd,68656c70", .row = "prefix qRcmd,"},
    {.name = "Empty", .packet = "", .row = "none"},
};

class GdbPacketRoute : public testing::TestWithParam<RouteCase> {};

TEST_P(GdbPacketRoute, GoesToTheFirstRowThatMatches) {
    const RouteCase &c = GetParam();
    // The lookup needs neither a server nor a core, so the routing is tested without running a
    // handler.
    EXPECT_EQ(describe(GdbServer::findPacket(c.packet)), c.row);
}

INSTANTIATE_TEST_SUITE_P(Packets, GdbPacketRoute, testing::ValuesIn(ROUTE_CASES), printRoute);

// Two rows in table order and whether the first leaves the second unreachable. The handlers are
// null in the table below, since the comparison is about the text and the kind of match alone.
struct ShadowCase {
    const char *name;
    Row earlier, later;
    bool shadows;
};

void PrintTo(const ShadowCase &c, std::ostream *os) {
    *os << c.name;
}

std::string printShadow(const testing::TestParamInfo<ShadowCase> &info) {
    return info.param.name;
}

// The rule the rows pin down: a prefix row shadows a later one whose text starts with its own,
// whatever the later one's kind, and a whole row shadows just another whole row of the same text.
// So "qC" as a prefix hides the whole "qC", but the whole "qC" leaves "qC" as a prefix reachable,
// because "qCRC" still gets through. A prefix longer than the later text, "qSupported:" before
// "qSupported", hides nothing.
const ShadowCase SHADOW_CASES[] = {
    {.name = "PrefixBeforeLongerWhole",
     .earlier = {"vCont", Match::Prefix, nullptr},
     .later = {"vCont?", Match::Whole, nullptr},
     .shadows = true},
    {.name = "WholeBeforeShorterPrefix",
     .earlier = {"vCont?", Match::Whole, nullptr},
     .later = {"vCont", Match::Prefix, nullptr},
     .shadows = false},
    {.name = "PrefixBeforeLongerPrefix",
     .earlier = {"q", Match::Prefix, nullptr},
     .later = {"qRcmd,", Match::Prefix, nullptr},
     .shadows = true},
    {.name = "PrefixBeforeItsWhole",
     .earlier = {"qC", Match::Prefix, nullptr},
     .later = {"qC", Match::Whole, nullptr},
     .shadows = true},
    {.name = "WholeBeforeItsPrefix",
     .earlier = {"qC", Match::Whole, nullptr},
     .later = {"qC", Match::Prefix, nullptr},
     .shadows = false},
    {.name = "WholeTwice",
     .earlier = {"qC", Match::Whole, nullptr},
     .later = {"qC", Match::Whole, nullptr},
     .shadows = true},
    {.name = "PrefixTwice",
     .earlier = {"Z", Match::Prefix, nullptr},
     .later = {"Z", Match::Prefix, nullptr},
     .shadows = true},
    {.name = "ShorterWholeBeforeWhole",
     .earlier = {"QStartNoAck", Match::Whole, nullptr},
     .later = {"QStartNoAckMode", Match::Whole, nullptr},
     .shadows = false},
    {.name = "LongerPrefixBeforeShorter",
     .earlier = {"qSupported:", Match::Prefix, nullptr},
     .later = {"qSupported", Match::Whole, nullptr},
     .shadows = false},
    {.name = "OtherCase",
     .earlier = {"qs", Match::Prefix, nullptr},
     .later = {"qSupported", Match::Whole, nullptr},
     .shadows = false},
    {.name = "EmptyPrefixTakesEverything",
     .earlier = {"", Match::Prefix, nullptr},
     .later = {"?", Match::Prefix, nullptr},
     .shadows = true},
    {.name = "EmptyWholeOnlyTheEmptyPacket",
     .earlier = {"", Match::Whole, nullptr},
     .later = {"?", Match::Prefix, nullptr},
     .shadows = false},
};

class GdbPacketShadow : public testing::TestWithParam<ShadowCase> {};

TEST_P(GdbPacketShadow, WhenTheEarlierRowTakesAllTheLatersPackets) {
    const ShadowCase &c = GetParam();
    EXPECT_EQ(c.earlier.shadows(c.later), c.shadows);
}

INSTANTIATE_TEST_SUITE_P(Rows, GdbPacketShadow, testing::ValuesIn(SHADOW_CASES), printShadow);

// Guards the order of the real table. Someone who adds a general prefix above a more specific row,
// such as "vCont" above "vCont?", gets a failure here that names the pair.
TEST(GdbPacketTable, NoRowIsShadowedByAnEarlierOne) {
    const std::vector<Row> &rows = GdbServer::packetTable();
    std::vector<std::string> shadowed;
    // Each row is compared with those after it, because a packet goes to the first match and a
    // later row can't take anything from an earlier one. The pairs are collected, so one run
    // reports them all.
    for (size_t i = 0; i < rows.size(); ++i)
        for (size_t j = i + 1; j < rows.size(); ++j)
            if (rows[i].shadows(rows[j]))
                shadowed.push_back(describe(&rows[i]) + " before " + describe(&rows[j]));
    EXPECT_EQ(shadowed, std::vector<std::string>());
}

// The request is for 0x1000 bytes, which would take 0x2000 digits. A packet holds 0x1000, so the
// reply stops after 0x800 bytes. A shorter reply is valid for a memory read, and the size must
// come out exactly at the limit.
TEST_F(GdbSession, MemoryReadIsCutToWhatFitsAPacket) {
    const std::string reply = one("m0,1000");
    EXPECT_EQ(reply.size(), MAX_PACKET);
    // The fake fills each block with the low byte of the offset, so the digits tell where they
    // came from: the reply starts with bytes 0 to 3 and its last two are those of 0x7FE and 0x7FF.
    EXPECT_EQ(reply.substr(0, 8), "00010203");
    EXPECT_EQ(reply.substr(MAX_PACKET - 4), "feff"); // byte 0x7FF
}

// Packets that change the core: the reply, then the registers or memory as they end up.
struct WriteCase {
    // The defaults describe a request that changes nothing, so a row for a refused write names
    // just the request and its reply.
    const char *name;
    std::string request;
    std::string reply;
    // An index into the fake's registers, not gdb's number: the row for "P19" has 16 here.
    int reg = -1;        // the register index that changes (-1: none)
    uint32_t value = 0;  // its new value
    uint32_t addr = 0;   // memory that changes: RAM from addr on
    // Raw bytes held in a string, not hex digits. Left empty, no memory is expected to change.
    std::string bytes{}; // ... to these bytes
};

void PrintTo(const WriteCase &c, std::ostream *os) {
    *os << c.name;
}

std::string printWrite(const testing::TestParamInfo<WriteCase> &info) {
    return info.param.name;
}

// The error numbers sort the failures: E01 for a request that can't be parsed or a register that
// isn't there, E02 for well-formed hex of the wrong length, E03 for memory the core won't write.
// "M10,2:a1b" is E01 and not E02, since an odd number of digits isn't whole bytes. "M10,0:" writes
// nothing and is still OK. Two bytes at ffffffff would run past the top of the address space and
// must not wrap round to RAM at 0.
const WriteCase WRITE_CASES[] = {
    {.name = "R0", .request = "P0=deadbeef", .reply = "OK", .reg = 0, .value = 0xDEADBEEF},
    {.name = "Pc", .request = "Pf=fff00100", .reply = "OK", .reg = 15, .value = 0xFFF00100},
    {.name = "Cpsr", .request = "P19=000000f3", .reply = "OK", .reg = 16, .value = 0xF3},
    {.name = "NoSuchRegister", .request = "P10=00000000", .reply = "E01"},
    {.name = "RegisterValueShort", .request = "P0=dead", .reply = "E02"},
    {.name = "RegisterValueLong", .request = "P0=deadbeef00", .reply = "E02"},
    {.name = "RegisterValueNotHex", .request = "P0=deadbeeg", .reply = "E01"},
    {.name = "RegisterNoValue", .request = "P0", .reply = "E01"},
    {.name = "Memory",
     .request = "M10,3:a1b2c3",
     .reply = "OK",
     .addr = 0x10,
     .bytes = "\xa1\xb2\xc3"},
    {.name = "MemoryZeroLength", .request = "M10,0:", .reply = "OK"},
    {.name = "MemoryReadOnly", .request = "Mfff00000,1:00", .reply = "E03"},
    {.name = "MemoryUnmapped", .request = "M2000,1:00", .reply = "E03"},
    {.name = "MemoryPastTheTop", .request = "Mffffffff,2:0000", .reply = "E03"},
    {.name = "MemoryTooFewBytes", .request = "M10,3:a1b2", .reply = "E02"},
    {.name = "MemoryTooManyBytes", .request = "M10,1:a1b2", .reply = "E02"},
    {.name = "MemoryOddHex", .request = "M10,2:a1b", .reply = "E01"},
    {.name = "MemoryNotHex", .request = "M10,1:zz", .reply = "E01"},
    {.name = "MemoryNoData", .request = "M10,1", .reply = "E01"},
    {.name = "MemoryNoLength", .request = "M10:00", .reply = "E01"},
};

class GdbWrite : public GdbSession, public testing::WithParamInterface<WriteCase> {};

// The expected core is a fresh one with the row's change applied, and then registers and memory
// are compared in full. A write that lands in the right place but also somewhere else fails too.
TEST_P(GdbWrite, ChangesOnlyWhatItNames) {
    const WriteCase &c = GetParam();
    FakeTarget expected;
    if (c.reg >= 0)
        expected.regs[static_cast<size_t>(c.reg)] = c.value;
    // For "M10,3:a1b2c3" this puts a1, b2 and c3 at offsets 0x10 to 0x12 of block 0, the RAM,
    // whose base is 0, so that address and offset are the same. The cast keeps a byte above 0x7f
    // from being stored through a negative char.
    for (size_t i = 0; i < c.bytes.size(); ++i)
        expected.memory[0].bytes[c.addr + i] = static_cast<uint8_t>(c.bytes[i]);
    EXPECT_EQ(one(c.request), c.reply);
    EXPECT_EQ(target.regs, expected.regs);
    for (size_t i = 0; i < target.memory.size(); ++i)
        EXPECT_EQ(target.memory[i].bytes, expected.memory[i].bytes) << "block " << i;
}

INSTANTIATE_TEST_SUITE_P(Packets, GdbWrite, testing::ValuesIn(WRITE_CASES), printWrite);

TEST_F(GdbSession, AllRegistersWritten) {
    std::string hex;
    Registers want;
    for (int i = 0; i < REGISTER_COUNT; ++i) {
        // Each register gets a value of its own: r1 becomes 0xA1010101 and the CPSR, at index 16,
        // 0xB0101010. Two registers swapped or shifted by one place would therefore show.
        want[static_cast<size_t>(i)] = 0xA0000000u | static_cast<uint32_t>(i * 0x01010101);
        hex += be(want[static_cast<size_t>(i)]);
    }
    // The written block is read back in two ways: "g" must return the same digits, and "p19" must
    // find the last eight of them under gdb's number for the CPSR.
    EXPECT_EQ(session({"G" + hex, "g", "p19"}),
              (std::vector<std::string>{"OK", hex, be(want[CPSR_INDEX])}));
    EXPECT_EQ(target.regs, want);
}

// A register block is taken as a whole or not at all. Each row must leave the registers as the
// constructor set them, even where the digits before the bad one are valid.
TEST_F(GdbSession, AllRegistersOfTheWrongLengthOrRefusedChangeNothing) {
    struct Row {
        const char *name;
        std::string request;
        std::string reply;
        bool refuse = false;
    };
    // A block of the right length for the seventeen registers: 136 digits. The rows spoil it in
    // one respect at a time.
    const std::string good = std::string(REGISTER_COUNT * 8, '1');
    // The FPA row is the older ARM layout: r0 to pc in 128 digits, eight registers of 24 digits
    // and a status word of 8, then the CPSR, 336 digits together. "NotHex" drops a digit and adds
    // an 'x', which keeps the length right, so the reply must be E01 for the digit and not E02.
    // "Refused" is well formed and gets as far as the core.
    const Row rows[] = {
        {"OneDigitShort", "G" + good.substr(1), "E02"},
        {"OneDigitLong", "G" + good + "1", "E02"},
        {"WithoutCpsr", "G" + good.substr(8), "E02"},
        {"WithTheFpaRegisters",
         "G" + good.substr(0, 128) + std::string(8 * 24 + 8, '0') + good.substr(128), "E02"},
        {"Empty", "G", "E02"},
        {"NotHex", "G" + good.substr(1) + "x", "E01"},
        {"Refused", "G" + good, "E04", true},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.name);
        // Each row runs a complete session of its own. Without the new channel, split() would see
        // the earlier rows' replies again and the count in one() would be wrong.
        FakeTarget fresh;
        fresh.refuseRegisterWrites = r.refuse;
        target = fresh;
        channel = ScriptedChannel();
        EXPECT_EQ(one(r.request), r.reply);
        EXPECT_EQ(target.regs, FakeTarget().regs);
    }
}

// The fake gives no reason here, and the reply is then the bare number. The next test has the same
// refusal with a reason.
TEST_F(GdbSession, RegisterWriteRefused) {
    target.refuseRegisterWrites = true;
    EXPECT_EQ(one("P0=00000000"), "E04");
    EXPECT_EQ(target.regs, FakeTarget().regs);
}

TEST_F(GdbSession, ARefusedRegisterWriteSaysWhyInTheErrorReply) {
    // gdb shows an "E." reply's text as it is; the characters that frame a packet are not sent.
    target.refuseRegisterWrites = true;
    // The fake refuses whatever value it is given and hands back this fixed text. The '#' in it is
    // the point of the test: sent raw, it would end the packet after "0x16 ".
    target.refusalReason = "cpsr: mode 0x16 # not on this core";
    // Just the '#' is replaced, by a '?'. The colon and the spaces are not framing characters and
    // come through unchanged.
    EXPECT_EQ(one("P19=000000d6"), "E.cpsr: mode 0x16 ? not on this core");
    EXPECT_EQ(target.regs, FakeTarget().regs);
}

using Break = std::tuple<BreakType, uint32_t, BreakKind>;
using Watch = std::tuple<WatchKind, uint32_t, uint32_t>;

// The requests of a row go through one session, so a later one acts on what an earlier one left.
// The two sets are the core's state at the end; a row that leaves a set out expects it to be
// empty.
struct PointCase {
    const char *name;
    std::vector<std::string> requests;
    std::vector<std::string> replies;
    std::set<Break> breakpoints{};
    std::set<Watch> watchpoints{};
};

void PrintTo(const PointCase &c, std::ostream *os) {
    *os << c.name;
}

std::string printPoint(const testing::TestParamInfo<PointCase> &info) {
    return info.param.name;
}

// Types 0 and 1 are software and hardware breakpoints, with the kind after the address: 2 Thumb, 3
// a 32-bit Thumb instruction, 4 ARM. Types 2, 3 and 4 are write, read and access watchpoints, with
// a length there. The fake removes by exact match, so a breakpoint set with kind 4 and removed
// with kind 2 stays and gives E04. Address dead0000 is the one it refuses. Four bytes at fffffffc
// end exactly at the top and are accepted, while four at fffffffe would pass it and are E01.
const PointCase POINT_CASES[] = {
    {.name = "ArmSoftware",
     .requests = {"Z0,fff00010,4"},
     .replies = {"OK"},
     .breakpoints = {{BreakType::Software, 0xFFF00010, BreakKind::Arm}}},
    {.name = "ThumbSoftware",
     .requests = {"Z0,fff00012,2"},
     .replies = {"OK"},
     .breakpoints = {{BreakType::Software, 0xFFF00012, BreakKind::Thumb}}},
    {.name = "Thumb32Hardware",
     .requests = {"Z1,fff00014,3"},
     .replies = {"OK"},
     .breakpoints = {{BreakType::Hardware, 0xFFF00014, BreakKind::Thumb32}}},
    {.name = "InsertedThenRemoved",
     .requests = {"Z0,fff00010,4", "Z1,fff00020,4", "z0,fff00010,4"},
     .replies = {"OK", "OK", "OK"},
     .breakpoints = {{BreakType::Hardware, 0xFFF00020, BreakKind::Arm}}},
    {.name = "RemovedOfAnotherKind",
     .requests = {"Z0,fff00010,4", "z0,fff00010,2"},
     .replies = {"OK", "E04"},
     .breakpoints = {{BreakType::Software, 0xFFF00010, BreakKind::Arm}}},
    {.name = "RemovedNeverInserted", .requests = {"z1,fff00010,4"}, .replies = {"E04"}},
    {.name = "KindOne", .requests = {"Z0,fff00010,1"}, .replies = {"E01"}},
    {.name = "KindEight", .requests = {"Z0,fff00010,8"}, .replies = {"E01"}},
    {.name = "NoKind", .requests = {"Z0,fff00010"}, .replies = {"E01"}},
    {.name = "NoComma", .requests = {"Z0fff00010,4"}, .replies = {"E01"}},
    {.name = "Conditions", .requests = {"Z0,fff00010,4;X1,0"}, .replies = {"E01"}},
    {.name = "BreakRefused", .requests = {"Z0,dead0000,4"}, .replies = {"E04"}},
    {.name = "WatchWrite",
     .requests = {"Z2,194,4"},
     .replies = {"OK"},
     .watchpoints = {{WatchKind::Write, 0x194, 4}}},
    {.name = "WatchRead",
     .requests = {"Z3,20,1"},
     .replies = {"OK"},
     .watchpoints = {{WatchKind::Read, 0x20, 1}}},
    {.name = "WatchAccess",
     .requests = {"Z4,fffffffc,4"},
     .replies = {"OK"},
     .watchpoints = {{WatchKind::Access, 0xFFFFFFFC, 4}}},
    {.name = "WatchRemoved",
     .requests = {"Z2,194,4", "Z3,194,4", "z2,194,4"},
     .replies = {"OK", "OK", "OK"},
     .watchpoints = {{WatchKind::Read, 0x194, 4}}},
    {.name = "WatchLengthZero", .requests = {"Z2,194,0"}, .replies = {"E01"}},
    {.name = "WatchPastTheTop", .requests = {"Z2,fffffffe,4"}, .replies = {"E01"}},
    {.name = "WatchRefused", .requests = {"Z4,dead0000,4"}, .replies = {"E04"}},
};

class GdbPoints : public GdbSession, public testing::WithParamInterface<PointCase> {};

// Software breakpoints go to the core as well, and are not planted as instructions in memory. A
// debugger reading the code therefore sees the program's own bytes, and a breakpoint in the
// read-only block works like one elsewhere.
TEST_P(GdbPoints, KeptInTheTargetNeverInMemory) {
    const PointCase &c = GetParam();
    EXPECT_EQ(session(c.requests), c.replies);
    EXPECT_EQ(target.breakpoints, c.breakpoints);
    EXPECT_EQ(target.watchpoints, c.watchpoints);
    const FakeTarget untouched;
    for (size_t i = 0; i < target.memory.size(); ++i)
        EXPECT_EQ(target.memory[i].bytes, untouched.memory[i].bytes) << "block " << i;
}

INSTANTIATE_TEST_SUITE_P(Packets, GdbPoints, testing::ValuesIn(POINT_CASES), printPoint);

TEST_F(GdbSession, TargetDescriptionReadInPiecesIsTheWholeDocument) {
    std::vector<std::string> requests;
    const size_t piece = 0x100;
    // One read for each full piece and one for the rest. A document of 0x250 bytes would take
    // three, at offsets 0, 0x100 and 0x200, the last returning 0x50 bytes. Offset and length go
    // out in hex, as the packet wants them.
    const size_t pieces = targetXml().size() / piece + 1;
    for (size_t i = 0; i < pieces; ++i) {
        char buf[64];
        std::snprintf(buf, sizeof buf, "qXfer:features:read:target.xml:%zx,%zx", i * piece, piece);
        requests.push_back(buf);
    }
    const auto replies = session(requests);
    ASSERT_EQ(replies.size(), pieces);
    std::string whole;
    for (size_t i = 0; i < pieces; ++i) {
        // This has to be an ASSERT: the next lines take the first character and the text after it.
        // That character is 'm' while more follows and 'l' on the last part; it isn't part of the
        // document and is dropped before the pieces are joined.
        ASSERT_FALSE(replies[i].empty());
        EXPECT_EQ(replies[i][0], i + 1 == pieces ? 'l' : 'm') << "piece " << i;
        whole += replies[i].substr(1);
    }
    EXPECT_EQ(whole, targetXml());
}

// A read that ends one byte before the document's end is not its last part; one that reaches
// the end is.
TEST_F(GdbSession, TargetDescriptionReadToItsEndIsTheLastPart) {
    const std::string &xml = targetXml();
    // Both reads start sixteen bytes before the end. Fifteen bytes leave one unread and must be
    // marked 'm'; sixteen reach the end and must be marked 'l' at once, without another read to
    // find that out.
    const size_t from = xml.size() - 16;
    char shortOfTheEnd[80], toTheEnd[80];
    std::snprintf(shortOfTheEnd, sizeof shortOfTheEnd, "qXfer:features:read:target.xml:%zx,%x",
                  from, 15);
    std::snprintf(toTheEnd, sizeof toTheEnd, "qXfer:features:read:target.xml:%zx,%x", from, 16);
    const auto replies = session({shortOfTheEnd, toTheEnd});
    ASSERT_EQ(replies.size(), 2u);
    EXPECT_EQ(replies[0], "m" + xml.substr(from, 15));
    EXPECT_EQ(replies[1], "l" + xml.substr(from));
}

// gdb lays out the g and G packets by this description, so the order of its entries and the order
// in which the server sends the registers have to agree. Reordering one without the other would
// show wrong values under the right names.
TEST(GdbTargetDescription, CoreRegistersInTheOrderOfTheRegisterPacket) {
    const std::string &xml = targetXml();
    EXPECT_NE(xml.find("<architecture>armv5te</architecture>"), std::string::npos);
    EXPECT_NE(xml.find("<feature name=\"org.gnu.gdb.arm.core\">"), std::string::npos);
    const char *names[] = {"r0", "r1",  "r2",  "r3",  "r4", "r5", "r6", "r7",  "r8",
                           "r9", "r10", "r11", "r12", "sp", "lr", "pc", "cpsr"};
    // Each search starts after the previous match, so a register that is present but out of order
    // isn't found. Without the starting offset this would test for presence alone.
    size_t at = 0;
    for (const char *n : names) {
        const size_t found = xml.find("<reg name=\"" + std::string(n) + "\" bitsize=\"32\"", at);
        ASSERT_NE(found, std::string::npos) << n << " after offset " << at;
        at = found + 1;
    }
    // The count catches what the search by name can't: an entry too many. The space after "<reg"
    // keeps other tags or attributes that begin with the same letters out of it.
    size_t regs = 0;
    for (size_t p = xml.find("<reg "); p != std::string::npos; p = xml.find("<reg ", p + 1))
        ++regs;
    EXPECT_EQ(regs, REGISTER_COUNT + extraRegisterNames().size());
    // r0..pc take 0..15 by their order; the CPSR is 25, the registers of the other modes follow
    // from 26 in the order of extraRegisterNames().
    const size_t cpsr = xml.find("<reg name=\"cpsr\"");
    // The first regnum after the CPSR's tag must be 25. The next check finds that the first regnum
    // in the whole document is that same one, so r0 to pc carry none and are numbered by position.
    EXPECT_NE(xml.find("regnum=\"25\"", cpsr), std::string::npos);
    EXPECT_EQ(xml.find("regnum="), xml.find("regnum=\"25\""));
    // Counts up with the names, so an extra register that is added, dropped or moved in the list
    // has to shift its number in the description as well.
    uint32_t regnum = EXTRA_REGNUM;
    for (const std::string &n : extraRegisterNames())
        EXPECT_NE(xml.find("<reg name=\"" + n + "\" bitsize=\"32\" type=\"uint32\" regnum=\"" +
                           std::to_string(regnum++) + "\""),
                  std::string::npos)
            << n;
}

// The command is in plain text and is hex-encoded by the test. The two lists are the calls that
// reached the core: left empty for a trace or chip command, they say that the server refused it by
// itself.
struct MonitorCase {
    const char *name;
    std::string command;
    std::string console;
    std::vector<unsigned> traceCounts{};
    std::vector<std::pair<uint32_t, std::optional<uint32_t>>> chipCalls{};
};

void PrintTo(const MonitorCase &c, std::ostream *os) {
    *os << c.name;
}

std::string printMonitor(const testing::TestParamInfo<MonitorCase> &info) {
    return info.param.name;
}

// Numbers may be decimal or start with 0x, and spaces or tabs around the words don't matter: "
// trace\t0x20 " asks for 32. Without a count, trace asks for 10. A word too many makes the command
// unknown, not a bad number. "chip 0x198" is well formed, so it reaches the core, and the answer
// that there is no such register is the core's own; the fake prints the address in decimal, 408.
const MonitorCase MONITOR_CASES[] = {
    {.name = "Help", .command = "help", .console = monitorHelp()},
    {.name = "Nothing", .command = "", .console = monitorHelp()},
    {.name = "Cycles", .command = "cycles", .console = "cycles 0\n"},
    {.name = "Verdict", .command = "verdict", .console = "running\n"},
    {.name = "TraceDefault",
     .command = "trace",
     .console = "the last 10 accesses\n",
     .traceCounts = {10}},
    {.name = "TraceDecimal",
     .command = "trace 25",
     .console = "the last 25 accesses\n",
     .traceCounts = {25}},
    {.name = "TraceHex",
     .command = "  trace\t0x20 ",
     .console = "the last 32 accesses\n",
     .traceCounts = {32}},
    {.name = "TraceZero",
     .command = "trace 0",
     .console = "monitor trace: \"0\" is no count of accesses\n"},
    {.name = "TraceNotANumber",
     .command = "trace ten",
     .console = "monitor trace: \"ten\" is no count of accesses\n"},
    {.name = "TraceTwoCounts",
     .command = "trace 1 2",
     .console = "monitor: unknown command \"trace 1 2\"; monitor help lists them\n"},
    {.name = "ChipRead",
     .command = "chip 0x194",
     .console = "register 404 = 0\n",
     .chipCalls = {{0x194, std::nullopt}}},
    {.name = "ChipSet",
     .command = "chip 0x194 7",
     .console = "register 404 = 7\n",
     .chipCalls = {{0x194, 7}}},
    {.name = "ChipNoRegister",
     .command = "chip 0x198",
     .console = "no register at 408\n",
     .chipCalls = {{0x198, std::nullopt}}},
    {.name = "ChipBadAddress",
     .command = "chip 0xZZ",
     .console = "monitor chip: \"0xZZ\" is no address\n"},
    {.name = "ChipBadValue",
     .command = "chip 0x194 -1",
     .console = "monitor chip: \"-1\" is no value\n"},
    {.name = "ChipNoAddress",
     .command = "chip",
     .console = "monitor: unknown command \"chip\"; monitor help lists them\n"},
    {.name = "Unknown",
     .command = "reset",
     .console = "monitor: unknown command \"reset\"; monitor help lists them\n"},
    {.name = "CyclesWithArgument",
     .command = "cycles 3",
     .console = "monitor: unknown command \"cycles 3\"; monitor help lists them\n"},
};

class GdbMonitor : public GdbSession, public testing::WithParamInterface<MonitorCase> {};

// Wrong commands follow the same path as right ones: the message is console text, and the packet
// itself is still answered with OK.
TEST_P(GdbMonitor, ConsoleTextThenOk) {
    const MonitorCase &c = GetParam();
    const auto replies = session({"qRcmd," + hexText(c.command)});
    ASSERT_EQ(replies.size(), 2u);
    EXPECT_EQ(replies[0], "O" + hexText(c.console));
    EXPECT_EQ(replies[1], "OK");
    EXPECT_EQ(target.traceCounts, c.traceCounts);
    EXPECT_EQ(target.chipCalls, c.chipCalls);
}

INSTANTIATE_TEST_SUITE_P(Commands, GdbMonitor, testing::ValuesIn(MONITOR_CASES), printMonitor);

// gdb offers its reverse commands on the strength of these two features, so they must be missing
// for a core that can't go back. The comparison covers both directions: found with history, not
// found without.
TEST_F(GdbSession, ReverseExecutionIsAnnouncedOnlyByATargetWithHistory) {
    for (bool history : {false, true}) {
        target = FakeTarget();
        target.keepsHistory = history;
        channel = ScriptedChannel();
        const std::string reply = one("qSupported:swbreak+");
        EXPECT_EQ(reply.find(";ReverseStep+;ReverseContinue+") != std::string::npos, history)
            << reply;
    }
}

// Every "monitor goto" gets its console text and OK: gdb makes an error reply a protocol
// error of its own on top of the text.
TEST_F(GdbSession, GotoAnswersWithOneTextAndOk) {
    struct Row {
        // The command is plain text here, without the word "monitor" that a user would type before
        // it.
        std::string command;
        std::string console;
        std::string reply;
        std::vector<uint64_t> gotoCalls;
    };
    // A cycle that the core turns down ("goto 9" after three steps) reaches it and is listed as a
    // call, and the server puts "monitor goto: " before the core's reason and ends the line. Text
    // that isn't a cycle is refused before the core is asked. 18446744073709551616 is 2^64, one
    // more than the 64-bit count can hold, and must not wrap round to 0.
    const Row rows[] = {
        {"goto 1", "at 1\n", "OK", {1}},
        {"goto 0x2", "at 2\n", "OK", {2}},
        {"goto 9", "monitor goto: not reached\n", "OK", {9}},
        {"goto -1",
         "monitor goto: \"-1\" is no cycle (a count of instructions from 0)\n",
         "OK",
         {}},
        {"goto 18446744073709551616",
         "monitor goto: \"18446744073709551616\" is no cycle (a count of instructions from 0)\n",
         "OK",
         {}},
        {"goto 0x1g",
         "monitor goto: \"0x1g\" is no cycle (a count of instructions from 0)\n",
         "OK",
         {}},
        {"goto abc",
         "monitor goto: \"abc\" is no cycle (a count of instructions from 0)\n",
         "OK",
         {}},
        {"goto", "monitor goto: give one cycle (monitor goto CYCLE)\n", "OK", {}},
        {"goto 1 2", "monitor goto: give one cycle (monitor goto CYCLE)\n", "OK", {}},
    };
    for (const Row &r : rows) {
        target = FakeTarget();
        target.keepsHistory = true;
        channel = ScriptedChannel();
        // Three steps first, so that the core has a past: cycles 1 and 2 lie behind it and 9 has
        // not been reached. Their stop replies are the first three, which puts the console text at
        // index 3 and its OK at index 4.
        const auto replies = session({"s", "s", "s", "qRcmd," + hexText(r.command)});
        ASSERT_EQ(replies.size(), 5u) << r.command;
        EXPECT_EQ(replies[3], "O" + hexText(r.console)) << r.command;
        EXPECT_EQ(replies[4], r.reply) << r.command;
        EXPECT_EQ(target.gotoCalls, r.gotoCalls) << r.command;
    }
}

// Running: what the core is asked to do and the stop reply that follows.
struct RunCase {
    // One run and where it must end. The pc and the head of the stop reply together tell a stop at
    // the right place for the wrong reason from the right one.
    const char *name;
    std::vector<std::string> requests; // the last one resumes
    Resume how;
    uint32_t pcAfter;
    std::string stop; // the stop reply's head, before thread:
    bool thumb = false;
    bool history = false; // the target keeps a history to go back through
    // Counts the resumes of the whole row, not just the last: two steps and a step back make
    // three.
    unsigned resumes = 1;
};

void PrintTo(const RunCase &c, std::ostream *os) {
    *os << c.name;
}

std::string printRun(const testing::TestParamInfo<RunCase> &info) {
    return info.param.name;
}

// A breakpoint stop is named in the reply just to a debugger that has announced these features.
// Rows that expect "swbreak:;" or "hwbreak:;" must send this first, or they get a plain T05.
const std::string SUPPORTED = "qSupported:swbreak+;hwbreak+";

// In a vCont the first action that fits thread 1 counts: "s:1;c" steps, but "s:2;c" continues. The
// budget row runs 100000 ARM instructions, and its T18 is signal 24 in hex. Going back to a
// breakpoint, four steps have led to fff00010, and the history then gives fff0000c, fff00008 and
// fff00004, where it stops. The last row stops at a watchpoint after the first instruction; a step
// back from there must reach the core, unlike the step forward tested further down.
const RunCase RUN_CASES[] = {
    {.name = "StepArm",
     .requests = {"s"},
     .how = Resume::Step,
     .pcAfter = 0xFFF00004,
     .stop = "T05"},
    {.name = "StepThumb",
     .requests = {"s"},
     .how = Resume::Step,
     .pcAfter = 0xFFF00002,
     .stop = "T05",
     .thumb = true},
    {.name = "StepFrom",
     .requests = {"sfff00040"},
     .how = Resume::Step,
     .pcAfter = 0xFFF00044,
     .stop = "T05"},
    {.name = "StepWithSignal",
     .requests = {"S05;fff00040"},
     .how = Resume::Step,
     .pcAfter = 0xFFF00044,
     .stop = "T05"},
    {.name = "ContinueToSoftwareBreak",
     .requests = {SUPPORTED, "Z0,fff00010,4", "c"},
     .how = Resume::Continue,
     .pcAfter = 0xFFF00010,
     .stop = "T05swbreak:;"},
    {.name = "ContinueToHardwareBreak",
     .requests = {SUPPORTED, "Z1,fff00010,4", "c"},
     .how = Resume::Continue,
     .pcAfter = 0xFFF00010,
     .stop = "T05hwbreak:;"},
    {.name = "BreakNotNamedToAnOlderGdb",
     .requests = {"qSupported:multiprocess+", "Z0,fff00010,4", "c"},
     .how = Resume::Continue,
     .pcAfter = 0xFFF00010,
     .stop = "T05"},
    {.name = "ContinueWithSignal",
     .requests = {SUPPORTED, "Z0,fff00010,4", "C0b"},
     .how = Resume::Continue,
     .pcAfter = 0xFFF00010,
     .stop = "T05swbreak:;"},
    {.name = "ContinueFrom",
     .requests = {SUPPORTED, "Z0,fff00050,4", "cfff00040"},
     .how = Resume::Continue,
     .pcAfter = 0xFFF00050,
     .stop = "T05swbreak:;"},
    {.name = "BreakAtThePcIsPassedAtFirst",
     .requests = {SUPPORTED, "Z0,fff00000,4", "Z0,fff00008,4", "c"},
     .how = Resume::Continue,
     .pcAfter = 0xFFF00008,
     .stop = "T05swbreak:;"},
    {.name = "VContStepOurs",
     .requests = {"vCont;s:1;c"},
     .how = Resume::Step,
     .pcAfter = 0xFFF00004,
     .stop = "T05"},
    {.name = "VContStepAnotherContinueRest",
     .requests = {SUPPORTED, "Z0,fff00010,4", "vCont;s:2;c"},
     .how = Resume::Continue,
     .pcAfter = 0xFFF00010,
     .stop = "T05swbreak:;"},
    {.name = "VContStepAll",
     .requests = {"vCont;s:-1"},
     .how = Resume::Step,
     .pcAfter = 0xFFF00004,
     .stop = "T05"},
    {.name = "VContStepWithSignal",
     .requests = {"vCont;S05"},
     .how = Resume::Step,
     .pcAfter = 0xFFF00004,
     .stop = "T05"},
    {.name = "ToTheBudget",
     .requests = {"c"},
     .how = Resume::Continue,
     .pcAfter = 0xFFF00000 + 4 * 100000,
     .stop = "T18"},
    {.name = "StepBack",
     .requests = {"s", "s", "bs"},
     .how = Resume::ReverseStep,
     .pcAfter = 0xFFF00004,
     .stop = "T05",
     .history = true,
     .resumes = 3},
    {.name = "StepBackAtTheStart",
     .requests = {"bs"},
     .how = Resume::ReverseStep,
     .pcAfter = 0xFFF00000,
     .stop = "T05replaylog:begin;",
     .history = true},
    {.name = "BackToABreakpoint",
     .requests = {"s", "s", "s", "s", SUPPORTED, "Z0,fff00004,4", "bc"},
     .how = Resume::ReverseContinue,
     .pcAfter = 0xFFF00004,
     .stop = "T05swbreak:;",
     .history = true,
     .resumes = 5},
    {.name = "BackToTheStart",
     .requests = {"s", "s", "bc"},
     .how = Resume::ReverseContinue,
     .pcAfter = 0xFFF00000,
     .stop = "T05replaylog:begin;",
     .history = true,
     .resumes = 3},
    {.name = "StepAfterAWatchpointGoingBackRunsTheCore",
     .requests = {"Z2,100,4", "c", "bs"},
     .how = Resume::ReverseStep,
     .pcAfter = 0xFFF00000,
     .stop = "T05",
     .history = true,
     .resumes = 2},
};

class GdbRun : public GdbSession, public testing::WithParamInterface<RunCase> {};

TEST_P(GdbRun, ResumesAndReportsTheStop) {
    const RunCase &c = GetParam();
    // Added to the CPSR the core starts with, so that an instruction is two bytes long and a step
    // from fff00000 ends at fff00002.
    if (c.thumb)
        target.regs[CPSR_INDEX] |= CPSR_THUMB;
    target.keepsHistory = c.history;
    // The watchpoint case: the first instruction writes the watched word.
    target.accesses[0xFFF00000] = {WatchKind::Write, 0x100, 4, 0x55};
    const auto replies = session(c.requests);
    // Each request, resumes included, must be answered exactly once, or the last reply would not
    // be the one of the last resume.
    ASSERT_EQ(replies.size(), c.requests.size());
    EXPECT_EQ(target.resumes, c.resumes);
    EXPECT_EQ(target.lastResume, c.how);
    EXPECT_EQ(target.regs[PC_INDEX], c.pcAfter);
    // The expected reply is built from the core after the session. That is valid because the last
    // request is the one that resumes, and nothing moves the core afterwards.
    EXPECT_EQ(replies.back(), stopReply(target, c.stop));
}

INSTANTIATE_TEST_SUITE_P(Packets, GdbRun, testing::ValuesIn(RUN_CASES), printRun);

TEST_F(GdbSession, WatchpointStopNamesTheAccess) {
    struct Row {
        WatchKind set;      // the watchpoint
        WatchKind accessed; // the access the program makes
        const char *stop;   // empty: no stop there
    };
    // The name in the reply follows the kind of watchpoint and not the access: an access
    // watchpoint says awatch for a read and for a write. A write watchpoint ignores reads and a
    // read watchpoint ignores writes.
    const Row rows[] = {
        {WatchKind::Write, WatchKind::Write, "T05watch:00000196;"},
        {WatchKind::Read, WatchKind::Read, "T05rwatch:00000196;"},
        {WatchKind::Access, WatchKind::Read, "T05awatch:00000196;"},
        {WatchKind::Access, WatchKind::Write, "T05awatch:00000196;"},
        {WatchKind::Write, WatchKind::Read, ""},
        {WatchKind::Read, WatchKind::Write, ""},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(testing::Message() << int(r.set) << " " << int(r.accessed));
        target = FakeTarget();
        channel = ScriptedChannel();
        // The watchpoint covers 0x194 to 0x197 and the access touches 0x196 and 0x197. They
        // overlap without starting at the same address, so the reply shows which one is reported:
        // the access's, 196.
        target.accesses[0xFFF00008] = {r.accessed, 0x196, 2, 0x55};
        // Ends the rows that must not stop at the watchpoint: they run fifty instructions and
        // report T18.
        target.budget = 50;
        const char type = r.set == WatchKind::Write ? '2' : r.set == WatchKind::Read ? '3' : '4';
        const auto replies = session({std::string("Z") + type + ",194,4", "c"});
        ASSERT_EQ(replies.size(), 2u);
        if (*r.stop) {
            EXPECT_EQ(replies[1], stopReply(target, r.stop));
            // The accessing instruction is at fff00008, and the core stops once it has finished,
            // so the pc is one instruction further on.
            EXPECT_EQ(target.regs[PC_INDEX], 0xFFF0000Cu); // after the access
        } else {
            EXPECT_EQ(replies[1], stopReply(target, "T18"));
        }
    }
}

// After a watchpoint hit gdb removes the watchpoint, steps once and puts it back, expecting that
// the access has yet to happen. This core stops after the access, so running that step would carry
// the program one instruction too far. The server has to answer it without resuming, once, and
// pass the next step on.
TEST_F(GdbSession, StepOverTheWatchedAccessTakesNoInstruction) {
    target.accesses[0xFFF00008] = {WatchKind::Write, 0x100, 4, 0x5A};
    const auto replies =
        session({"Z2,100,4", "c", "z2,100,4", "vCont;s:1;c", "Z2,100,4", "vCont;s:1;c"});
    ASSERT_EQ(replies.size(), 6u);
    // The pc is given by hand, as for the other replies below: by now the core stands at fff00010,
    // after the last step.
    EXPECT_EQ(replies[1], stopReply(target, "T05watch:00000100;", 0xFFF0000C));
    // gdb's step over the store: answered, no instruction run.
    EXPECT_EQ(replies[3], stopReply(target, "T05", 0xFFF0000C));
    // The next step is the user's: one instruction.
    EXPECT_EQ(replies[5], stopReply(target, "T05", 0xFFF00010));
    // The two resumes are the continue and the second step. The continue runs three instructions,
    // at fff00000, fff00004 and fff00008, and the step the fourth.
    EXPECT_EQ(target.resumes, 2u);
    EXPECT_EQ(target.instructions, 4u);
}

// The step that goes unanswered by the core is tied to the request directly after the watchpoint
// stop. Here a continue comes instead, and it must run; the step after it must run as well and not
// be swallowed late.
TEST_F(GdbSession, ContinueAfterAWatchpointRunsTheCore) {
    target.accesses[0xFFF00008] = {WatchKind::Write, 0x100, 4, 0x5A};
    target.budget = 10;
    const auto replies = session({"Z2,100,4", "c", "z2,100,4", "c", "s"});
    ASSERT_EQ(replies.size(), 5u);
    // The budget counts the whole run: three instructions up to the watchpoint and seven after it,
    // so the pc is 10 * 4 = 0x28 past the start.
    EXPECT_EQ(replies[3], stopReply(target, "T18", 0xFFF00028));
    // Two continues and the step. The step finds the budget used up and moves nothing, so this
    // count is what shows that it reached the core.
    EXPECT_EQ(target.resumes, 3u);
}

// The end of the program takes two stages. The first continue brings the verdict as a normal stop,
// with the core still there to be examined, and the next one brings the exit status and ends the
// session.
TEST_F(GdbSession, VerdictGoesToTheConsoleThenContinuingExits) {
    struct Row {
        const char *name;
        Signal signal;
        int status;
        const char *stop;
        const char *exit;
    };
    // The stop's number is the signal in hex, so Segv, 11, gives T0b. The exit status is set apart
    // from the signal and appears after the W.
    const Row rows[] = {
        {"HandOff", Signal::Trap, 0, "T05", "W00"},
        {"Undefined", Signal::Illegal, 1, "T04", "W01"},
        {"Abort", Signal::Segv, 1, "T0b", "W01"},
        {"Budget", Signal::CpuLimit, 1, "T18", "W01"},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.name);
        target = FakeTarget();
        channel = ScriptedChannel();
        target.endAt = 0xFFF00020;
        target.verdict = StopReason::signalled(r.signal);
        target.verdict.console = std::string("verdict: ") + r.name + "\n";
        target.exitStatus = r.status;
        // The "g" at the end must stay unanswered, as the session is over with the exit reply. The
        // replies are therefore the console text, the stop, the repeated stop and the exit: four.
        const auto replies = session({"c", "?", "c", "g"}, End::Exited);
        ASSERT_EQ(replies.size(), 4u);
        EXPECT_EQ(replies[0], "O" + hexText(target.verdict.console));
        // Comparing with the core after the exit works because the fake, once it has ended,
        // reports the exit before it would run another instruction.
        EXPECT_EQ(replies[1], stopReply(target, r.stop));
        EXPECT_EQ(replies[2], stopReply(target, r.stop)) << "? repeats the last stop";
        EXPECT_EQ(replies[3], r.exit);
        EXPECT_EQ(target.resumes, 2u);
    }
}

TEST_F(GdbSession, LongConsoleTextInSeveralPackets) {
    std::string text;
    // Three packets' worth of characters is six of hex digits, so the text can't fit into a few
    // packets by chance. The running number makes the lines differ, and a piece that is lost,
    // repeated or swapped changes the joined result.
    for (int i = 0; text.size() < 3 * MAX_PACKET; ++i)
        text += "line " + std::to_string(i) + " of the verdict\n";
    target.endAt = 0xFFF00004;
    target.verdict.console = text;
    const auto replies = session({"c"});
    ASSERT_GE(replies.size(), 3u);
    std::string hex;
    // Everything before the last reply must be console output. The digits are joined before they
    // are compared, so the test does not fix where the server cuts the text.
    for (size_t i = 0; i + 1 < replies.size(); ++i) {
        ASSERT_EQ(replies[i][0], 'O');
        hex += replies[i].substr(1);
    }
    EXPECT_EQ(hex, hexText(text));
    EXPECT_EQ(replies.back(), stopReply(target, "T05"));
}

// Built by hand and not with session(), because the interrupt is a bare byte without a frame and
// the polling interval has to be set on the server.
TEST_F(GdbSession, InterruptStopsTheRunningCore) {
    channel.add(framed("QStartNoAckMode"));
    channel.add("+");
    channel.add(framed("c"));
    channel.add("\x03", 3); // arrives after the core has run a while
    channel.add(framed("p19"));
    // Far more than the test lets the core run, so that a missed interrupt can't pass as a stop at
    // the budget.
    target.budget = 1u << 30;
    GdbServer server(target, channel);
    // With a look at the connection on every poll, the few held-back receives are used up within a
    // few instructions, which is what the bound of ten below relies on.
    server.interruptPoll().setInterval(1);
    EXPECT_EQ(server.serve(), End::Disconnected);
    const auto replies = split(channel.sent);
    ASSERT_EQ(replies.size(), 4u);
    EXPECT_EQ(replies[2], stopReply(target, "T02"));
    // The session goes on after the interrupt: the next packet is read and answered.
    EXPECT_EQ(replies[3], be(target.regs[CPSR_INDEX]));
    EXPECT_GT(target.instructions, 0u);
    EXPECT_LT(target.instructions, 10u);
}

TEST_F(GdbSession, InterruptThatCameWithTheContinueStopsAtOnce) {
    channel.add(framed("QStartNoAckMode"));
    channel.add("+");
    // Both arrive in one chunk, so the interrupt is already in the server's hands when the core is
    // resumed. It must be seen before the first instruction and not after a whole polling
    // interval.
    channel.add(framed("c") + "\x03");
    // Held back from looks that don't wait, so it stays out of the way during the run. Once the
    // core has stopped the server waits for input, and a waiting receive gets it at once.
    channel.add(framed("?"), 100);
    GdbServer server(target, channel);
    EXPECT_EQ(server.serve(), End::Disconnected);
    const auto replies = split(channel.sent);
    ASSERT_EQ(replies.size(), 4u);
    EXPECT_EQ(replies[2], stopReply(target, "T02"));
    EXPECT_EQ(replies[3], replies[2]);
    EXPECT_EQ(target.instructions, 0u);
}

// The first session shows the core halted and answering. The second has a new server, which starts
// with acknowledgements on; the "+" is for the status packet, and the stray byte before it draws
// no reply and does not resume the core.
TEST_F(GdbSession, InterruptWhileHaltedIsIgnored) {
    EXPECT_EQ(session({"?"}).size(), 1u);
    channel = ScriptedChannel();
    channel.add("\x03");
    channel.add(framed("?"));
    GdbServer server(target, channel);
    EXPECT_EQ(server.serve(), End::Disconnected);
    EXPECT_EQ(split(channel.sent), (std::vector<std::string>{"+", stopReply(target, "T05")}));
    EXPECT_EQ(target.resumes, 0u);
}

TEST_F(GdbSession, PollLooksAtTheConnectionOnceEveryInterval) {
    GdbServer server(target, channel);
    InterruptPoll &poll = server.interruptPoll();
    poll.setInterval(100);
    channel.add("\x03", 9); // there for the tenth look
    // 999 polls at an interval of 100 look at the connection at polls 100, 200 and so on up to
    // 900: nine receives, each of which takes one off the chunk's hold-back count. Poll 1000 is
    // the tenth look and finds the byte.
    for (int i = 1; i < 1000; ++i)
        ASSERT_FALSE(poll.poll()) << "poll " << i;
    EXPECT_EQ(channel.receives, 9u);
    EXPECT_TRUE(poll.poll());
    EXPECT_EQ(channel.receives, 10u);
    EXPECT_TRUE(poll.requested());
    // Once seen, the request stays set, and further polls report it without another look at the
    // connection.
    EXPECT_TRUE(poll.poll());
    EXPECT_EQ(channel.receives, 10u);
}

TEST_F(GdbSession, ConnectionLostWhileRunning) {
    channel.add(framed("QStartNoAckMode"));
    channel.add("+");
    // Nothing is queued after this, so the channel reports the hang-up at the first look during
    // the run. session() adds a held-back chunk to prevent exactly that in the other tests.
    channel.add(framed("c"));
    target.budget = 1u << 30;
    GdbServer server(target, channel);
    server.interruptPoll().setInterval(1);
    EXPECT_EQ(server.serve(), End::Disconnected);
    // Nothing is sent after the continue: there is no one to tell.
    EXPECT_EQ(split(channel.sent), (std::vector<std::string>{"+", "OK"}));
    EXPECT_LT(target.instructions, 10u);
}

TEST_F(GdbSession, SessionEnds) {
    struct Row {
        const char *name;
        std::string request;
        End end;
        std::vector<std::string> replies;
    };
    // A detach and vKill are confirmed before the session ends; a plain "k" has no reply. Each way
    // out must also be told apart by the value that serve() returns.
    const Row rows[] = {
        {"Detach", "D", End::Detached, {"OK"}},
        {"DetachPid", "D;1", End::Detached, {"OK"}},
        {"Kill", "k", End::Killed, {}},
        {"KillPid", "vKill;1", End::Killed, {"OK"}},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.name);
        target = FakeTarget();
        channel = ScriptedChannel();
        // What follows the end is never read.
        EXPECT_EQ(session({r.request, "g"}, r.end), r.replies);
        // The two chunks left over are the "g" and the empty one that session() adds at the end.
        // The size is asserted so that front() is called on a queue that holds something.
        ASSERT_EQ(channel.chunks.size(), 2u);
        EXPECT_EQ(channel.chunks.front().bytes, framed("g"));
        EXPECT_EQ(target.resumes, 0u);
    }
}

TEST_F(GdbSession, KillThatArrivedJustBeforeTheHangUpStillKills) {
    channel.add(framed("k"));
    // The channel now hands over the bytes and reports the hang-up in the same call. The server
    // has to work through what it received before it acts on the hang-up, or the kill would turn
    // into a mere disconnect.
    channel.hangUpWithLast = true;
    GdbServer server(target, channel);
    EXPECT_EQ(server.serve(), End::Killed);
    // Not even an acknowledgement goes out for the kill, although they are still switched on.
    EXPECT_EQ(channel.sent, "");
}

TEST_F(GdbSession, FailedSendEndsTheSession) {
    channel.add(framed("g"));
    channel.add("+");
    // Every send fails from the first on, so the session ends while input is still queued: a
    // debugger that can't be answered counts as gone.
    channel.sendFails = true;
    GdbServer server(target, channel);
    EXPECT_EQ(server.serve(), End::Disconnected);
}

// Acknowledgements, before and after QStartNoAckMode: what the server sends for each chunk the
// debugger sends.
struct AckCase {
    const char *name;
    std::vector<std::string> chunks;
    std::vector<std::string> sent;
};

void PrintTo(const AckCase &c, std::ostream *os) {
    *os << c.name;
}

std::string printAck(const testing::TestParamInfo<AckCase> &info) {
    return info.param.name;
}

// The stop reply of an untouched core, spelled out. It is defined above ACK_CASES because that
// table copies it during initialisation.
const std::string STATUS = "T05thread:01;0d:00080000;0e:fff00c01;0f:fff00000;19:600000d3;";

// A checksum is the sum of the payload's bytes modulo 256, so "?" has 3f and "$?#3e" is refused
// with '-'. Nine '-' bring eight resends, and then the server goes on with the next packet. A new
// packet counts as the acknowledgement of the last reply; an interrupt byte does not, so the '-'
// after it still causes a resend. An oversized packet gets E05 if its checksum is right. Without
// acknowledgements the checksum isn't looked at, and even "#zz" is accepted.
const AckCase ACK_CASES[] = {
    {.name = "AckedBothWays", .chunks = {"+", "$?#3f", "+"}, .sent = {"+", STATUS}},
    {.name = "BadChecksumAskedAgain",
     .chunks = {"$?#3e", "$?#3f", "+"},
     .sent = {"-", "+", STATUS}},
    {.name = "NakResends",
     .chunks = {"$?#3f", "-", "-", "+"},
     .sent = {"+", STATUS, STATUS, STATUS}},
    {.name = "NakForeverGivesUpAndGoesOn",
     .chunks = {"$?#3f", "---------", "$qC#b4", "+"},
     .sent = {"+", STATUS, STATUS, STATUS, STATUS, STATUS, STATUS, STATUS, STATUS, STATUS, "+",
              "QC01"}},
    {.name = "NextPacketStandsForTheAck",
     .chunks = {"$?#3f", "$qC#b4", "$qsThreadInfo#c8"},
     .sent = {"+", STATUS, "+", "QC01", "+", "l"}},
    {.name = "InterruptIsNoAck",
     .chunks = {"$?#3f", "\x03", "-", "+"},
     .sent = {"+", STATUS, STATUS}},
    {.name = "Oversized",
     .chunks = {framed(std::string(MAX_PACKET + 1, 'm')), "+"},
     .sent = {"+", "E05"}},
    {.name = "OversizedWithBadChecksum",
     .chunks = {"$" + std::string(MAX_PACKET + 1, 'm') + "#00"},
     .sent = {"-"}},
    {.name = "Malformed", .chunks = {framed("*!m"), "+"}, .sent = {"+", "E01"}},
    {.name = "NoAckMode",
     .chunks = {"$QStartNoAckMode#b0", "+", "$?#3f", "$qC#b4"},
     .sent = {"+", "OK", STATUS, "QC01"}},
    {.name = "NoAckModeIgnoresChecksums",
     .chunks = {"$QStartNoAckMode#b0", "+", "$?#00", "$qC#zz"},
     .sent = {"+", "OK", STATUS, "QC01"}},
    {.name = "NoAckModeOversized",
     .chunks = {"$QStartNoAckMode#b0", "+", framed(std::string(MAX_PACKET + 1, 'm'))},
     .sent = {"+", "OK", "E05"}},
    {.name = "NoAckModeStrayAcks",
     .chunks = {"$QStartNoAckMode#b0", "+", "+-+", "$qC#b4"},
     .sent = {"+", "OK", "QC01"}},
    {.name = "PacketSplitOverChunks", .chunks = {"$q", "C#", "b", "4", "+"}, .sent = {"+", "QC01"}},
    {.name = "TwoPacketsInOneChunk",
     .chunks = {"$qC#b4+$?#3f", "+"},
     .sent = {"+", "QC01", "+", STATUS}},
};

class GdbAcks : public testing::TestWithParam<AckCase> {};

// Uses a core and a channel of its own and not the session fixture, whose opening would switch off
// the acknowledgements under test.
TEST_P(GdbAcks, AsTheProtocolWants) {
    const AckCase &c = GetParam();
    FakeTarget target;
    ScriptedChannel channel;
    // How the bytes are cut into chunks is part of some cases: a packet may be spread over several
    // receives, or two may come in one.
    for (const std::string &chunk : c.chunks)
        channel.add(chunk);
    GdbServer server(target, channel);
    EXPECT_EQ(server.serve(), End::Disconnected);
    EXPECT_EQ(split(channel.sent), c.sent);
}

INSTANTIATE_TEST_SUITE_P(Session, GdbAcks, testing::ValuesIn(ACK_CASES), printAck);

// While the core runs, the server has to look at its input for an interrupt but can't answer
// packets. What arrives then must not pile up without a limit, and 5000 bytes in one go are enough
// to end the session.
TEST_F(GdbSession, FloodOfInputsWhileRunningDropsTheConnection) {
    channel.add(framed("QStartNoAckMode"));
    channel.add("+");
    channel.add(framed("c"));
    channel.add(std::string(5000, '+'), 2);
    // Keeps the channel open for far longer than the run lasts. With it, a disconnect within ten
    // instructions comes from the flood and not from the script running out.
    channel.add(framed("?"), 1000);
    target.budget = 1u << 30;
    GdbServer server(target, channel);
    server.interruptPoll().setInterval(1);
    EXPECT_EQ(server.serve(), End::Disconnected);
    EXPECT_LT(target.instructions, 10u);
}

} // namespace
