// The output files: a file that held older contents ends up holding exactly what was written,
// whether they were longer or shorter and whatever the buffer did in between; what was written
// is in the file from its first write-out on; a failed write fails with the reason and leaves
// none of the old contents; symbolic links, FIFOs, /dev/null, /dev/full and an appending
// standard output behave as before; bootsim's files over longer ones are those of a fresh run;
// and no output opens a file that another output or an input of the run is.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "output_run.h"
#include "outputs/output_file.h"

namespace {

// More than the output buffer holds, so that the file is written out before its close.
constexpr size_t BEYOND_BUFFER = 200 * 1024;

std::string pattern(size_t size, char first) {
    std::string s(size, ' ');
    for (size_t i = 0; i < size; ++i)
        s[i] = static_cast<char>(first + i % 23);
    return s;
}

struct Replacement {
    const char *name;
    size_t oldSize; // 0: no file there before
    size_t newSize;
};

void PrintTo(const Replacement &r, std::ostream *os) {
    *os << r.name;
}

class Replaced : public ::testing::TestWithParam<Replacement> {};

TEST_P(Replaced, FileHoldsExactlyWhatWasWritten) {
    test::TempDir dir;
    const std::string path = dir.path() + "/out";
    if (GetParam().oldSize != 0) {
        ASSERT_TRUE(test::writeFile(path, pattern(GetParam().oldSize, 'a')));
    }
    const std::string text = pattern(GetParam().newSize, 'A');
    {
        sim::OutputFile f("the trace", path);
        // In pieces, as the outputs write.
        for (size_t at = 0; at < text.size(); at += 1000)
            f.stream() << text.substr(at, 1000);
        EXPECT_EQ(f.close(), "");
    }
    EXPECT_TRUE(test::readFile(path) == text)
        << "holds " << test::readFile(path).size() << " bytes, " << text.size() << " written";
}

INSTANTIATE_TEST_SUITE_P(
    Sizes, Replaced,
    ::testing::Values(Replacement{"new_file", 0, 5000}, Replacement{"short_over_long", 50000, 300},
                      Replacement{"long_over_short", 300, 50000},
                      Replacement{"same_size", 4430, 4430},
                      Replacement{"nothing_over_a_file", 4430, 0},
                      Replacement{"large_over_larger", 3 * BEYOND_BUFFER, BEYOND_BUFFER},
                      Replacement{"large_over_small", 300, BEYOND_BUFFER},
                      Replacement{"small_over_large", BEYOND_BUFFER, 300}),
    [](const ::testing::TestParamInfo<Replacement> &i) { return std::string(i.param.name); });

TEST(OutputFile, HoldsWhatWasWrittenFromTheFirstWriteOut) {
    test::TempDir dir;
    const std::string path = dir.path() + "/out";
    ASSERT_TRUE(test::writeFile(path, pattern(50000, 'a')));
    sim::OutputFile f("the trace", path);
    f.stream() << "first line\n";
    ASSERT_TRUE(f.flush());
    EXPECT_EQ(test::readFile(path), "first line\n");
    f.stream() << "second line\n";
    ASSERT_TRUE(f.flush());
    EXPECT_EQ(test::readFile(path), "first line\nsecond line\n");
    EXPECT_EQ(f.close(), "");
}

// A write that fails partway (past the file size limit): the reason, and none of the old
// contents after what reached the file.
TEST(OutputFile, FailedWriteGivesTheReasonAndLeavesNoOldContents) {
    constexpr rlim_t LIMIT = 1000;
    test::TempDir dir;
    const std::string path = dir.path() + "/out";
    ASSERT_TRUE(test::writeFile(path, pattern(LIMIT + 5000, 'a')));
    const std::string text = pattern(2 * LIMIT, 'A');
    rlimit old{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
    // Past the limit, write(2) fails with EFBIG instead of the signal ending the process.
    void (*oldHandler)(int) = std::signal(SIGXFSZ, SIG_IGN);
    rlimit limited = old;
    limited.rlim_cur = LIMIT;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limited), 0);
    std::string error;
    {
        sim::OutputFile f("the trace", path);
        f.stream() << text;
        error = f.close();
    }
    setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, oldHandler);
    EXPECT_EQ(error, "writing the trace to " + path + " failed: File too large");
    EXPECT_TRUE(test::readFile(path) == text.substr(0, LIMIT))
        << "holds " << test::readFile(path).size() << " bytes";
}

