// The confined root: the path checks as a table, the path length at its limit, and hard links.

#include <gtest/gtest.h>

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ostream>

#include "core/notices.h"
#include "fixture.h"
#include "semihost/root.h"

namespace {

using namespace shtest;

// ---- the checks a path passes before the host is asked

struct PathCase {
    const char *what;
    std::string path;
    int err; // 0: the path may be tried
    const char *why;
};

void PrintTo(const PathCase &c, std::ostream *os) {
    *os << c.what;
}

class CheckGuestPath : public ::testing::TestWithParam<PathCase> {};

TEST_P(CheckGuestPath, RefusesExactlyThePathsThatCouldLeaveTheRoot) {
    const PathCase &c = GetParam();
    std::optional<sim::PathRefusal> r = sim::checkGuestPath(c.path);
    if (c.err == 0) {
        EXPECT_FALSE(r) << r->why;
        return;
    }
    ASSERT_TRUE(r);
    EXPECT_EQ(r->err, c.err);
    EXPECT_EQ(r->why, c.why);
}

const std::string LONGEST(sh::MAX_PATH, 'a');

INSTANTIATE_TEST_SUITE_P(
    Paths, CheckGuestPath,
    ::testing::Values(
        PathCase{.what = "plain", .path = "file", .err = 0, .why = ""},
        PathCase{.what = "in a subdirectory", .path = "sub/file", .err = 0, .why = ""},
        PathCase{.what = "dot first", .path = "./file", .err = 0, .why = ""},
        PathCase{.what = "dots in names", .path = "..a/a../.../a..b", .err = 0, .why = ""},
        PathCase{.what = "trailing slash", .path = "sub/", .err = 0, .why = ""},
        PathCase{.what = "one byte", .path = "a", .err = 0, .why = ""},
        PathCase{.what = "at the length limit", .path = LONGEST, .err = 0, .why = ""},
        PathCase{.what = "one past the length limit",
                 .path = LONGEST + "a",
                 .err = ENAMETOOLONG,
                 .why = "path length 4097 refused"},
        PathCase{.what = "empty", .path = "", .err = ENOENT, .why = "path length 0 refused"},
        PathCase{.what = "absolute",
                 .path = "/etc/passwd",
                 .err = EACCES,
                 .why = "absolute paths are refused"},
        PathCase{.what = "only a slash",
                 .path = "/",
                 .err = EACCES,
                 .why = "absolute paths are refused"},
        PathCase{.what = "parent", .path = "..", .err = EACCES, .why = "\"..\" is refused"},
        PathCase{.what = "parent first", .path = "../x", .err = EACCES, .why = "\"..\" is refused"},
        PathCase{
            .what = "parent inside", .path = "a/../b", .err = EACCES, .why = "\"..\" is refused"},
        PathCase{
            .what = "parent last", .path = "a/b/..", .err = EACCES, .why = "\"..\" is refused"},
        PathCase{.what = "parent after a double slash",
                 .path = "a//..",
                 .err = EACCES,
                 .why = "\"..\" is refused"},
        PathCase{.what = "parent at the length limit",
                 .path = "../" + std::string(sh::MAX_PATH - 3, 'a'),
                 .err = EACCES,
                 .why = "\"..\" is refused"},
        PathCase{.what = "NUL inside",
                 .path = std::string("a\0b", 3),
                 .err = EACCES,
                 .why = "it holds a NUL byte"},
        PathCase{.what = "NUL hiding a parent",
                 .path = std::string("a\0/..", 5),
                 .err = EACCES,
                 .why = "it holds a NUL byte"},
        // Control characters: a name that forges lines or terminal output where it is shown.
        PathCase{.what = "newline",
                 .path = "log\nSF:/etc/shadow",
                 .err = EACCES,
                 .why = "it holds the control character 0x0A"},
        PathCase{.what = "carriage return last",
                 .path = "file\r",
                 .err = EACCES,
                 .why = "it holds the control character 0x0D"},
        PathCase{.what = "tab in a directory name",
                 .path = "a\tb/file",
                 .err = EACCES,
                 .why = "it holds the control character 0x09"},
        PathCase{.what = "escape sequence",
                 .path = "\x1B[2Jfile",
                 .err = EACCES,
                 .why = "it holds the control character 0x1B"},
        PathCase{.what = "first control character",
                 .path = "a\x01",
                 .err = EACCES,
                 .why = "it holds the control character 0x01"},
        PathCase{.what = "last control character below the space",
                 .path = "a\x1F",
                 .err = EACCES,
                 .why = "it holds the control character 0x1F"},
        PathCase{.what = "DEL",
                 .path = "a\x7F",
                 .err = EACCES,
                 .why = "it holds the control character 0x7F"},
        PathCase{.what = "control character hiding a parent",
                 .path = "\n/../x",
                 .err = EACCES,
                 .why = "it holds the control character 0x0A"},
        PathCase{.what = "space and tilde", .path = "a b~", .err = 0, .why = ""},
        PathCase{.what = "bytes past DEL", .path = "caf\xC3\xA9\x80\xFF", .err = 0, .why = ""}),
    [](const ::testing::TestParamInfo<PathCase> &info) { return testName(info.param.what); });

TEST(CheckPathLength, TakesOneToMaxPathBytes) {
    EXPECT_FALSE(sim::checkPathLength(1));
    EXPECT_FALSE(sim::checkPathLength(sh::MAX_PATH));
    ASSERT_TRUE(sim::checkPathLength(sh::MAX_PATH + 1));
    EXPECT_EQ(sim::checkPathLength(sh::MAX_PATH + 1)->err, ENAMETOOLONG);
    ASSERT_TRUE(sim::checkPathLength(0));
    EXPECT_EQ(sim::checkPathLength(0)->err, ENOENT);
    ASSERT_TRUE(sim::checkPathLength(0xFFFFFFFFu));
    EXPECT_EQ(sim::checkPathLength(0xFFFFFFFFu)->err, ENAMETOOLONG);
}

// ---- the length limit, as each call that takes a path meets it

// The path lies at the very end of mapped memory, so that a host that read one byte past
// MAX_PATH would fault rather than refuse.
constexpr uint32_t PATH_AT_END = MAIN_END - sh::MAX_PATH;

struct PathCall {
    const char *what;
    uint32_t op;
    const char *name; // as the warnings name it
    // The parameter block for a path of len bytes at addr.
    std::vector<uint32_t> (*block)(uint32_t addr, uint32_t len);
};

void PrintTo(const PathCall &c, std::ostream *os) {
    *os << c.what;
}

class PathLimit : public SemihostHost, public ::testing::WithParamInterface<PathCall> {
  protected:
    void SetUp() override {
        make(true);
        writeHostFile(root + "/a", "A");
    }
    // The call of the case on a path of len bytes at PATH_AT_END.
    uint32_t callWith(const std::string &path, uint32_t len) {
        mem.putBytes(PATH_AT_END, path);
        mem.putString(NAME, "a"); // the other path of a rename: a file that is there
        mem.putWords(PARAM, GetParam().block(PATH_AT_END, len));
        return call(GetParam().op, PARAM);
    }
};

TEST_P(PathLimit, APathOfExactlyMaxPathBytesIsReadAndChecked) {
    // At the limit the host reads the path and checks it: ".." is what refuses it.
    std::string path = "../" + std::string(sh::MAX_PATH - 3, 'b');
    EXPECT_EQ(callWith(path, sh::MAX_PATH), ERR);
    EXPECT_EQ(guestErrno(), static_cast<uint32_t>(EACCES));
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_TRUE(warned("\"..\" is refused")) << warnings[0];
    EXPECT_TRUE(fs::exists(root + "/a"));
}

TEST_P(PathLimit, APathOfExactlyMaxPathBytesThatPassesGoesToTheHost) {
    // The host passes it on, unwarned, and the kernel answers: its own limit is one byte
    // shorter (a whole path), or the directories are not there (the parent of the last name).
    std::string path(sh::MAX_PATH, 'b');
    for (size_t i = 100; i < path.size(); i += 100)
        path[i] = '/';
    EXPECT_EQ(callWith(path, sh::MAX_PATH), ERR);
    const uint32_t err = guestErrno();
    EXPECT_TRUE(err == ENAMETOOLONG || err == ENOENT) << std::strerror(static_cast<int>(err));
    EXPECT_TRUE(warnings.empty()) << warnings[0];
    EXPECT_TRUE(fs::exists(root + "/a"));
}

TEST_P(PathLimit, OneBytePastMaxPathIsRefusedBeforeTheGuestMemoryIsRead) {
    EXPECT_EQ(callWith(std::string(sh::MAX_PATH, 'b'), sh::MAX_PATH + 1), ERR);
    EXPECT_EQ(guestErrno(), static_cast<uint32_t>(ENAMETOOLONG));
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_TRUE(warned("path length 4097 refused")) << warnings[0];
    EXPECT_FALSE(warned("mapped memory"));
    EXPECT_TRUE(fs::exists(root + "/a"));
}

TEST_P(PathLimit, AControlCharacterIsRefusedWithAWarningThatNamesTheCall) {
    // A file of that name is there, so that only the check can refuse it.
    const std::string name = "new\nfile";
    writeHostFile(root + "/" + name, "N");
    EXPECT_EQ(callWith(name, static_cast<uint32_t>(name.size())), ERR);
    EXPECT_EQ(guestErrno(), static_cast<uint32_t>(EACCES));
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_EQ(warnings[0], std::string(GetParam().name) +
                               " of \"new\\x0Afile\" refused: it holds the control character 0x0A");
    EXPECT_EQ(sim::semihostWarningKind(warnings[0]), GetParam().name);
    EXPECT_EQ(readFile(root + "/" + name), "N");
    EXPECT_EQ(readFile(root + "/a"), "A");
}

INSTANTIATE_TEST_SUITE_P(
    Calls, PathLimit,
    ::testing::Values(PathCall{.what = "open",
                               .op = sh::SYS_OPEN,
                               .name = "SYS_OPEN",
                               .block = [](uint32_t addr, uint32_t len) -> std::vector<uint32_t> {
                                   return {addr, 4, len};
                               }},
                      PathCall{.what = "remove",
                               .op = sh::SYS_REMOVE,
                               .name = "SYS_REMOVE",
                               .block = [](uint32_t addr, uint32_t len) -> std::vector<uint32_t> {
                                   return {addr, len};
                               }},
                      PathCall{.what = "rename from",
                               .op = sh::SYS_RENAME,
                               .name = "SYS_RENAME",
                               .block = [](uint32_t addr, uint32_t len) -> std::vector<uint32_t> {
                                   return {addr, len, NAME, 1};
                               }},
                      PathCall{.what = "rename to",
                               .op = sh::SYS_RENAME,
                               .name = "SYS_RENAME",
                               .block = [](uint32_t addr, uint32_t len) -> std::vector<uint32_t> {
                                   return {NAME, 1, addr, len};
                               }}),
    [](const ::testing::TestParamInfo<PathCall> &info) { return testName(info.param.what); });

// ---- hard links: a name inside the root for a file that may lie outside it

class HardLink : public SemihostHost {
  protected:
    void SetUp() override {
        makeWithOutside();
        ASSERT_EQ(::link((outside + "/secret").c_str(), (root + "/planted").c_str()), 0)
            << std::strerror(errno);
    }
};

TEST_F(HardLink, IsRefusedInEveryModeAndTheOutsideFileIsUntouched) {
    for (uint32_t mode = 0; mode < 12; ++mode) {
        warnings.clear();
        EXPECT_EQ(open("planted", mode), ERR) << mode;
        EXPECT_EQ(guestErrno(), static_cast<uint32_t>(EMLINK)) << mode;
        ASSERT_EQ(warnings.size(), 1u) << mode;
        EXPECT_TRUE(warned("SYS_OPEN of \"planted\" refused: it has more than one hard link"))
            << warnings[0];
        // Not truncated by the write modes, nothing appended by the append modes.
        EXPECT_EQ(readFile(outside + "/secret"), "secret") << mode;
    }
    EXPECT_EQ(readFile(root + "/planted"), "secret");
}

TEST_F(HardLink, RemovingItRemovesOnlyTheNameInTheRoot) {
    EXPECT_EQ(remove("planted"), 0u);
    EXPECT_FALSE(fs::exists(root + "/planted"));
    EXPECT_EQ(readFile(outside + "/secret"), "secret");
}

TEST_F(HardLink, IsTheLinkCountThatIsRefused) {
    // Two names inside the root for one file: refused too, until one of them is gone.
    writeHostFile(root + "/a", "A");
    ASSERT_EQ(::link((root + "/a").c_str(), (root + "/b").c_str()), 0);
    EXPECT_EQ(open("a", 0), ERR);
    EXPECT_EQ(guestErrno(), static_cast<uint32_t>(EMLINK));
    EXPECT_EQ(remove("b"), 0u);
    uint32_t h = open("a", 0);
    ASSERT_NE(h, ERR);
    EXPECT_EQ(read(h, 1), 0u);
    EXPECT_EQ(mem.getBytes(BUF, 1), "A");
}

TEST_F(HardLink, AWriteModeStillTruncatesAFileWithOneLink) {
    writeHostFile(root + "/mine", "old contents");
    uint32_t h = open("mine", 4);
    ASSERT_NE(h, ERR);
    EXPECT_EQ(onHandle(sh::SYS_FLEN, h), 0u);
    EXPECT_EQ(readFile(root + "/mine"), "");
    EXPECT_TRUE(warnings.empty());
}

} // namespace
