// The file calls: the standard's fopen mode numbers, and the quota on what the guest writes.

#include <gtest/gtest.h>

#include <fcntl.h>

#include <cerrno>
#include <ostream>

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
    bool update, binary;
    int flags;
};

void PrintTo(const ModeCase &c, std::ostream *os) {
    *os << c.number << " (" << c.text << ")";
}

class FopenModes : public ::testing::TestWithParam<ModeCase> {};

TEST_P(FopenModes, DecodeToTheModeAndItsOpenFlags) {
    const ModeCase &c = GetParam();
    std::optional<sim::FopenMode> m = sim::decodeFopenMode(c.number);
    ASSERT_TRUE(m);
    EXPECT_STREQ(m->text, c.text);
    EXPECT_EQ(m->access, c.access);
    EXPECT_EQ(m->update, c.update);
    EXPECT_EQ(m->binary, c.binary);
    EXPECT_EQ(m->flags(), c.flags);
}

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
    static constexpr uint64_t LIMIT = 10;
    void SetUp() override { make(true, LIMIT); }
};

TEST_F(Quota, AWriteThatCrossesItWritesUpToItAndFails) {
    uint32_t h = open("out", 4);
    ASSERT_NE(h, ERR);
    EXPECT_EQ(write(h, "12345678"), 0u);
    EXPECT_TRUE(warnings.empty());
    // Two of six bytes fit: the result is the four not written, as for any failed write.
    EXPECT_EQ(write(h, "abcdef"), 4u);
    EXPECT_EQ(guestErrno(), static_cast<uint32_t>(EDQUOT));
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_TRUE(warned("quota of 10 bytes")) << warnings[0];
    EXPECT_TRUE(warned("4 of 6 bytes not written")) << warnings[0];
    EXPECT_EQ(readFile(root + "/out"), "12345678ab");
    EXPECT_EQ(host->fileBytesWritten(), LIMIT);

    // Once it is used up, nothing more is written.
    EXPECT_EQ(write(h, "x"), 1u);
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
    EXPECT_EQ(write(a, "12"), 0u);
    uint32_t b = open("b", 8);
    EXPECT_EQ(write(b, "abcd"), 2u);
    EXPECT_EQ(readFile(root + "/a"), "12");
    EXPECT_EQ(readFile(root + "/b"), "ab");
    EXPECT_EQ(host->fileBytesWritten(), LIMIT);
}

TEST_F(Quota, DoesNotCountTheConsole) {
    uint32_t out = open(":tt", 4), err = open(":tt", 8);
    const std::string text(64, 'c');
    EXPECT_EQ(write(out, text), 0u);
    EXPECT_EQ(write(err, text), 0u);
    mem.putString(BUF + 0x100, text);
    EXPECT_EQ(call(sh::SYS_WRITE0, BUF + 0x100), NO_RESULT);
    EXPECT_EQ(consoleText(ConsoleStream::Out), text + text);
    EXPECT_EQ(consoleText(ConsoleStream::Err), text);
    EXPECT_EQ(host->fileBytesWritten(), 0u);
    uint32_t h = open("file", 4);
    EXPECT_EQ(write(h, std::string(LIMIT, 'f')), 0u);
    EXPECT_TRUE(warnings.empty());
}

TEST_F(Quota, OfZeroWritesNoFile) {
    make(true, 0);
    uint32_t h = open("out", 4);
    ASSERT_NE(h, ERR); // opening, even creating, is no write
    EXPECT_EQ(write(h, "abc"), 3u);
    EXPECT_EQ(guestErrno(), static_cast<uint32_t>(EDQUOT));
    EXPECT_EQ(readFile(root + "/out"), "");
}

TEST(QuotaDefault, IsSixtyFourMebibytes) {
    EXPECT_EQ(sim::SemihostConfig{}.quota, 64u * 1024 * 1024);
}

} // namespace
