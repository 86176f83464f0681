/*
 * Calls the semihosting operations of a simulated ARM program one at a time and checks the result
 * word, guest memory, console output, warnings and host files. Each test builds the host side with
 * make, which takes whether a root folder is configured, then puts strings or parameter blocks
 * into fake memory and issues the operation. Results come back as a word, as text in console, or
 * as bytes in BUF; refusals show up in warnings, which some loops clear between cases. Console,
 * time and information calls are tested first, then files inside the root. The last part tries
 * paths and links that lead out of the root and checks that the folders around it stay as they
 * were.
 */
#include <gtest/gtest.h>

#include <ostream>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "fixture.h"
#include "param_name.h"

namespace {

using namespace shtest;

// Adds nothing to SemihostHost. The simulator's own class is written sim::Semihost where a test
// constructs it, which keeps the two names apart.
class Semihost : public SemihostHost {};

// ---- console

TEST_F(Semihost, Write0WritesUpToTheNulAndLeavesR0) {
    make(false);
    mem.putString(BUF, "asserted DI reset\n");
    mem.putString(BUF + 0x40, "x");
    EXPECT_EQ(call(sh::SYS_WRITE0, BUF), NO_RESULT);
    EXPECT_EQ(call(sh::SYS_WRITE0, BUF + 0x40), NO_RESULT);
    // One entry per call: the texts of two calls are not joined, and the NUL is part of neither.
    ASSERT_EQ(console.size(), 2u);
    EXPECT_EQ(console[0].second, "asserted DI reset\n");
    EXPECT_EQ(console[1].second, "x");
    EXPECT_TRUE(warnings.empty());
}

TEST_F(Semihost, Write0OfAnEmptyStringWritesNothing) {
    make(false);
    mem.putString(BUF, "");
    EXPECT_EQ(call(sh::SYS_WRITE0, BUF), NO_RESULT);
    EXPECT_TRUE(console.empty());
}

// The parameter points to the character and is not the character itself. putBytes is given no NUL,
// as the call takes exactly one byte.
TEST_F(Semihost, WritecWritesOneCharacter) {
    make(false);
    mem.putBytes(BUF, "Q");
    EXPECT_EQ(call(sh::SYS_WRITEC, BUF), NO_RESULT);
    EXPECT_EQ(consoleText(), "Q");
}

// A string that SYS_WRITE0 must refuse. fill prepares the memory around addr before the call is
// made; what becomes part of the test's name.
struct BadString {
    const char *what;
    uint32_t addr;
    std::function<void(simtest::FakeMemory &)> fill;
};

// GoogleTest finds this by argument type and prints the case by name; without it a failure would
// show the struct as raw bytes.
void PrintTo(const BadString &b, std::ostream *os) {
    *os << b.what;
}

class Write0Refuses : public Semihost, public ::testing::WithParamInterface<BadString> {};

// Nothing may reach the console, not even the readable start of a string that turns out bad, so
// the whole string has to be checked before any of it is written.
TEST_P(Write0Refuses, GivesTheErrorResultAndAWarningAndWritesNothing) {
    make(false);
    GetParam().fill(mem);
    EXPECT_EQ(call(sh::SYS_WRITE0, GetParam().addr), ERR);
    EXPECT_TRUE(console.empty());
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_NE(warnings[0].find("SYS_WRITE0"), std::string::npos) << warnings[0];
}

INSTANTIATE_TEST_SUITE_P(
    Strings, Write0Refuses,
    ::testing::Values(BadString{"unmapped", UNMAPPED, [](simtest::FakeMemory &) {}},
                      // Runs off the end of mapped memory before a NUL.
                      BadString{
                          "runs off the end", MAIN + 0x30000 - 4,
                          [](simtest::FakeMemory &m) { m.putBytes(MAIN + 0x30000 - 4, "abcd"); }},
                      // Would wrap from the top of the address space to mapped memory at 0.
                      BadString{"wraps around", 0xFFFFFFFE,
                                [](simtest::FakeMemory &m) {
                                    // The two bytes at 0xFFFFFFFE and 0xFFFFFFFF are followed by
                                    // address 0 in 32-bit arithmetic. A reader that wrapped would
                                    // find "abcd" and a NUL there and succeed.
                                    m.putBytes(0xFFFFFFFE, "ab");
                                    m.putString(0, "cd");
                                }},
                      // No NUL within the longest string taken.
                      BadString{"too long", BIG,
                                [](simtest::FakeMemory &m) {
                                    // MAX_STRING characters put the NUL one byte too far: the
                                    // limit counts the NUL as well.
                                    m.putString(BIG, std::string(sh::MAX_STRING, 'A'));
                                }}),
    [](const ::testing::TestParamInfo<BadString> &info) {
        // GoogleTest accepts only letters, digits and underscores in a test name, so the spaces
        // are replaced.
        std::string n = info.param.what;
        for (char &c : n)
            if (c == ' ')
                c = '_';
        return n;
    });

// The other side of the "too long" case: MAX_STRING - 1 characters and the NUL fill the limit
// exactly.
TEST_F(Semihost, Write0TakesTheLongestStringThatFits) {
    make(false);
    mem.putString(BIG, std::string(sh::MAX_STRING - 1, 'B'));
    EXPECT_EQ(call(sh::SYS_WRITE0, BIG), NO_RESULT);
    EXPECT_EQ(consoleText().size(), sh::MAX_STRING - 1);
}

TEST_F(Semihost, WritecOfAnUnmappedCharacterIsAnError) {
    make(false);
    EXPECT_EQ(call(sh::SYS_WRITEC, UNMAPPED), ERR);
    EXPECT_TRUE(console.empty());
    EXPECT_TRUE(warned("SYS_WRITEC"));
}

// The mode picks the stream behind ":tt": 0 (read) is the input, 4 (write) is stdout and 8
// (append) is stderr.
TEST_F(Semihost, TtyOpensTheConsoleStreamsByMode) {
    make(false);
    uint32_t in = open(":tt", 0), out = open(":tt", 4), err = open(":tt", 8);
    for (uint32_t h : {in, out, err}) {
        EXPECT_NE(h, 0u);
        EXPECT_NE(h, ERR);
        EXPECT_EQ(onHandle(sh::SYS_ISTTY, h), 1u);
    }
    // SYS_WRITE and SYS_READ return the number of bytes not transferred, so 0 is full success and
    // a result equal to the length means nothing was moved.
    EXPECT_EQ(write(out, "to stdout"), 0u);
    EXPECT_EQ(write(err, "to stderr"), 0u);
    EXPECT_EQ(consoleText(ConsoleStream::Out), "to stdout");
    EXPECT_EQ(consoleText(ConsoleStream::Err), "to stderr");
    // The console has no input in a simulated run: end of file at once.
    EXPECT_EQ(read(in, 16), 16u);
    EXPECT_EQ(write(in, "nowhere"), ERR);
    // The console has no length and no position, so both calls fail even though the handle is
    // valid.
    EXPECT_EQ(onHandle(sh::SYS_FLEN, out), ERR);
    EXPECT_EQ(seek(out, 0), ERR);
    EXPECT_EQ(onHandle(sh::SYS_CLOSE, out), 0u);
    EXPECT_EQ(write(out, "closed"), ERR);
    EXPECT_EQ(call(sh::SYS_ERRNO, 0), static_cast<uint32_t>(EBADF));
    // Misuse of a handle is reported through the result and errno alone; it gives no warning.
    EXPECT_TRUE(warnings.empty());
}

TEST_F(Semihost, WriteOfAnUnmappedBufferIsAnError) {
    make(false);
    uint32_t out = open(":tt", 4);
    mem.putWords(PARAM, {out, UNMAPPED, 4});
    EXPECT_EQ(call(sh::SYS_WRITE, PARAM), ERR);
    // A length that reaches past mapped memory.
    mem.putWords(PARAM, {out, MAIN, 0x40000});
    EXPECT_EQ(call(sh::SYS_WRITE, PARAM), ERR);
    // Added to MAIN in 32 bits, this length wraps to MAIN - 1, so a check that compares only the
    // end address would let it pass.
    mem.putWords(PARAM, {out, MAIN, 0xFFFFFFFF});
    EXPECT_EQ(call(sh::SYS_WRITE, PARAM), ERR);
    EXPECT_TRUE(console.empty());
    EXPECT_EQ(warnings.size(), 3u);
}

// Unlike a read from ":tt", which reports end of file quietly, this call has no handle and answers
// with the error result and a warning.
TEST_F(Semihost, ReadcHasNoInput) {
    make(false);
    EXPECT_EQ(call(sh::SYS_READC, 0), ERR);
    EXPECT_TRUE(warned("SYS_READC"));
}

// ---- time, from the simulated cycles and clock

TEST_F(Semihost, TimeCallsFollowTheSimulatedCycles) {
    make(false);
    // 567000000 cycles / 162000000 Hz = 3.5 s. SYS_CLOCK counts hundredths of a second, so 350;
    // SYS_TIME counts whole seconds and drops the half, so 3.
    cycles = 3ull * 162000000 + 81000000; // 3.5 s at 162 MHz
    EXPECT_EQ(call(sh::SYS_CLOCK, 0), 350u);
    EXPECT_EQ(call(sh::SYS_TIME, 0), 3u);
    EXPECT_EQ(call(sh::SYS_TICKFREQ, 0), 162000000u);
    // Needs more than 32 bits, so that both words of the result are seen: 0x23456789 low and 0x1
    // high.
    cycles = 0x123456789ull;
    mem.putWords(BUF, {0, 0});
    EXPECT_EQ(call(sh::SYS_ELAPSED, BUF), 0u);
    // Least significant word at the lower address, each word big-endian.
    EXPECT_EQ(mem.get32(BUF), 0x23456789u);
    EXPECT_EQ(mem.get32(BUF + 4), 0x1u);
    EXPECT_EQ(mem.getBytes(BUF, 4), std::string("\x23\x45\x67\x89", 4));
}

// A frequency of 0 stands for an undefined clock. SYS_CLOCK and SYS_TICKFREQ then fail, while
// SYS_TIME answers 0, and no call may divide by the frequency.
TEST_F(Semihost, TimeWithoutAClockIsUnknown) {
    make(false);
    hz = 0;
    cycles = 1000000;
    EXPECT_EQ(call(sh::SYS_CLOCK, 0), ERR);
    EXPECT_EQ(call(sh::SYS_TICKFREQ, 0), ERR);
    EXPECT_EQ(call(sh::SYS_TIME, 0), 0u);
    // Elapsed ticks are cycles, known without a clock.
    EXPECT_EQ(call(sh::SYS_ELAPSED, BUF), 0u);
    EXPECT_EQ(mem.get32(BUF), 1000000u);
}

TEST_F(Semihost, ElapsedIntoUnmappedMemoryIsAnError) {
    make(false);
    // The result takes eight bytes and only four are left before the end of mapped memory: the
    // first word would fit, the second would not.
    EXPECT_EQ(call(sh::SYS_ELAPSED, MAIN + 0x30000 - 4), ERR);
    EXPECT_TRUE(warned("SYS_ELAPSED"));
}

// ---- information calls

TEST_F(Semihost, HeapinfoFillsTheBlockItsParameterPointsTo) {
    // The parameter is the address of a word that in turn holds the address of the block, so there
    // is one more step than in the other calls.
    make(false);
    mem.put32(PARAM, BUF);
    EXPECT_EQ(call(sh::SYS_HEAPINFO, PARAM), 0u);
    // The four words are heap base, heap limit, stack base and stack limit. Heap and stack start
    // at the same address, the heap growing up to 0xFF000 and the stack down to 0.
    EXPECT_EQ(mem.get32(BUF), 0x00080000u);
    EXPECT_EQ(mem.get32(BUF + 4), 0x000FF000u);
    EXPECT_EQ(mem.get32(BUF + 8), 0x00080000u);
    EXPECT_EQ(mem.get32(BUF + 12), 0u);
    // The pointer word must survive: the block is written where it points, not over it.
    EXPECT_EQ(mem.get32(PARAM), BUF);
    mem.put32(PARAM, UNMAPPED);
    EXPECT_EQ(call(sh::SYS_HEAPINFO, PARAM), ERR);
}

TEST_F(Semihost, GetCmdlineFillsABufferThatIsLargeEnough) {
    make(false);
    // The command line has 18 characters, so 19 bytes are the smallest buffer that also holds the
    // NUL. The length written back is 18, without the NUL.
    mem.putWords(PARAM, {BUF, 19});
    EXPECT_EQ(call(sh::SYS_GET_CMDLINE, PARAM), 0u);
    EXPECT_EQ(mem.getString(BUF), "boot.elf --verbose");
    EXPECT_EQ(mem.get32(PARAM), BUF);
    EXPECT_EQ(mem.get32(PARAM + 4), 18u);
    // No room for the NUL.
    mem.putWords(PARAM, {BUF + 0x100, 18});
    EXPECT_EQ(call(sh::SYS_GET_CMDLINE, PARAM), ERR);
    EXPECT_EQ(mem.getString(BUF + 0x100), "");
    mem.putWords(PARAM, {UNMAPPED, 64});
    EXPECT_EQ(call(sh::SYS_GET_CMDLINE, PARAM), ERR);
    EXPECT_TRUE(warned("SYS_GET_CMDLINE"));
}

// The top bit decides: 0x7FFFFFFF is still a success, 0x80000000 is the first error.
TEST_F(Semihost, IserrorTellsNegativeResults) {
    make(false);
    const std::pair<uint32_t, uint32_t> cases[] = {
        {0, 0}, {5, 0}, {0x7FFFFFFF, 0}, {ERR, 1}, {0x80000000, 1}};
    for (const auto &c : cases) {
        mem.put32(PARAM, c.first);
        EXPECT_EQ(call(sh::SYS_ISERROR, PARAM), c.second) << std::hex << c.first;
    }
}

TEST_F(Semihost, SystemIsAlwaysRefused) {
    // A root gives access to files but not to commands, so both settings must refuse. The file
    // that the command would create is looked for in the working directory and in the root.
    for (bool withRoot : {false, true}) {
        warnings.clear();
        make(withRoot);
        mem.putString(NAME, "touch pwned");
        mem.putWords(PARAM, {NAME, 11});
        EXPECT_EQ(call(sh::SYS_SYSTEM, PARAM), ERR);
        EXPECT_TRUE(warned("SYS_SYSTEM refused"));
        EXPECT_FALSE(fs::exists("pwned"));
        if (withRoot) {
            EXPECT_FALSE(fs::exists(root + "/pwned"));
        }
    }
}

TEST_F(Semihost, UnknownOperationsFail) {
    make(false);
    // Numbers the semihosting interface leaves undefined, some right beside defined ones: 0x0B
    // lies between SYS_SEEK (0x0A) and SYS_FLEN (0x0C). The two large ones check that the number
    // is not cut to a byte.
    for (uint32_t op : {0x00u, 0x0Bu, 0x17u, 0x19u, 0x32u, 0x100u, 0xFFFFFFFFu}) {
        warnings.clear();
        EXPECT_EQ(call(op, 0), ERR) << op;
        EXPECT_TRUE(warned("unsupported operation")) << op;
    }
    EXPECT_EQ(call(sh::SYS_ERRNO, 0), static_cast<uint32_t>(ENOSYS));
}

// Every call that takes a parameter block fails, with a warning, when the block is not mapped.
class UnmappedBlock : public Semihost, public ::testing::WithParamInterface<uint32_t> {};

TEST_P(UnmappedBlock, GivesTheErrorResultAndAWarning) {
    // With a root, so that the file calls cannot fail merely for the lack of one.
    make(true);
    // Wholly unmapped; a first word with two bytes inside mapped memory and two past its end; and
    // a word that would wrap from the top of the address space to 0.
    for (uint32_t param : {UNMAPPED, MAIN + 0x30000 - 2, 0xFFFFFFFEu}) {
        warnings.clear();
        EXPECT_EQ(call(GetParam(), param), ERR) << std::hex << param;
        EXPECT_FALSE(warnings.empty()) << std::hex << param;
    }
}

INSTANTIATE_TEST_SUITE_P(Operations, UnmappedBlock,
                         ::testing::Values(sh::SYS_OPEN, sh::SYS_CLOSE, sh::SYS_WRITE, sh::SYS_READ,
                                           sh::SYS_ISERROR, sh::SYS_ISTTY, sh::SYS_SEEK,
                                           sh::SYS_FLEN, sh::SYS_TMPNAM, sh::SYS_REMOVE,
                                           sh::SYS_RENAME, sh::SYS_GET_CMDLINE, sh::SYS_HEAPINFO,
                                           sh::SYS_ELAPSED),
                         test::PrintedName());

TEST_F(Semihost, BadHandlesFail) {
    make(true);
    for (uint32_t op : {sh::SYS_CLOSE, sh::SYS_ISTTY, sh::SYS_FLEN})
        EXPECT_EQ(onHandle(op, 99), ERR) << op;
    // Handle 0 is not a valid handle: successful opens are expected to give other numbers.
    EXPECT_EQ(write(0, "x"), ERR);
    EXPECT_EQ(read(0, 4), ERR);
    EXPECT_EQ(seek(12345, 0), ERR);
    EXPECT_EQ(call(sh::SYS_ERRNO, 0), static_cast<uint32_t>(EBADF));
}

// Modes run from 0 to 11, so 12 is the first bad one. It has to be refused before the host is
// asked, or the file might be created.
TEST_F(Semihost, OpenWithABadModeFails) {
    make(true);
    EXPECT_EQ(open("file", 12), ERR);
    EXPECT_EQ(open(":tt", 99), ERR);
    EXPECT_FALSE(fs::exists(root + "/file"));
}

// ---- the features pseudo-file

TEST_F(Semihost, FeaturesFileReportsSeparateStdoutAndStderr) {
    make(false);
    uint32_t h = open(":semihosting-features", 0);
    ASSERT_NE(h, ERR);
    EXPECT_EQ(onHandle(sh::SYS_FLEN, h), 5u);
    EXPECT_EQ(onHandle(sh::SYS_ISTTY, h), 0u);
    EXPECT_EQ(read(h, 8), 3u); // five of eight bytes
    // Four identifying bytes, then one byte of feature bits, where 0x02 announces the separate
    // stdout and stderr.
    EXPECT_EQ(mem.getBytes(BUF, 5), std::string("SHFB\x02", 5));
    EXPECT_EQ(read(h, 8), 8u); // end of file
    EXPECT_EQ(seek(h, 4), 0u);
    EXPECT_EQ(read(h, 1), 0u);
    EXPECT_EQ(mem.getBytes(BUF, 1), "\x02");
    // The file is five bytes long, so position 6 lies past its end.
    EXPECT_EQ(seek(h, 6), ERR);
    EXPECT_EQ(onHandle(sh::SYS_CLOSE, h), 0u);
    EXPECT_EQ(open(":semihosting-features", 4), ERR);
    // Handle 1 was freed by the close above, and the refused open before this one used up no
    // number.
    EXPECT_EQ(open(":semihosting-features", 1), 1u);
}

// ---- files: only with a root, only inside it

TEST_F(Semihost, FileOperationsWithoutARootFail) {
    make(false);
    // The file does exist on the host, so the refusals come from the missing root and not from a
    // missing file.
    writeHostFile(dir.path() + "/present", "x");
    EXPECT_EQ(open("present", 0), ERR);
    EXPECT_EQ(open(dir.path() + "/present", 0), ERR);
    EXPECT_EQ(open("new", 4), ERR);
    EXPECT_EQ(remove("present"), ERR);
    EXPECT_EQ(rename("present", "other"), ERR);
    mem.putWords(PARAM, {BUF, 1, 64});
    EXPECT_EQ(call(sh::SYS_TMPNAM, PARAM), ERR);
    EXPECT_TRUE(warned("no semihosting root"));
    EXPECT_FALSE(fs::exists("new"));
    EXPECT_FALSE(fs::exists("other"));
}

// The root is checked in the constructor, so a bad setting stops the run before the program makes
// any call.
TEST_F(Semihost, ARootThatIsNoDirectoryIsRefused) {
    sim::SemihostConfig c;
    c.root = dir.path() + "/missing";
    EXPECT_THROW(sim::Semihost(mem, c), std::runtime_error);
    writeHostFile(dir.path() + "/plain", "x");
    c.root = dir.path() + "/plain";
    EXPECT_THROW(sim::Semihost(mem, c), std::runtime_error);
}

// One file goes through write, read, append and truncate in turn; each stage relies on the
// contents left by the one before.
TEST_F(Semihost, WritesReadsSeeksAndMeasuresFilesInTheRoot) {
    make(true);
    uint32_t h = open("out.txt", 4);
    ASSERT_NE(h, ERR);
    EXPECT_NE(h, 0u);
    EXPECT_EQ(onHandle(sh::SYS_ISTTY, h), 0u);
    EXPECT_EQ(write(h, "hello, "), 0u);
    EXPECT_EQ(write(h, "world"), 0u);
    EXPECT_EQ(onHandle(sh::SYS_FLEN, h), 12u);
    EXPECT_EQ(onHandle(sh::SYS_CLOSE, h), 0u);
    EXPECT_EQ(readFile(root + "/out.txt"), "hello, world");

    h = open("out.txt", 1);
    ASSERT_NE(h, ERR);
    EXPECT_EQ(read(h, 5), 0u);
    EXPECT_EQ(mem.getBytes(BUF, 5), "hello");
    EXPECT_EQ(seek(h, 7), 0u);
    EXPECT_EQ(read(h, 10), 5u); // five of ten
    EXPECT_EQ(mem.getBytes(BUF, 5), "world");
    EXPECT_EQ(read(h, 4), 4u);    // end of file
    EXPECT_EQ(write(h, "x"), 1u); // opened for reading: nothing written
    EXPECT_EQ(onHandle(sh::SYS_CLOSE, h), 0u);

    h = open("out.txt", 8); // append
    EXPECT_EQ(write(h, "!"), 0u);
    EXPECT_EQ(onHandle(sh::SYS_CLOSE, h), 0u);
    EXPECT_EQ(readFile(root + "/out.txt"), "hello, world!");

    h = open("out.txt", 6); // w+: truncates
    EXPECT_EQ(onHandle(sh::SYS_FLEN, h), 0u);
    EXPECT_EQ(onHandle(sh::SYS_CLOSE, h), 0u);
    EXPECT_TRUE(warnings.empty());
}

// Links are allowed as long as they end inside the root: one names a file, the other a folder in
// the middle of a path.
TEST_F(Semihost, FilesInSubdirectoriesAndThroughInnerLinksAreReached) {
    make(true);
    fs::create_directory(root + "/sub");
    writeHostFile(root + "/sub/data", "inner");
    fs::create_symlink("sub/data", root + "/alias");
    fs::create_directory_symlink("sub", root + "/subdir");
    for (const char *path : {"sub/data", "alias", "subdir/data", "./sub/data"}) {
        uint32_t h = open(path, 0);
        ASSERT_NE(h, ERR) << path;
        EXPECT_EQ(read(h, 5), 0u) << path;
        EXPECT_EQ(mem.getBytes(BUF, 5), "inner") << path;
        EXPECT_EQ(onHandle(sh::SYS_CLOSE, h), 0u);
    }
    EXPECT_TRUE(warnings.empty());
}

TEST_F(Semihost, ReadIntoAnUnmappedBufferFailsBeforeConsumingTheFile) {
    make(true);
    writeHostFile(root + "/data", "abcdef");
    uint32_t h = open("data", 0);
    mem.putWords(PARAM, {h, UNMAPPED, 3});
    EXPECT_EQ(call(sh::SYS_READ, PARAM), ERR);
    EXPECT_TRUE(warned("SYS_READ"));
    // The failed call must not move the file position: this read has to give "abc". Had the three
    // bytes been consumed, it would give "def".
    EXPECT_EQ(read(h, 3), 0u);
    EXPECT_EQ(mem.getBytes(BUF, 3), "abc");
}

TEST_F(Semihost, MissingFilesGiveTheHostErrno) {
    make(true);
    EXPECT_EQ(open("absent", 0), ERR);
    EXPECT_EQ(call(sh::SYS_ERRNO, 0), static_cast<uint32_t>(ENOENT));
    EXPECT_EQ(remove("absent"), ERR);
    EXPECT_EQ(call(sh::SYS_ERRNO, 0), static_cast<uint32_t>(ENOENT));
}

TEST_F(Semihost, OnlyRegularFilesAreOpened) {
    make(true);
    fs::create_directory(root + "/adir");
    // A plain open of a FIFO blocks until the other end is opened, which would hang the whole
    // simulation.
    ASSERT_EQ(::mkfifo((root + "/fifo").c_str(), 0600), 0);
    EXPECT_EQ(open("adir", 0), ERR);
    EXPECT_EQ(open("fifo", 0), ERR); // and does not wait for a writer
    EXPECT_EQ(open("fifo", 4), ERR); // nor for a reader
    EXPECT_TRUE(warned("not a regular file") || warned("fifo"));
}

// Each open of ":tt" takes a handle of its own, so the table can be filled without any files.
TEST_F(Semihost, OpenHandlesAreLimited) {
    make(false);
    std::vector<uint32_t> handles;
    for (unsigned i = 0; i < sh::MAX_OPEN; ++i) {
        handles.push_back(open(":tt", 4));
        ASSERT_NE(handles.back(), ERR) << i;
    }
    EXPECT_EQ(open(":tt", 4), ERR);
    EXPECT_EQ(call(sh::SYS_ERRNO, 0), static_cast<uint32_t>(EMFILE));
    EXPECT_EQ(onHandle(sh::SYS_CLOSE, handles[10]), 0u);
    EXPECT_EQ(open(":tt", 4), handles[10]); // the lowest free number again
}

TEST_F(Semihost, TmpnamNamesAFileInTheRoot) {
    make(true);
    // The block holds the buffer, an identifier and the buffer's length. The identifier is padded
    // to three digits, 7 giving 007; 256 is the first one refused.
    mem.putWords(PARAM, {BUF, 7, 64});
    EXPECT_EQ(call(sh::SYS_TMPNAM, PARAM), 0u);
    std::string name = mem.getString(BUF);
    EXPECT_EQ(name, "bootsim-tmp-007");
    // The same identifier gives the same name, and the name can be opened.
    mem.putWords(PARAM, {BUF + 0x100, 7, 64});
    EXPECT_EQ(call(sh::SYS_TMPNAM, PARAM), 0u);
    EXPECT_EQ(mem.getString(BUF + 0x100), name);
    uint32_t h = open(name, 4);
    EXPECT_NE(h, ERR);
    EXPECT_TRUE(fs::exists(root + "/" + name));
    mem.putWords(PARAM, {BUF, 256, 64});
    EXPECT_EQ(call(sh::SYS_TMPNAM, PARAM), ERR);
    // The name has 15 characters (12 and three digits), so it needs 16 bytes with its NUL.
    mem.putWords(PARAM, {BUF, 1, 15}); // no room for the NUL
    EXPECT_EQ(call(sh::SYS_TMPNAM, PARAM), ERR);
}

TEST_F(Semihost, RemovesAndRenamesInsideTheRoot) {
    make(true);
    fs::create_directory(root + "/sub");
    writeHostFile(root + "/a", "A");
    EXPECT_EQ(rename("a", "sub/b"), 0u);
    EXPECT_FALSE(fs::exists(root + "/a"));
    EXPECT_EQ(readFile(root + "/sub/b"), "A");
    EXPECT_EQ(remove("sub/b"), 0u);
    EXPECT_FALSE(fs::exists(root + "/sub/b"));
    // A directory is not removed.
    EXPECT_EQ(remove("sub"), ERR);
    EXPECT_TRUE(fs::exists(root + "/sub"));
    EXPECT_TRUE(warnings.empty());
}

// Ways out of the root: each is refused with a warning, and nothing outside is read, created,
// changed or removed.
struct Escape {
    const char *what;
    const char *path;
};

// Prints the path as written in the table, so the absolute case shows its marker and not the
// temporary folder.
void PrintTo(const Escape &b, std::ostream *os) {
    *os << b.path;
}

class Confinement : public Semihost, public ::testing::WithParamInterface<Escape> {
  protected:
    // Runs afresh for each test. The folder outside lies beside the root, and dir holds both.
    // Relative links count from the folder they are in, so the one in sub needs two steps up. The
    // dangling link's target does not exist: opening it for writing would create a file outside.
    void SetUp() override {
        makeWithOutside();
        writeHostFile(dir.path() + "/secret", "secret");
        fs::create_symlink(outside + "/secret", root + "/abslink");
        fs::create_symlink("../outside/secret", root + "/rellink");
        fs::create_symlink(outside + "/newfile", root + "/dangling");
        fs::create_directory_symlink(outside, root + "/dirlink");
        fs::create_directory(root + "/sub");
        fs::create_directory_symlink("../../outside", root + "/sub/up");
        absolute = outside + "/secret";
    }

