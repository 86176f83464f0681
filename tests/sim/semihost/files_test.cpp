// The file calls: the standard's fopen mode numbers, and the quota on what the guest writes.

#include <gtest/gtest.h>

#include <fcntl.h>

#include <cerrno>
#include <ostream>

#include "core/notices.h"
#include "fixture.h"
#include "semihost/files.h"

namespace {

using namespace shtest;
using Access = sim::FopenMode::Access;

// ---- fopen modes

struct ModeCase {
    uint32_t number;
    const char *text;
    Access access;
    // The "+" and the "b" of the mode text.
    bool update, binary;
    // The complete flags for the host's open: access bits together with create, truncate or
    // append.
    int flags;
};

void PrintTo(const ModeCase &c, std::ostream *os) {
    *os << c.number << " (" << c.text << ")";
}

// Needs no host or guest memory, so it does not derive from the shared fixture: decoding is a
// plain function of the number.
class FopenModes : public ::testing::TestWithParam<ModeCase> {};

TEST_P(FopenModes, DecodeToTheModeAndItsOpenFlags) {
    const ModeCase &c = GetParam();
    std::optional<sim::FopenMode> m = sim::decodeFopenMode(c.number);
    // Must stop here when no mode comes back, because the lines below dereference it.
    ASSERT_TRUE(m);
    EXPECT_STREQ(m->text, c.text);
    EXPECT_EQ(m->access, c.access);
    EXPECT_EQ(m->update, c.update);
    EXPECT_EQ(m->binary, c.binary);
    // The binary modifier does not affect the flags: 0 and 1 both give O_RDONLY.
    EXPECT_EQ(m->flags(), c.flags);
}

// Both sets create a missing file. They differ for one that exists: truncating empties it, while
// appending keeps it and sends each write to its end.
constexpr int WRITE_NEW = O_CREAT | O_TRUNC;
constexpr int APPEND = O_CREAT | O_APPEND;

INSTANTIATE_TEST_SUITE_P(
    Numbers, FopenModes,
    ::testing::Values(ModeCase{0, "r", Access::Read, false, false, O_RDONLY},
                      ModeCase{1, "rb", Access::Read, false, true, O_RDONLY},
                      ModeCase{2, "r+", Access::Read, true, false, O_RDWR},
                      ModeCase{3, "r+b", Access::Read, true, true, O_RDWR},
                      ModeCase{4, "w", Access::Write, false, false, O_WRONLY | WRITE_NEW},
                      ModeCase{5, "wb", Access::Write, false, true, O_WRONLY | WRITE_NEW},
                      ModeCase{6, "w+", Access::Write, true, false, O_RDWR | WRITE_NEW},
                      ModeCase{7, "w+b", Access::Write, true, true, O_RDWR | WRITE_NEW},
                      ModeCase{8, "a", Access::Append, false, false, O_WRONLY | APPEND},
                      ModeCase{9, "ab", Access::Append, false, true, O_WRONLY | APPEND},
                      ModeCase{10, "a+", Access::Append, true, false, O_RDWR | APPEND},
                      ModeCase{11, "a+b", Access::Append, true, true, O_RDWR | APPEND}),
    [](const ::testing::TestParamInfo<ModeCase> &info) { return testName(info.param.text); });

TEST(FopenModeNumbers, PastElevenAreNoMode) {
    // The last two values are negative when taken as signed numbers, so a signed test for "at most
    // 11" would let them through.
    for (uint32_t n : {12u, 13u, 16u, 0x80000000u, 0xFFFFFFFFu})
        EXPECT_FALSE(sim::decodeFopenMode(n)) << n;
}

// The features pseudo-file is read only; the console opens by the mode's access.
class SpecialNames : public SemihostHost {};

TEST_F(SpecialNames, OpenByTheModesAccess) {
    struct Row {
        uint32_t mode;
        bool features; // the features file opens
        bool output;   // a write to the console handle succeeds
    };
    // The console opens in each of these modes, but output follows the access and not the "+":
    // modes 2 and 3 (r+ and r+b) still give the input stream, where a write fails. The features
    // file refuses the same two modes because they ask for update.
    const Row rows[] = {
        {.mode = 0, .features = true, .output = false},
        {.mode = 1, .features = true, .output = false},
        {.mode = 2, .features = false, .output = false},
        {.mode = 3, .features = false, .output = false},
        {.mode = 4, .features = false, .output = true},
        {.mode = 7, .features = false, .output = true},
        {.mode = 8, .features = false, .output = true},
        {.mode = 11, .features = false, .output = true},
    };
    for (const Row &r : rows) {
        // A new host for each row, so handles left open by one row do not carry over to the next.
        make(false);
        EXPECT_EQ(open(":semihosting-features", r.mode) != ERR, r.features) << r.mode;
        uint32_t h = open(":tt", r.mode);
        ASSERT_NE(h, ERR) << r.mode;
        EXPECT_EQ(onHandle(sh::SYS_ISTTY, h), 1u) << r.mode;
        EXPECT_EQ(write(h, "x") == 0, r.output) << r.mode;
    }
}

// ---- the quota

class Quota : public SemihostHost {
  protected:
    // Small enough that a few short strings cross it.
    static constexpr uint64_t LIMIT = 10;
    void SetUp() override { make(true, LIMIT); }
};

TEST_F(Quota, AWriteThatCrossesItWritesUpToItAndFails) {
    uint32_t h = open("out", 4);
    ASSERT_NE(h, ERR);
    // Leaves two of the ten bytes.
    EXPECT_EQ(write(h, "12345678"), 0u);
    EXPECT_TRUE(warnings.empty());
    // Two of six bytes fit: the result is the four not written, as for any failed write.
    EXPECT_EQ(write(h, "abcdef"), 4u);
    // The call counts as failed for errno although two bytes did reach the file.
    EXPECT_EQ(guestErrno(), static_cast<uint32_t>(EDQUOT));
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_TRUE(warned("quota of 10 bytes")) << warnings[0];
    EXPECT_TRUE(warned("4 of 6 bytes not written")) << warnings[0];
    EXPECT_EQ(readFile(root + "/out"), "12345678ab");
    // Counts what was written, 8 + 2, not the 14 bytes asked for.
    EXPECT_EQ(host->fileBytesWritten(), LIMIT);

    // Once it is used up, nothing more is written.
    EXPECT_EQ(write(h, "x"), 1u);
    // Each refused write adds its own warning, even after the quota is used up.
    EXPECT_EQ(warnings.size(), 2u);
    EXPECT_EQ(readFile(root + "/out"), "12345678ab");
    // An empty write is no failure.
    EXPECT_EQ(write(h, ""), 0u);
    EXPECT_EQ(warnings.size(), 2u);
}

TEST_F(Quota, CountsEveryFileAndEveryWriteOfTheRun) {
    uint32_t a = open("a", 4);
    EXPECT_EQ(write(a, "123456"), 0u);
    EXPECT_EQ(onHandle(sh::SYS_CLOSE, a), 0u);
    // Rewriting the same file counts again: the quota bounds the bytes written, not a size.
    a = open("a", 4);
    // Now 6 + 2 = 8 bytes are spent although the file holds only two, so two of the four bytes for
    // the next file fit.
    EXPECT_EQ(write(a, "12"), 0u);
    uint32_t b = open("b", 8);
    EXPECT_EQ(write(b, "abcd"), 2u);
    EXPECT_EQ(readFile(root + "/a"), "12");
    EXPECT_EQ(readFile(root + "/b"), "ab");
    EXPECT_EQ(host->fileBytesWritten(), LIMIT);
}

TEST_F(Quota, DoesNotCountTheConsole) {
    uint32_t out = open(":tt", 4), err = open(":tt", 8);
    // More than six times the limit, so a single console write that was counted would already
    // exceed it.
    const std::string text(64, 'c');
    EXPECT_EQ(write(out, text), 0u);
    EXPECT_EQ(write(err, text), 0u);
    mem.putString(BUF + 0x100, text);
    EXPECT_EQ(call(sh::SYS_WRITE0, BUF + 0x100), NO_RESULT);
    // SYS_WRITE0 goes to the standard output stream, which therefore has the text twice.
    EXPECT_EQ(consoleText(ConsoleStream::Out), text + text);
    EXPECT_EQ(consoleText(ConsoleStream::Err), text);
    EXPECT_EQ(host->fileBytesWritten(), 0u);
    uint32_t h = open("file", 4);
    // Exactly the limit: this succeeds only if the console output above spent nothing.
    EXPECT_EQ(write(h, std::string(LIMIT, 'f')), 0u);
    EXPECT_TRUE(warnings.empty());
}

TEST_F(Quota, OfZeroWritesNoFile) {
    // Replaces the host that SetUp built with a limit of 10.
    make(true, 0);
    // The file has to be there beforehand, because a quota of 0 also lets the run create no file
    // and the open would fail.
    writeHostFile(root + "/out", "old");
    uint32_t h = open("out", 4);
    ASSERT_NE(h, ERR); // opening a file that is there, even truncating it, is no write
    EXPECT_EQ(write(h, "abc"), 3u);
    EXPECT_EQ(guestErrno(), static_cast<uint32_t>(EDQUOT));
    // Mode 4 emptied the file when it was opened, and the refused write added nothing.
    EXPECT_EQ(readFile(root + "/out"), "");
}

TEST(QuotaDefault, IsSixtyFourMebibytes) {
    EXPECT_EQ(sim::SemihostConfig{}.quota, 64u * 1024 * 1024);
}

// ---- the quota bounds the size of files: a write past a file's end spends the hole before it

constexpr uint32_t NO_SEEK = 0xFFFFFFFF;

// Steps run in order on one open handle, so each starts from the position and the quota the
// earlier ones left.
struct Step {
    uint32_t seek; // where to seek first, or NO_SEEK
    std::string data;
};

struct HoleCase {
    const char *what;
    uint64_t quota;
    // Written by the test on the host, so these bytes spend none of the quota.
    const char *before; // the file's contents before the run; nullptr: no file
    uint32_t mode;
    std::vector<Step> steps; // every write before the last succeeds
    uint32_t notWritten;     // the last write's result
    std::string contents;    // the file after it
    // Data bytes written plus the bytes of any hole in front of them. A hole is charged only if at
    // least one data byte after it is written.
    uint64_t spent;          // of the quota
    const char *warning;     // the whole warning of the last write; empty: none
};

void PrintTo(const HoleCase &c, std::ostream *os) {
    *os << c.what;
}

class QuotaAndHoles : public SemihostHost, public ::testing::WithParamInterface<HoleCase> {};

TEST_P(QuotaAndHoles, CountTheHoleBeforeAWriteAsWritten) {
    const HoleCase &c = GetParam();
    make(true, c.quota);
    if (c.before)
        writeHostFile(root + "/file", c.before);
    const uint32_t h = open("file", c.mode);
    ASSERT_NE(h, ERR);
    // Overwritten by each step, so after the loop it holds the result of the last one.
    uint32_t result = 0;
    for (size_t i = 0; i < c.steps.size(); ++i) {
        if (c.steps[i].seek != NO_SEEK) {
            // Seeking is no write, wherever it goes.
            EXPECT_EQ(seek(h, c.steps[i].seek), 0u) << i;
        }
        result = write(h, c.steps[i].data);
        if (i + 1 < c.steps.size()) {
            ASSERT_EQ(result, 0u) << i;
        }
    }
    EXPECT_EQ(result, c.notWritten);
    // Checked before the file is read: a size the quota failed to bound is gigabytes.
    ASSERT_EQ(fs::file_size(root + "/file"), c.contents.size());
    EXPECT_EQ(readFile(root + "/file"), c.contents);
    EXPECT_EQ(host->fileBytesWritten(), c.spent);
    if (*c.warning == '\0') {
        // GoogleTest evaluates the streamed message only when the check fails, and then there is a
        // first warning to show.
        EXPECT_TRUE(warnings.empty()) << warnings[0];
        return;
    }
    // Exactly one, so the steps before the last gave no warning.
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_EQ(warnings[0], c.warning);
    // The kind is the operation's name alone, whether a colon follows it, as here, or more words,
    // as in the SYS_OPEN refusals below.
    EXPECT_EQ(sim::semihostWarningKind(warnings[0]), "SYS_WRITE");
    EXPECT_EQ(guestErrno(), static_cast<uint32_t>(EDQUOT));
}

// A hole reads back as zero bytes. This is the one in front of "abcd", built from a count because
// a string made from a plain literal would stop at the first NUL.
const std::string NULS4(4, '\0');

// The hole is charged first and the data gets the room that remains. With a quota of 8, "ab"
// followed by a write at 5 leaves a hole of 3, so 8 - 2 - 3 = 3 of the six bytes are written. When
// the hole takes all the room, as 6 of 6 does, nothing is written or charged and the file does not
// grow. Rewriting inside the file makes no hole but still costs its data, 6 + 2 = 8. Append modes
// write at the end wherever the seek went, so they make no hole either.
INSTANTIATE_TEST_SUITE_P(
    Writes, QuotaAndHoles,
    ::testing::Values(
        HoleCase{.what = "seek to the top of the address space",
                 .quota = 8,
                 .before = nullptr,
                 .mode = 4,
                 .steps = {{0xFFFFFFF0, std::string(16, 'x')}},
                 .notWritten = 16,
                 .contents = "",
                 .spent = 0,
                 .warning = "SYS_WRITE: the semihosting file quota of 8 bytes is used up: 16 of 16 "
                            "bytes not written (the quota counts the hole of 4294967280 bytes "
                            "between the file's end at byte 0 and the write at byte 4294967280)"},
        HoleCase{.what = "hole and bytes that fit",
                 .quota = 8,
                 .before = nullptr,
                 .mode = 4,
                 .steps = {{4, "abcd"}},
                 .notWritten = 0,
                 .contents = NULS4 + "abcd",
                 .spent = 8,
                 .warning = ""},
        HoleCase{.what = "hole that leaves room for part of the write",
                 .quota = 8,
                 .before = nullptr,
                 .mode = 6,
                 .steps = {{NO_SEEK, "ab"}, {5, "cdefgh"}},
                 .notWritten = 3,
                 .contents = "ab" + std::string(3, '\0') + "cde",
                 .spent = 8,
                 .warning = "SYS_WRITE: the semihosting file quota of 8 bytes is used up: 3 of 6 "
                            "bytes not written (the quota counts the hole of 3 bytes between the "
                            "file's end at byte 2 and the write at byte 5)"},
        HoleCase{.what = "hole as large as the room left",
                 .quota = 8,
                 .before = nullptr,
                 .mode = 4,
                 .steps = {{NO_SEEK, "ab"}, {8, "c"}},
                 .notWritten = 1,
                 .contents = "ab",
                 .spent = 2,
                 .warning = "SYS_WRITE: the semihosting file quota of 8 bytes is used up: 1 of 1 "
                            "bytes not written (the quota counts the hole of 6 bytes between the "
                            "file's end at byte 2 and the write at byte 8)"},
        HoleCase{.what = "hole one byte smaller than the room left",
                 .quota = 8,
                 .before = nullptr,
                 .mode = 4,
                 .steps = {{NO_SEEK, "ab"}, {7, "cd"}},
                 .notWritten = 1,
                 .contents = "ab" + std::string(5, '\0') + "c",
                 .spent = 8,
                 .warning = "SYS_WRITE: the semihosting file quota of 8 bytes is used up: 1 of 2 "
                            "bytes not written (the quota counts the hole of 5 bytes between the "
                            "file's end at byte 2 and the write at byte 7)"},
        HoleCase{.what = "rewrite inside the file",
                 .quota = 8,
                 .before = nullptr,
                 .mode = 6,
                 .steps = {{NO_SEEK, "abcdef"}, {2, "XY"}},
                 .notWritten = 0,
                 .contents = "abXYef",
                 .spent = 8,
                 .warning = ""},
        HoleCase{.what = "write at the end",
                 .quota = 8,
                 .before = nullptr,
                 .mode = 4,
                 .steps = {{NO_SEEK, "abcd"}, {4, "efgh"}},
                 .notWritten = 0,
                 .contents = "abcdefgh",
                 .spent = 8,
                 .warning = ""},
        HoleCase{.what = "append after a seek past the end",
                 .quota = 8,
                 .before = "abc",
                 .mode = 8,
                 .steps = {{100, "de"}},
                 .notWritten = 0,
                 .contents = "abcde",
                 .spent = 2,
                 .warning = ""},
        HoleCase{.what = "append to a file as large as the quota",
                 .quota = 4,
                 .before = "0123456789",
                 .mode = 10,
                 .steps = {{2, "abcd"}, {NO_SEEK, "e"}},
                 .notWritten = 1,
                 .contents = "0123456789abcd",
                 .spent = 4,
                 .warning = "SYS_WRITE: the semihosting file quota of 4 bytes is used up: 1 of 1 "
                            "bytes not written"},
        HoleCase{.what = "hole in a file that was there before the run",
                 .quota = 8,
                 .before = "abcd",
                 .mode = 2,
                 .steps = {{6, "x"}},
                 .notWritten = 0,
                 .contents = std::string("abcd\0\0x", 7),
                 .spent = 3,
                 .warning = ""},
        HoleCase{.what = "empty write far past the end",
                 .quota = 8,
                 .before = nullptr,
                 .mode = 4,
                 .steps = {{0xFFFFFFF0, ""}},
                 .notWritten = 0,
                 .contents = "",
                 .spent = 0,
                 .warning = ""}),
    [](const ::testing::TestParamInfo<HoleCase> &info) { return testName(info.param.what); });

// ---- the files a run may create: at most MAX_CREATED_FILES, and no more than the quota's bytes

struct CreateCase {
    const char *what;
    uint64_t quota;
    // How many files the run may create: the quota's number of bytes or 1024, whichever is
    // smaller.
    unsigned limit;
    // Compared in full, as everything that follows "refused: " in the warning.
    const char *why; // the reason of the refusal past the limit
};

void PrintTo(const CreateCase &c, std::ostream *os) {
    *os << c.what;
}

class CreatedFiles : public SemihostHost, public ::testing::WithParamInterface<CreateCase> {};

TEST_P(CreatedFiles, AreBoundedForTheRun) {
    const CreateCase &c = GetParam();
    make(true, c.quota);
    // Made on the host and not by a guest call, so it does not count as created by the run.
    writeHostFile(root + "/old", "old");
    // Every mode that creates counts: w, w+, a, a+.
    const uint32_t creating[] = {4, 6, 8, 10};
    // The index modulo 4 takes the creating modes in turn. With a limit of 0 the loop does not run
    // and the very first creation below must fail.
    for (unsigned i = 0; i < c.limit; ++i) {
        const uint32_t h = open("f" + std::to_string(i), creating[i % 4]);
        ASSERT_NE(h, ERR) << i;
        // Closed at once because open handles have a limit of their own, which would otherwise
        // stop the loop first in the larger cases.
        ASSERT_EQ(onHandle(sh::SYS_CLOSE, h), 0u);
    }
    EXPECT_TRUE(warnings.empty()) << warnings[0];
    EXPECT_EQ(host->filesCreated(), c.limit);

    for (uint32_t mode : creating) {
        warnings.clear();
        // The same name serves for each mode, since a refused open leaves no file behind.
        EXPECT_EQ(open("new", mode), ERR) << mode;
        EXPECT_EQ(guestErrno(), static_cast<uint32_t>(EDQUOT));
        ASSERT_EQ(warnings.size(), 1u);
        EXPECT_EQ(warnings[0], std::string("SYS_OPEN of \"new\" refused: ") + c.why);
        EXPECT_EQ(sim::semihostWarningKind(warnings[0]), "SYS_OPEN");
    }
    EXPECT_FALSE(fs::exists(root + "/new"));

    // Files that are there still open in any mode, and count nothing.
    warnings.clear();
    // Modes 4 and 6 empty the file but do not create it, so they are allowed even after the limit
    // is reached.
    for (uint32_t mode : {0u, 2u, 4u, 6u, 8u, 10u}) {
        const uint32_t h = open("old", mode);
        ASSERT_NE(h, ERR) << mode;
        EXPECT_EQ(onHandle(sh::SYS_CLOSE, h), 0u);
    }
    EXPECT_TRUE(warnings.empty()) << warnings[0];
    // A missing file opened for reading is missing, as before.
    EXPECT_EQ(open("absent", 0), ERR);
    EXPECT_EQ(guestErrno(), static_cast<uint32_t>(ENOENT));
    EXPECT_TRUE(warnings.empty()) << warnings[0];
    // Removing a file gives no creation back: the bound is the run's.
    if (c.limit > 0) {
        // The loop above made f0 whenever the limit is above 0. Its removal succeeds, yet making
        // it again is refused and the count below stays the same.
        EXPECT_EQ(remove("f0"), 0u);
        EXPECT_EQ(open("f0", 4), ERR);
        EXPECT_EQ(guestErrno(), static_cast<uint32_t>(EDQUOT));
    }
    EXPECT_EQ(host->filesCreated(), c.limit);
}

// A plain TEST_F may use the parameterized fixture as long as its body does not call GetParam.
TEST_F(CreatedFiles, ThroughALinkInsideTheRootCountOnlyWhereTheLinkMadeAFile) {
    make(true, 2);
    writeHostFile(root + "/there", "T");
    fs::create_symlink("there", root + "/to_there");
    // Dangling, but its target lies in the root, so opening it for writing creates "made" there.
    fs::create_symlink("made", root + "/to_made");
    const uint32_t old = open("to_there", 4);
    ASSERT_NE(old, ERR);
    // The link led to a file that existed, which was emptied and not created.
    EXPECT_EQ(host->filesCreated(), 0u);
    const uint32_t made = open("to_made", 4);
    ASSERT_NE(made, ERR);
    EXPECT_TRUE(fs::exists(root + "/made"));
    EXPECT_EQ(host->filesCreated(), 1u);
    // The second creation uses up the limit of 2 that comes from the quota of 2 bytes.
    EXPECT_NE(open("third", 4), ERR);
    EXPECT_EQ(open("fourth", 4), ERR);
    EXPECT_EQ(guestErrno(), static_cast<uint32_t>(EDQUOT));
    EXPECT_EQ(host->filesCreated(), 2u);
}

// The cases sit on both sides of the point where the reason changes. At 1024 bytes the two bounds
// are equal and the warning still names the quota; at 1025 the fixed bound is the smaller and the
// warning names that alone. A quota of 0 has a wording of its own.
INSTANTIATE_TEST_SUITE_P(
    Quotas, CreatedFiles,
    ::testing::Values(
        CreateCase{"quota of zero", 0, 0,
                   "the semihosting file quota of 0 bytes lets a run create no file"},
        CreateCase{
            "quota of one byte", 1, 1,
            "the semihosting file quota of 1 bytes lets a run create at most 1 files, and it "
            "has created 1"},
        CreateCase{
            "quota of five bytes", 5, 5,
            "the semihosting file quota of 5 bytes lets a run create at most 5 files, and it "
            "has created 5"},
        CreateCase{"quota of as many bytes as the most files", 1024, 1024,
                   "the semihosting file quota of 1024 bytes lets a run create at most 1024 files, "
                   "and it has created 1024"},
        CreateCase{"quota of one byte more than the most files", 1025, 1024,
                   "a run may create at most 1024 files, and it has created 1024"},
        CreateCase{"default quota", sh::DEFAULT_QUOTA, 1024,
                   "a run may create at most 1024 files, and it has created 1024"}),
    [](const ::testing::TestParamInfo<CreateCase> &info) { return testName(info.param.what); });

} // namespace