// Killed at the file size limit partway through its first write-out (the signal's default),
// an output over a longer file leaves only what this run wrote, none of the older run's bytes.
TEST(OutputFile, KilledWhileWritingLeavesNoOldContents) {
    constexpr rlim_t LIMIT = 1000;
    test::TempDir dir;
    const std::string path = dir.path() + "/out";
    ASSERT_TRUE(test::writeFile(path, pattern(LIMIT + 5000, 'a')));
    const std::string text = pattern(2 * LIMIT, 'A');
    const auto writeOver = [&] {
        std::signal(SIGXFSZ, SIG_DFL);
        rlimit limited{};
        limited.rlim_cur = limited.rlim_max = LIMIT;
        setrlimit(RLIMIT_FSIZE, &limited);
        sim::OutputFile f("the trace", path);
        f.stream() << text;
        f.close();
        std::exit(0);
    };
    EXPECT_EXIT(writeOver(), ::testing::KilledBySignal(SIGXFSZ), "");
    EXPECT_TRUE(test::readFile(path) == text.substr(0, LIMIT))
        << "holds " << test::readFile(path).size() << " bytes";
}

// bootsim past the file size limit, over an older and longer trace: the failed write fails the
// run with the reason, and the file holds the start of this run's trace only.
TEST(OutputFilesOfARun, AtTheFileSizeLimitTheRunFailsWithTheNewBytesOnly) {
    const simtest::OutputRun fresh({"--trace", "@fresh.trace", simtest::bootImagePath()});
    ASSERT_EQ(fresh.command().status, 0) << fresh.command().err;
    constexpr size_t LIMIT = 100 * 1024; // ulimit -f 100
    ASSERT_GT(fresh.file("fresh.trace").size(), LIMIT);
    test::TempDir dir;
    const std::string path = dir.path() + "/t.trace";
    ASSERT_TRUE(test::writeFile(path, pattern(3 * fresh.file("fresh.trace").size(), 'a')));
    // The limit bootsim inherits, as under `ulimit -f 100`.
    rlimit old{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
    rlimit limited = old;
    limited.rlim_cur = LIMIT;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limited), 0);
    const simtest::Command r = simtest::runBootsim({"--trace", path, simtest::bootImagePath()});
    setrlimit(RLIMIT_FSIZE, &old);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "bootsim: writing the trace to " + path + " failed: File too large\n");
    EXPECT_TRUE(test::readFile(path) == fresh.file("fresh.trace").substr(0, LIMIT))
        << "holds " << test::readFile(path).size() << " bytes";
}

TEST(OutputFile, WritesThroughASymbolicLink) {
    test::TempDir dir;
    const std::string target = dir.path() + "/target";
    const std::string link = dir.path() + "/link";
    ASSERT_TRUE(test::writeFile(target, pattern(50000, 'a')));
    std::filesystem::create_symlink(target, link);
    {
        sim::OutputFile f("the profile", link);
        f.stream() << "through the link\n";
        EXPECT_EQ(f.close(), "");
    }
    EXPECT_TRUE(std::filesystem::is_symlink(link));
    EXPECT_EQ(test::readFile(target), "through the link\n");
}

TEST(OutputFile, WritesToAFifo) {
    test::TempDir dir;
    const std::string fifo = dir.path() + "/fifo";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const std::string text = pattern(BEYOND_BUFFER, 'A');
    std::string read;
    std::thread reader([&]() { read = test::readFile(fifo); });
    std::string error = "not closed";
    {
        sim::OutputFile f("the trace", fifo);
        f.stream() << text;
        error = f.close();
    }
    reader.join();
    EXPECT_EQ(error, "");
    EXPECT_TRUE(read == text) << "read " << read.size() << " bytes of " << text.size();
}

struct Device {
    const char *name;
    const char *path;
    const char *error; // what close() returns
};

void PrintTo(const Device &d, std::ostream *os) {
    *os << d.path;
}

class Devices : public ::testing::TestWithParam<Device> {};

TEST_P(Devices, CloseReportsWhatTheDeviceDid) {
    sim::OutputFile f("the dump", GetParam().path);
    f.stream() << "a value change\n";
    EXPECT_EQ(f.close(), GetParam().error);
}

INSTANTIATE_TEST_SUITE_P(
    Paths, Devices,
    ::testing::Values(Device{"null", "/dev/null", ""},
                      Device{"full", "/dev/full",
                             "writing the dump to /dev/full failed: No space left on device"}),
    [](const ::testing::TestParamInfo<Device> &i) { return std::string(i.param.name); });

struct Unwritable {
    const char *name;
    const char *path; // under the test's directory
    const char *reason;
};

void PrintTo(const Unwritable &u, std::ostream *os) {
    *os << u.name;
}

class Unopened : public ::testing::TestWithParam<Unwritable> {};