    // The path of the case, with the absolute one filled in.
    std::string path() const {
        // The temporary folder is known only at run time, so the table holds a marker that is
        // replaced here.
        std::string p = GetParam().path;
        return p == "ABSOLUTE" ? absolute : p;
    }

    // newfile is what a write through the links would create and moved is what a rename would
    // leave behind; the two secrets show whether anything was overwritten, appended to or removed.
    void expectOutsideUntouched() {
        EXPECT_EQ(readFile(outside + "/secret"), "secret");
        EXPECT_EQ(readFile(dir.path() + "/secret"), "secret");
        EXPECT_FALSE(fs::exists(outside + "/newfile"));
        EXPECT_FALSE(fs::exists(outside + "/moved"));
        EXPECT_FALSE(fs::exists(dir.path() + "/moved"));
    }

    std::string absolute;
};

TEST_P(Confinement, OpenForReadingIsRefused) {
    EXPECT_EQ(open(path(), 0), ERR);
    EXPECT_FALSE(warnings.empty());
    EXPECT_EQ(consoleText(), "");
}

// Mode 4 would truncate or create the target and mode 8 would append to it, so the outside is
// checked after each.
TEST_P(Confinement, OpenForWritingIsRefused) {
    EXPECT_EQ(open(path(), 4), ERR);
    EXPECT_FALSE(warnings.empty());
    expectOutsideUntouched();
    EXPECT_EQ(open(path(), 8), ERR);
    expectOutsideUntouched();
}

// The result is not checked, only that nothing outside the root has changed.
TEST_P(Confinement, RemoveLeavesTheOutsideAlone) {
    remove(path());
    expectOutsideUntouched();
}

// Tries the path first as the target, then as the source. A refused rename must also leave the
// file in the root under its old name.
TEST_P(Confinement, RenameCannotMoveOutOrIn) {
    writeHostFile(root + "/mine", "mine");
    EXPECT_EQ(rename("mine", path()), ERR);
    EXPECT_EQ(readFile(root + "/mine"), "mine");
    EXPECT_EQ(rename(path(), "moved"), ERR);
    EXPECT_FALSE(fs::exists(root + "/moved"));
    EXPECT_FALSE(warnings.empty());
    expectOutsideUntouched();
}

// "sub/../mine" would end inside the root and is refused all the same: ".." is not allowed
// anywhere in a path, wherever it leads.
INSTANTIATE_TEST_SUITE_P(
    Paths, Confinement,
    ::testing::Values(Escape{"parent", "../secret"}, Escape{"parent_twice", "../outside/secret"},
                      Escape{"parent_inside", "sub/../../secret"},
                      Escape{"parent_that_stays_inside", "sub/../mine"},
                      Escape{"absolute", "ABSOLUTE"}, Escape{"absolute_root", "/etc/passwd"},
                      Escape{"link_absolute", "dirlink/secret"},
                      Escape{"link_relative", "sub/up/secret"},
                      Escape{"link_dir_new_file", "dirlink/newfile"},
                      Escape{"link_dir_moved", "dirlink/moved"},
                      Escape{"deep_parent", "../../../../proc/self/root/etc/passwd"}),
    [](const ::testing::TestParamInfo<Escape> &info) { return std::string(info.param.what); });

// Links in the root that point out: opening through them is refused; removing or renaming the
// link itself only changes the root.
class OutwardLink : public Confinement {};

// Modes 0, 4 and 10 read, truncate and append with reading. Here the link is the last part of the
// path, whereas the paths above pass through a linked folder.
TEST_P(OutwardLink, CannotBeOpenedOrWrittenThrough) {
    EXPECT_EQ(open(GetParam().path, 0), ERR);
    EXPECT_EQ(open(GetParam().path, 4), ERR);
    EXPECT_EQ(open(GetParam().path, 10), ERR);
    EXPECT_TRUE(warned("leads outside the semihosting root"));
    expectOutsideUntouched();
}

// Removal acts on the name in the root and does not follow it, so it succeeds even for the
// dangling link.
TEST_P(OutwardLink, RemovingTheLinkRemovesOnlyTheLink) {
    EXPECT_EQ(remove(GetParam().path), 0u);
    EXPECT_FALSE(fs::is_symlink(root + "/" + GetParam().path));
    expectOutsideUntouched();
}

INSTANTIATE_TEST_SUITE_P(Links, OutwardLink,
                         ::testing::Values(Escape{"absolute", "abslink"},
                                           Escape{"relative", "rellink"},
                                           Escape{"dangling", "dangling"}),
                         [](const ::testing::TestParamInfo<Escape> &info) {
                             return std::string(info.param.what);
                         });

TEST_F(Semihost, AbsolutePathsAndParentsAreRefusedBeforeTheHostIsAsked) {
    make(true);
    writeHostFile(root + "/a", "A");
    // The first path names a file that exists in the root, yet its absolute form is refused. There
    // is no "x", so a warning about ".." and not a missing-file error shows that the text of the
    // path is judged first.
    const std::pair<std::string, const char *> cases[] = {
        {root + "/a", "absolute paths are refused"},
        {"/a", "absolute paths are refused"},
        {"..", "\"..\" is refused"},
        {"x/..", "\"..\" is refused"},
        {"x/../a", "\"..\" is refused"},
    };
    for (const auto &c : cases) {
        warnings.clear();
        EXPECT_EQ(open(c.first, 0), ERR) << c.first;
        ASSERT_EQ(warnings.size(), 1u) << c.first;
        EXPECT_TRUE(warned(c.second)) << warnings[0];
        EXPECT_EQ(call(sh::SYS_ERRNO, 0), static_cast<uint32_t>(EACCES));
    }
    // Names that merely contain dots are names.
    writeHostFile(root + "/..a", "B");
    // Only a whole component equal to ".." counts, so a search for two dots anywhere in the path
    // would refuse too much.
    writeHostFile(root + "/a..", "C");
    EXPECT_NE(open("..a", 0), ERR);
    EXPECT_NE(open("a..", 0), ERR);
}

TEST_F(Semihost, PathsWithNulOrNoNameAreRefused) {
    make(true);
    writeHostFile(root + "/a", "A");
    // The length is given explicitly, or the string would end at its NUL. Cut there, the path
    // would be "a", a file that exists, and the open would wrongly succeed.
    mem.putBytes(NAME, std::string("a\0b", 3));
    mem.putWords(PARAM, {NAME, 0, 3});
    EXPECT_EQ(call(sh::SYS_OPEN, PARAM), ERR);
    mem.putWords(PARAM, {NAME, 0, 0});
    EXPECT_EQ(call(sh::SYS_OPEN, PARAM), ERR);
    mem.putWords(PARAM, {NAME, 0, sh::MAX_PATH + 1});
    EXPECT_EQ(call(sh::SYS_OPEN, PARAM), ERR);
    // "." and a trailing slash leave no file name to act on; they are refused both for removal and
    // as the target of a rename.
    EXPECT_EQ(remove("."), ERR);
    EXPECT_EQ(remove("sub/"), ERR);
    EXPECT_EQ(rename("a", "."), ERR);
    EXPECT_TRUE(fs::exists(root + "/a"));
    EXPECT_GE(warnings.size(), 5u);
}

} // namespace
