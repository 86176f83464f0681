// The calls as a whole: the one error rule, the exit requests and what each call costs.

#include <gtest/gtest.h>

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <ostream>

#include "fixture.h"

namespace {

using namespace shtest;
using Act = std::function<uint32_t(SemihostHost &)>;

// ---- every failure sets the guest's errno, and warns where the host has something to say

struct Failure {
    // The row's label: PrintTo shows it in messages and testName builds the test's name from it,
    // so it has to differ from the other rows'.
    const char *what;
    // Passed to make; when set, the test body also fills the root with the files and links that
    // the rows below name.
    bool withRoot;
    // Runs after make and may prepare guest memory or open handles first; what it returns is
    // compared with result.
    Act act;
    int err;
    // True stands for exactly one warning during act and false for none, so a preparing call that
    // warned would fail the row too.
    bool warns;
    // ERR in most rows. A write returns the number of bytes it did not write instead, so a refused
    // write of "xy" gives 2.
    uint32_t result; // what the call returns
};

// GoogleTest finds this by argument-dependent lookup; without it a failing row would be printed as
// the raw bytes of the struct.
void PrintTo(const Failure &f, std::ostream *os) {
    *os << f.what;
}

// SemihostHost already brings in the GoogleTest fixture base, so only the parameter interface is
// added; TestWithParam would bring in that base a second time.
class ErrorRule : public SemihostHost, public ::testing::WithParamInterface<Failure> {};

// Runs one row: builds the host, plants a different errno, clears the warnings that this caused,
// then makes the failing call and checks its result, errno and number of warnings.
TEST_P(ErrorRule, SetsTheErrnoOfTheFailureAndWarnsAsTheHostDoes) {
    const Failure &f = GetParam();
    make(f.withRoot);
    if (f.withRoot) {
        fs::create_directory(dir.path() + "/outside");
        writeHostFile(dir.path() + "/outside/secret", "secret");
        // Two ways out through symbolic links: abslink is itself a link to the file, while dirlink
        // is a folder on the way to it, which the row that removes dirlink/secret uses.
        fs::create_symlink(dir.path() + "/outside/secret", root + "/abslink");
        fs::create_directory_symlink(dir.path() + "/outside", root + "/dirlink");
        fs::create_directory(root + "/adir");
        writeHostFile(root + "/data", "data");
        // A hard link has no target path to follow, so it looks like a regular file inside the
        // root and shows only in its link count, here 2. The assertion matters because a missing
        // link would make the row fail with the errno of a missing file.
        ASSERT_EQ(::link((dir.path() + "/outside/secret").c_str(), (root + "/hard").c_str()), 0);
    }
    // An errno from an earlier failure that this one must replace.
    call(f.err == ENOSYS ? sh::SYS_SYSTEM : 0x100u, 0);
    // The row that expects ENOSYS is preceded by SYS_SYSTEM, whose own row expects EPERM; the
    // others are preceded by operation 0x100. The assertion proves that the old errno differs, so
    // the check after act cannot pass on a leftover value.
    ASSERT_NE(guestErrno(), static_cast<uint32_t>(f.err));
    // The planted failure may have warned; only warnings from act are to be counted.
    warnings.clear();

    EXPECT_EQ(f.act(*this), f.result);
    EXPECT_EQ(guestErrno(), static_cast<uint32_t>(f.err)) << std::strerror(f.err);
    EXPECT_EQ(warnings.size(), f.warns ? 1u : 0u) << (warnings.empty() ? "" : warnings[0]);
}

// Opens ":tt", which semihosting takes as the console: mode 0 is its input and mode 4 its output.
// The check is an EXPECT because GoogleTest's ASSERT macros cannot be used in a function that
// returns a value.
uint32_t openConsole(SemihostHost &t, uint32_t mode) {
    uint32_t h = t.open(":tt", mode);
    EXPECT_NE(h, ERR);
    return h;
}

// Each row runs as a test of its own with a new fixture, so handles, files and a changed hz do not
// carry over. Most rows keep the rest of the call valid, so that only the named cause can explain
// the errno.
INSTANTIATE_TEST_SUITE_P(
    Failures, ErrorRule,
    ::testing::Values(
        // Guest memory.
        Failure{"parameter block unmapped", false,
                [](SemihostHost &t) { return t.call(sh::SYS_CLOSE, UNMAPPED); }, EFAULT, true, ERR},
        Failure{"buffer unmapped", false,
                [](SemihostHost &t) {
                    // The block is handle, buffer, length. openConsole runs before putWords stores
                    // the block, since arguments are evaluated first, so nothing that the open
                    // does to guest memory can overwrite these words.
                    t.mem.putWords(PARAM, {openConsole(t, 4), UNMAPPED, 4});
                    return t.call(sh::SYS_WRITE, PARAM);
                },
                EFAULT, true, ERR},
        Failure{"buffer longer than any transfer", false,
                [](SemihostHost &t) {
                    // One byte over the limit. The buffer address is a usable one, so it is the
                    // length alone that is refused, with the same EFAULT as an unmapped buffer.
                    t.mem.putWords(PARAM, {openConsole(t, 4), BUF, sh::MAX_TRANSFER + 1});
                    return t.call(sh::SYS_WRITE, PARAM);
                },
                EFAULT, true, ERR},
        Failure{"result buffer unmapped", true,
                [](SemihostHost &t) {
                    // The block is buffer, number, length. Number and length are acceptable here,
                    // which leaves the buffer as the cause.
                    t.mem.putWords(PARAM, {UNMAPPED, 1, 64});
                    return t.call(sh::SYS_TMPNAM, PARAM);
                },
                EFAULT, true, ERR},
        Failure{"result block unmapped", false,
                [](SemihostHost &t) {
                    // SYS_HEAPINFO goes through two addresses: PARAM is mapped and holds a pointer
                    // to the result block, and it is that pointer which leads nowhere.
                    t.mem.put32(PARAM, UNMAPPED);
                    return t.call(sh::SYS_HEAPINFO, PARAM);
                },
                EFAULT, true, ERR},
        Failure{"character unmapped", false,
                [](SemihostHost &t) { return t.call(sh::SYS_WRITEC, UNMAPPED); }, EFAULT, true,
                ERR},
        Failure{"string runs out of memory", false,
                [](SemihostHost &t) { return t.call(sh::SYS_WRITE0, UNMAPPED); }, EFAULT, true,
                ERR},
        Failure{"string without a NUL", false,
                [](SemihostHost &t) {
                    // MAX_STRING letters fill the whole length that the host scans, so no NUL
                    // turns up within it. The memory is readable, hence EINVAL and not the EFAULT
                    // of a string that runs out of memory.
                    t.mem.putString(BIG, std::string(sh::MAX_STRING, 'A'));
                    return t.call(sh::SYS_WRITE0, BIG);
                },
                EINVAL, true, ERR},
        Failure{"exit block unmapped", false,
                [](SemihostHost &t) { return t.call(sh::SYS_EXIT_EXTENDED, UNMAPPED); }, EFAULT,
                true, ERR},
        // Handles.
        Failure{"no such handle", false,
                [](SemihostHost &t) { return t.onHandle(sh::SYS_CLOSE, 99); }, EBADF, false, ERR},
        Failure{"bad mode", true, [](SemihostHost &t) { return t.open("new", 12); }, EINVAL, true,
                ERR},
        Failure{"too many open", false,
                [](SemihostHost &t) {
                    // Fills the handle table. openConsole checks each open, so a table that is
                    // full too early shows up here and not as the expected EMFILE of the open
                    // after the loop.
                    for (unsigned i = 0; i < sh::MAX_OPEN; ++i)
                        openConsole(t, 4);
                    return t.open(":tt", 4);
                },
                EMFILE, false, ERR},
        Failure{"features for writing", false,
                [](SemihostHost &t) { return t.open(":semihosting-features", 4); }, EACCES, false,
                ERR},
        Failure{"writing the console input", false,
                [](SemihostHost &t) { return t.write(openConsole(t, 0), "x"); }, EBADF, false, ERR},
        Failure{"seeking the console", false,
                [](SemihostHost &t) { return t.seek(openConsole(t, 4), 0); }, ESPIPE, false, ERR},
        Failure{"writing a file opened for reading", true,
                [](SemihostHost &t) { return t.write(t.open("data", 0), "xy"); }, EBADF, false, 2},
        Failure{"temporary name number", true,
                [](SemihostHost &t) {
                    // Semihosting numbers temporary names from 0 to 255, so 256 is the first one
                    // outside the range.
                    t.mem.putWords(PARAM, {BUF, 256, 64});
                    return t.call(sh::SYS_TMPNAM, PARAM);
                },
                EINVAL, false, ERR},
        Failure{"command line buffer too small", false,
                [](SemihostHost &t) {
                    // The second word is the size of the buffer, and 4 bytes cannot hold the
                    // command line.
                    t.mem.putWords(PARAM, {BUF, 4});
                    return t.call(sh::SYS_GET_CMDLINE, PARAM);
                },
                ERANGE, false, ERR},
        // The root.
        Failure{"no root", false, [](SemihostHost &t) { return t.open("data", 0); }, EACCES, true,
                ERR},
        Failure{"empty path", true,
                [](SemihostHost &t) {
                    // The block is name, mode, length. The path's length comes from the third
                    // word, so 0 makes the path empty whatever is stored at NAME.
                    t.mem.putWords(PARAM, {NAME, 0, 0});
                    return t.call(sh::SYS_OPEN, PARAM);
                },
                ENOENT, true, ERR},
        Failure{"path too long", true,
                [](SemihostHost &t) {
                    // One over the limit, to be refused for its length before the name is looked
                    // up, as ENAMETOOLONG and not ENOENT shows.
                    t.mem.putWords(PARAM, {NAME, 0, sh::MAX_PATH + 1});
                    return t.call(sh::SYS_OPEN, PARAM);
                },
                ENAMETOOLONG, true, ERR},
        Failure{"absolute path", true, [](SemihostHost &t) { return t.open("/etc/passwd", 0); },
                EACCES, true, ERR},
        Failure{"link out of the root", true, [](SemihostHost &t) { return t.open("abslink", 0); },
                EXDEV, true, ERR},
        Failure{"not a regular file", true, [](SemihostHost &t) { return t.open("adir", 0); },
                EACCES, true, ERR},
        Failure{"hard link", true, [](SemihostHost &t) { return t.open("hard", 0); }, EMLINK, true,
                ERR},
        Failure{"missing file", true, [](SemihostHost &t) { return t.open("absent", 0); }, ENOENT,
                false, ERR},
        Failure{"names no file", true, [](SemihostHost &t) { return t.remove("."); }, EINVAL, true,
                ERR},
        Failure{"parent out of the root", true,
                [](SemihostHost &t) { return t.remove("dirlink/secret"); }, EXDEV, true, ERR},
        Failure{"removing a directory", true, [](SemihostHost &t) { return t.remove("adir"); },
                EISDIR, false, ERR},
        Failure{"quota", true,
                [](SemihostHost &t) {
                    // Calls make again, now with a limit of 2. Of the five bytes two fit, and the
                    // result is the 3 that were not written.
                    t.make(true, 2);
                    return t.write(t.open("new", 4), "abcde");
                },
                EDQUOT, true, 3},
        // The rest.
        Failure{"unsupported operation", false, [](SemihostHost &t) { return t.call(0x17, 0); },
                ENOSYS, true, ERR},
        Failure{"host command", false, [](SemihostHost &t) { return t.call(sh::SYS_SYSTEM, 0); },
                EPERM, true, ERR},
        Failure{"console input", false, [](SemihostHost &t) { return t.call(sh::SYS_READC, 0); },
                EIO, true, ERR},
        Failure{"clock unknown", false,
                [](SemihostHost &t) {
                    // Set after the test body has called make, so the row depends on the host
                    // looking at hz when the call comes and not when it is built.
                    t.hz = 0;
                    return t.call(sh::SYS_CLOCK, 0);
                },
                EINVAL, false, ERR},
        Failure{"tick frequency unknown", false,
                [](SemihostHost &t) {
                    t.hz = 0;
                    return t.call(sh::SYS_TICKFREQ, 0);
                },
                EINVAL, false, ERR}),
    [](const ::testing::TestParamInfo<Failure> &info) { return testName(info.param.what); });

// ---- exit requests

struct Exit {
    const char *what;
    // Decides how the test passes block: the extended call gets its address, the plain one gets
    // its first word.
    uint32_t op;
    std::vector<uint32_t> block; // SYS_EXIT_EXTENDED: its block; SYS_EXIT: the reason alone
    uint32_t reason;
    // A plain SYS_EXIT carries no status, so 0 is expected for an application exit and none for
    // another reason. The extended call keeps its second word whatever the reason is.
    std::optional<uint32_t> status;
    const char *text;
    // True only for an application exit with status 0; a status of 3 or another reason makes it
    // false.
    bool success;
};

void PrintTo(const Exit &e, std::ostream *os) {
    *os << e.what;
}

class ExitRequests : public SemihostHost, public ::testing::WithParamInterface<Exit> {};

// An exit call is recorded and not acted on: the host keeps the request for the caller to read,
// and NO_RESULT says that the guest's R0 is left alone.
TEST_P(ExitRequests, AreRecordedWithReasonAndStatusAndLeaveR0) {
    const Exit &e = GetParam();
    make(false);
    EXPECT_FALSE(host->exitRequest());
    // SYS_EXIT takes the reason itself as its parameter, so each row needs at least one word in
    // block. The extended call takes the address of the block instead.
    uint32_t param = e.block[0];
    if (e.op == sh::SYS_EXIT_EXTENDED) {
        mem.putWords(PARAM, e.block);
        param = PARAM;
    }
    EXPECT_EQ(call(e.op, param), NO_RESULT);
    // Fatal, because the next line dereferences the optional.
    ASSERT_TRUE(host->exitRequest());
    const sim::ExitRequest &r = *host->exitRequest();
    EXPECT_EQ(r.op, e.op);
    EXPECT_EQ(r.reason, e.reason);
    EXPECT_EQ(r.status, e.status);
    EXPECT_EQ(r.describe(), e.text);
    EXPECT_EQ(r.success(), e.success);
    EXPECT_TRUE(warnings.empty());
}

// The rows cover the forms of the text. An application exit shows its status as a signed decimal,
// so 0xFFFFFFFF reads -1. Another reason shows the second word as a subcode in eight hex digits,
// so 7 reads 0x00000007. A reason without a name is shown as a number.
INSTANTIATE_TEST_SUITE_P(
    Reasons, ExitRequests,
    ::testing::Values(Exit{"application exit",
                           sh::SYS_EXIT,
                           {0x20026},
                           0x20026,
                           0,
                           "guest exit: ADP_Stopped_ApplicationExit, status 0",
                           true},
                      Exit{"run-time error",
                           sh::SYS_EXIT,
                           {0x20023},
                           0x20023,
                           std::nullopt,
                           "guest exit: ADP_Stopped_RunTimeErrorUnknown",
                           false},
                      Exit{"unknown reason",
                           sh::SYS_EXIT,
                           {0x12345},
                           0x12345,
                           std::nullopt,
                           "guest exit: reason 0x00012345",
                           false},
                      Exit{"extended success",
                           sh::SYS_EXIT_EXTENDED,
                           {0x20026, 0},
                           0x20026,
                           0,
                           "guest exit: ADP_Stopped_ApplicationExit, status 0",
                           true},
                      Exit{"extended failure",
                           sh::SYS_EXIT_EXTENDED,
                           {0x20026, 3},
                           0x20026,
                           3,
                           "guest exit: ADP_Stopped_ApplicationExit, status 3",
                           false},
                      Exit{"extended negative status",
                           sh::SYS_EXIT_EXTENDED,
                           {0x20026, 0xFFFFFFFF},
                           0x20026,
                           0xFFFFFFFF,
                           "guest exit: ADP_Stopped_ApplicationExit, status -1",
                           false},
                      Exit{"extended other reason",
                           sh::SYS_EXIT_EXTENDED,
                           {0x20024, 7},
                           0x20024,
                           7,
                           "guest exit: ADP_Stopped_InternalError, subcode 0x00000007",
                           false}),
    [](const ::testing::TestParamInfo<Exit> &info) { return testName(info.param.what); });

class ExitRequest : public SemihostHost {};

// A failure comes first and two application exits follow it. If a later request replaced the
// first, a run that had failed would be reported as a success.
TEST_F(ExitRequest, TheFirstStandsAndLaterCallsAreStillServed) {
    make(false);
    EXPECT_EQ(call(sh::SYS_EXIT, sh::ADP_Stopped_RunTimeErrorUnknown), NO_RESULT);
    mem.putWords(PARAM, {sh::ADP_Stopped_ApplicationExit, 0});
    EXPECT_EQ(call(sh::SYS_EXIT_EXTENDED, PARAM), NO_RESULT);
    EXPECT_EQ(call(sh::SYS_EXIT, sh::ADP_Stopped_ApplicationExit), NO_RESULT);
    ASSERT_TRUE(host->exitRequest());
    // Both fields are needed: the second request differs from the first in op, but the third has
    // the same op and differs only in its reason.
    EXPECT_EQ(host->exitRequest()->op, sh::SYS_EXIT);
    EXPECT_EQ(host->exitRequest()->reason, sh::ADP_Stopped_RunTimeErrorUnknown);
    // A recorded exit does not close the host, so output that the guest writes before it is
    // stopped still reaches the console.
    mem.putString(BUF, "after");
    EXPECT_EQ(call(sh::SYS_WRITE0, BUF), NO_RESULT);
    EXPECT_EQ(consoleText(), "after");
}

TEST_F(ExitRequest, WithAnUnmappedBlockIsNoRequest) {
    make(false);
    // The block is two words, and at MAIN_END - 4 only the first is mapped. A reason that could be
    // read without its status must not be recorded, and the call returns ERR where a valid exit
    // gives NO_RESULT.
    EXPECT_EQ(call(sh::SYS_EXIT_EXTENDED, MAIN_END - 4), ERR);
    EXPECT_FALSE(host->exitRequest());
    EXPECT_TRUE(warned("SYS_EXIT_EXTENDED"));
}

TEST(ExitReasonNames, AreTheStandardsNumbers) {
    const std::pair<uint32_t, const char *> names[] = {
        {0x20000, "ADP_Stopped_BranchThroughZero"},
        {0x20001, "ADP_Stopped_UndefinedInstr"},
        {0x20002, "ADP_Stopped_SoftwareInterrupt"},
        {0x20003, "ADP_Stopped_PrefetchAbort"},
        {0x20004, "ADP_Stopped_DataAbort"},
        {0x20005, "ADP_Stopped_AddressException"},
        {0x20006, "ADP_Stopped_IRQ"},
        {0x20007, "ADP_Stopped_FIQ"},
        {0x20020, "ADP_Stopped_BreakPoint"},
        {0x20021, "ADP_Stopped_WatchPoint"},
        {0x20022, "ADP_Stopped_StepComplete"},
        {0x20023, "ADP_Stopped_RunTimeErrorUnknown"},
        {0x20024, "ADP_Stopped_InternalError"},
        {0x20025, "ADP_Stopped_UserInterruption"},
        {0x20026, "ADP_Stopped_ApplicationExit"},
        {0x20027, "ADP_Stopped_StackOverflow"},
        {0x20028, "ADP_Stopped_DivisionByZero"},
        {0x20029, "ADP_Stopped_OSSpecific"},
    };
    for (const auto &n : names) {
        // Fatal, so the loop stops at the first number without a name.
        ASSERT_NE(sim::exitReasonName(n.first), nullptr) << std::hex << n.first;
        EXPECT_STREQ(sim::exitReasonName(n.first), n.second);
    }
    // The gaps sit at the edges of the named ranges: just after 0x20007, just before 0x20020 and
    // just after 0x20029. 0x26 is the application exit without its upper part, which must not be
    // taken for it.
    for (uint32_t gap : {0x0u, 0x20008u, 0x2001Fu, 0x2002Au, 0x26u})
        EXPECT_EQ(sim::exitReasonName(gap), nullptr) << std::hex << gap;
}

// ---- cost: a base per call, and a cycle for every byte copied from or to guest memory

struct CallCost {
    const char *what;
    bool withRoot;
    Act act; // the last call it makes is the one measured
    // Counts both directions: the parameter block and strings read from the guest, and results
    // written back to it. The count for a string includes its NUL when one was read.
    uint64_t bytes;
    uint64_t cycles; // 64 for the call, and one for each byte
};

void PrintTo(const CallCost &c, std::ostream *os) {
    *os << c.what;
}

class Cost : public SemihostHost, public ::testing::WithParamInterface<CallCost> {};

// What act returns is ignored, since refused calls are measured too. Both figures are for the last
// call alone: an open made on the way to a write is not part of them.
TEST_P(Cost, IsTheBasePlusTheBytesTheCallMoved) {
    const CallCost &c = GetParam();
    make(c.withRoot);
    if (c.withRoot)
        writeHostFile(root + "/data", std::string(40, 'd'));
    // A large call first: its bytes must not count for the next.
    mem.putString(BIG, std::string(1000, 'x'));
    call(sh::SYS_WRITE0, BIG);
    c.act(*this);
    EXPECT_EQ(host->lastCallBytes(), c.bytes);
    EXPECT_EQ(host->cost(), c.cycles);
}

constexpr uint64_t BLOCK3 = 12; // a parameter block of three words

INSTANTIATE_TEST_SUITE_P(
    Calls, Cost,
    ::testing::Values(
        CallCost{"clock", false, [](SemihostHost &t) { return t.call(sh::SYS_CLOCK, 0); }, 0, 64},
        CallCost{"unsupported", false, [](SemihostHost &t) { return t.call(0x17, 0); }, 0, 64},
        CallCost{"exit", false, [](SemihostHost &t) { return t.call(sh::SYS_EXIT, 0x20026); }, 0,
                 64},
        CallCost{"writec", false,
                 [](SemihostHost &t) {
                     // A single character has no NUL to read, so this is 1 byte and 64 + 1 = 65
                     // cycles.
                     t.mem.putBytes(BUF, "c");
                     return t.call(sh::SYS_WRITEC, BUF);
                 },
                 1, 65},
        CallCost{"write0 of five characters", false,
                 [](SemihostHost &t) {
                     // Five letters and the NUL make 6 bytes, so 64 + 6 = 70 cycles.
                     t.mem.putString(BUF, "hello");
                     return t.call(sh::SYS_WRITE0, BUF);
                 },
                 6, 70},
        CallCost{"write0 scanning 64 KiB for a NUL", false,
                 [](SemihostHost &t) {
                     // The scan gives up after 65536 bytes without reaching the NUL, and the
                     // failed call still costs all of them: 64 + 65536 = 65600.
                     t.mem.putString(BIG, std::string(sh::MAX_STRING, 'A'));
                     return t.call(sh::SYS_WRITE0, BIG);
                 },
                 64 * 1024, 65600},
        CallCost{"write0 running out of memory", false,
                 [](SemihostHost &t) {
                     // putBytes places just the ten letters, which end where the memory ends. They
                     // are copied before the eleventh byte is found missing, so the call costs 64
                     // + 10 = 74.
                     t.mem.putBytes(MAIN_END - 10, std::string(10, 'z'));
                     return t.call(sh::SYS_WRITE0, MAIN_END - 10);
                 },
                 10, 74},
        CallCost{"write of 1000 bytes", false,
                 [](SemihostHost &t) { return t.write(t.open(":tt", 4), std::string(1000, 'w')); },
                 BLOCK3 + 1000, 1076},
        CallCost{"write of 128 KiB", false,
                 [](SemihostHost &t) {
                     // Twice the length at which a string scan stops, which does not limit a write
                     // with a given length: 64 + 12 + 131072 = 131148.
                     t.mem.putWords(PARAM, {t.open(":tt", 4), BIG, 0x20000});
                     return t.call(sh::SYS_WRITE, PARAM);
                 },
                 BLOCK3 + 0x20000, 131148},
        CallCost{"write from unmapped memory", false,
                 [](SemihostHost &t) {
                     // Nothing of the 1000 bytes can be copied, so only the block counts: 64 + 12
                     // = 76.
                     t.mem.putWords(PARAM, {t.open(":tt", 4), UNMAPPED, 1000});
                     return t.call(sh::SYS_WRITE, PARAM);
                 },
                 BLOCK3, 76},
        // The buffer is taken first, then filled with what the file held.
        CallCost{"read of 100 bytes from a 40-byte file", true,
                 [](SemihostHost &t) { return t.read(t.open("data", 0), 100); }, BLOCK3 + 100 + 40,
                 216},
        CallCost{"open of the console", false, [](SemihostHost &t) { return t.open(":tt", 4); },
                 BLOCK3 + 3, 79},
        CallCost{"open of a file", true, [](SemihostHost &t) { return t.open("data", 0); },
                 BLOCK3 + 4, 80},
        // Refused calls cost what they copied before the refusal.
        CallCost{"write refused by the quota for its hole", true,
                 [](SemihostHost &t) {
                     // Mode 2 opens for update and keeps the 40 bytes. The write would start at
                     // 0xFFFFFFF0 and leave a huge hole, which the quota refuses, but the 16 bytes
                     // have been copied from the guest by then: 64 + 12 + 16 = 92.
                     const uint32_t h = t.open("data", 2);
                     t.seek(h, 0xFFFFFFF0);
                     return t.write(h, std::string(16, 'w'));
                 },
                 BLOCK3 + 16, 92},
        CallCost{"open of a name with a control character", true,
                 [](SemihostHost &t) { return t.open("ab\nc", 4); }, BLOCK3 + 4, 80},
        CallCost{"elapsed", false, [](SemihostHost &t) { return t.call(sh::SYS_ELAPSED, BUF); }, 8,
                 72},
        CallCost{"heapinfo", false,
                 [](SemihostHost &t) {
                     // One word is read for the pointer and four words are written as the result,
                     // so 64 + 4 + 16 = 84.
                     t.mem.put32(PARAM, BUF);
                     return t.call(sh::SYS_HEAPINFO, PARAM);
                 },
                 4 + 16, 84},
        CallCost{"command line", false,
                 [](SemihostHost &t) {
                     // Two words of block are read, 19 bytes of command line are written, and one
                     // word goes back into the block for the length: 64 + 8 + 19 + 4 = 95.
                     t.mem.putWords(PARAM, {BUF, 64});
                     return t.call(sh::SYS_GET_CMDLINE, PARAM);
                 },
                 8 + 19 + 4, 95}),
    [](const ::testing::TestParamInfo<CallCost> &info) { return testName(info.param.what); });

// A TEST_F may share the fixture with the TEST_P above, but it has no parameter, so GetParam must
// not be called here.
TEST_F(Cost, GrowsByOneCyclePerByteWritten) {
    make(false);
    uint32_t out = open(":tt", 4);
    uint64_t last = 0;
    // The lengths have to rise, as each cost is compared with the one before. 4096 and 4097 differ
    // by one byte across a page size, which would show a cost that is rounded to whole pages.
    for (uint32_t len : {0u, 1u, 2u, 4096u, 4097u}) {
        mem.putWords(PARAM, {out, BUF, len});
        call(sh::SYS_WRITE, PARAM);
        // Length 0 only sets the first value to compare with.
        if (len > 0) {
            EXPECT_GT(host->cost(), last) << len;
        }
        last = host->cost();
    }
    mem.putWords(PARAM, {out, BUF, 4096});
    call(sh::SYS_WRITE, PARAM);
    uint64_t page = host->cost();
    mem.putWords(PARAM, {out, BUF, 0});
    call(sh::SYS_WRITE, PARAM);
    // Both calls pay the same base and the same 12 bytes of block, which cancel out: (64 + 12 +
    // 4096) - (64 + 12) = 4096. The check therefore holds whatever the base is.
    EXPECT_EQ(page - host->cost(), 4096u);
}

} // namespace