TEST_P(Unopened, ThrowsWithTheReason) {
    test::TempDir dir;
    std::filesystem::create_directory(dir.path() + "/folder");
    const std::string path = dir.path() + "/" + GetParam().path;
    try {
        sim::OutputFile f("the timeline", path);
        ADD_FAILURE() << path << " was opened";
    } catch (const sim::OutputError &e) {
        EXPECT_EQ(std::string(e.what()),
                  "cannot write the timeline to " + path + ": " + GetParam().reason);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Paths, Unopened,
    ::testing::Values(Unwritable{"missing_folder", "none/out.json", "No such file or directory"},
                      Unwritable{"a_folder", "folder", "Is a directory"}),
    [](const ::testing::TestParamInfo<Unwritable> &i) { return std::string(i.param.name); });

// Standard output belongs to whoever opened it: appended to, it keeps what it held.
TEST(OutputFile, StandardOutputIsNeverCut) {
    test::TempDir dir;
    const std::string path = dir.path() + "/log";
    ASSERT_TRUE(test::writeFile(path, "an earlier line\n"));
    std::fflush(stdout);
    const int saved = dup(STDOUT_FILENO);
    ASSERT_GE(saved, 0);
    const int fd = open(path.c_str(), O_WRONLY | O_APPEND);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(dup2(fd, STDOUT_FILENO), STDOUT_FILENO);
    close(fd);
    std::string error;
    {
        sim::OutputFile f("the console and the summary", "-");
        f.stream() << "this run\n";
        error = f.close();
    }
    dup2(saved, STDOUT_FILENO);
    close(saved);
    EXPECT_EQ(error, "");
    EXPECT_EQ(test::readFile(path), "an earlier line\nthis run\n");
}

// bootsim's files written over longer ones hold what a run into fresh files writes.
// An output opened over a file that an output of the run already writes, or that the run reads,
// is refused before it is opened, naming both, and the file read stays whole.
struct SameFile {
    const char *name;
    const char *earlier; // the path of the earlier output or input, in the folder
    bool input;
    const char *later; // the path of the output refused
    std::function<void(const std::string &dir)> setUp;
    const char *message; // {dir}: the folder
};

void PrintTo(const SameFile &s, std::ostream *os) {
    *os << s.name;
}

class OneFileForTwo : public ::testing::TestWithParam<SameFile> {};

TEST_P(OneFileForTwo, IsRefusedAndTheInputStaysWhole) {
    test::TempDir dir;
    const std::string d = dir.path();
    GetParam().setUp(d);
    sim::OutputFiles files;
    const std::string earlier = d + "/" + GetParam().earlier, later = d + "/" + GetParam().later;
    if (GetParam().input)
        files.addInput("the image", earlier);
    else
        files.open("the trace", earlier).stream() << "trace";
    std::string message = GetParam().message;
    for (size_t at; (at = message.find("{dir}")) != std::string::npos;)
        message.replace(at, 5, d);
    try {
        files.open("the timeline", later);
        ADD_FAILURE() << "opened";
    } catch (const sim::OutputError &e) {
        EXPECT_EQ(std::string(e.what()), message);
    }
    EXPECT_TRUE(files.close().empty());
    EXPECT_EQ(test::readFile(earlier), GetParam().input ? "image" : "trace");
}

INSTANTIATE_TEST_SUITE_P(
    Paths, OneFileForTwo,
    ::testing::Values(
        SameFile{"same_path", "x", false, "x", [](const std::string &) {},
                 "the timeline and the trace cannot both go to {dir}/x"},
        SameFile{"symbolic_link", "x", false, "link",
                 [](const std::string &d) { std::filesystem::create_symlink("x", d + "/link"); },
                 "the timeline cannot go to {dir}/link: it is the same file as {dir}/x (the "
                 "trace)"},
        SameFile{"input", "image", true, "image",
                 [](const std::string &d) { EXPECT_TRUE(test::writeFile(d + "/image", "image")); },
                 "the timeline cannot go to {dir}/image: it is the image"},
        SameFile{"hard_link_to_the_input", "image", true, "hard",
                 [](const std::string &d) {
                     EXPECT_TRUE(test::writeFile(d + "/image", "image"));
                     std::filesystem::create_hard_link(d + "/image", d + "/hard");
                 },
                 "the timeline cannot go to {dir}/hard: it is the same file as the image "
                 "{dir}/image"}),
    [](const ::testing::TestParamInfo<SameFile> &i) { return std::string(i.param.name); });

// Paths apart only in how they are written name one file, whether it exists or not yet.
TEST(OutputFilesOfARun, CheckApartComparesTheFilesNotTheirNames) {
    test::TempDir dir;
    const std::string d = dir.path();
    std::filesystem::create_directory(d + "/sub");
    std::filesystem::create_symlink("sub", d + "/alias");
    std::filesystem::create_symlink("sub/new", d + "/ahead");
    ASSERT_TRUE(test::writeFile(d + "/sub/old", "old"));
    const std::pair<std::string, std::string> same[] = {
        {d + "/sub/new", d + "/alias/new"},        {d + "/sub/new", d + "/sub/./new"},
        {d + "/sub/new", d + "/alias/../sub/new"}, {d + "/sub/new", d + "/ahead"},
        {d + "/sub/old", d + "/alias/old"},        {"-", "-"}};
    for (const auto &[a, b] : same)
        EXPECT_THROW(sim::OutputFiles().checkApart({{"the trace", a}, {"the timeline", b}}),
                     sim::OutputError)
            << a << " " << b;
    const std::pair<std::string, std::string> apart[] = {
        {d + "/sub/new", d + "/sub/old"}, {d + "/sub/new", d + "/new"}, {"/dev/null", "/dev/null"}};
    for (const auto &[a, b] : apart)
        EXPECT_NO_THROW(sim::OutputFiles().checkApart({{"the trace", a}, {"the timeline", b}}))
            << a << " " << b;
    // Nothing was made.
    EXPECT_FALSE(std::filesystem::exists(d + "/sub/new"));
}

struct TwiceCase {
    const char *name;
    simtest::StandardOutput where;
};

void PrintTo(const TwiceCase &c, std::ostream *os) {
    *os << c.name;
}

class StandardOutputTwice : public ::testing::TestWithParam<TwiceCase> {
  protected:
    // What the outputs do with standard output on the case's file: the message of the
    // OutputError they throw, or "" when they throw none. Nothing the test reports goes to the
    // file, which is standard output only while the outputs run.
    std::string refusal(const std::function<void()> &outputs) {
        const std::string path = place.path();
        std::fflush(stdout);
        const int saved = dup(STDOUT_FILENO);
        const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_NOCTTY, 0600);
        if (saved < 0 || fd < 0 || dup2(fd, STDOUT_FILENO) != STDOUT_FILENO)
            return "standard output is not on " + path;
        close(fd);
        std::string message;
        try {
            outputs();
        } catch (const sim::OutputError &e) {
            message = e.what();
        }
        dup2(saved, STDOUT_FILENO);
        close(saved);
        return message;
    }
    simtest::StandardOutputPlace place{GetParam().where};
};

// Two outputs on standard output mix, also where standard output is a device, which any number
// of outputs that name it may write to.
TEST_P(StandardOutputTwice, IsRefusedBeforeAnyIsOpened) {
    EXPECT_EQ(refusal([] {
                  sim::OutputFiles().checkApart({{"the timeline", "-"}, {"the dump", "-"}});
              }),
              "the dump and the timeline cannot both go to standard output");
    EXPECT_EQ(refusal([] {
                  sim::OutputFiles files;
                  files.open("the trace", "-");
                  files.open("the timeline", "-");
              }),
              "the timeline and the trace cannot both go to standard output");
    EXPECT_EQ(place.reached(), "");
}

INSTANTIATE_TEST_SUITE_P(
    Where, StandardOutputTwice,
    ::testing::Values(TwiceCase{"file", simtest::StandardOutput::File},
                      TwiceCase{"dev_null", simtest::StandardOutput::Null},
                      TwiceCase{"terminal", simtest::StandardOutput::Terminal}),
    [](const ::testing::TestParamInfo<TwiceCase> &i) { return std::string(i.param.name); });

TEST(OutputFilesOfARun, OverLongerFilesAreThoseOfAFreshRun) {

    const std::vector<std::string> args = {simtest::bootImagePath(),
                                           "--trace",
                                           "@run.trace",
                                           "--timeline",
                                           "@run.json",
                                           "--profile",
                                           "@run.folded",
                                           "--vcd",
                                           "@run.vcd"};
    const char *files[] = {"run.trace", "run.json", "run.folded", "run.vcd"};
    simtest::OutputRun fresh(args);
    ASSERT_EQ(fresh.command().status, 0) << fresh.command().err;

    test::TempDir dir;
    std::vector<std::string> over = args;
    for (std::string &a : over)
        if (a[0] == '@')
            a = dir.path() + "/" + a.substr(1);
    for (const char *name : files)
        ASSERT_TRUE(test::writeFile(dir.path() + "/" + name,
                                    pattern(fresh.file(name).size() + BEYOND_BUFFER, 'a')));
    const simtest::Command c = simtest::runBootsim(over);
    ASSERT_EQ(c.status, 0) << c.err;
    for (const char *name : files) {
        const std::string written = test::readFile(dir.path() + "/" + name);
        EXPECT_FALSE(written.empty()) << name;
        EXPECT_TRUE(written == fresh.file(name))
            << name << ": " << written.size() << " bytes against " << fresh.file(name).size();
    }
}

} // namespace
