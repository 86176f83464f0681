// Test support on the host: a program run to its end as a child process (its exit status and
// what it wrote), and the files such runs leave (a temporary directory, a file's text, its lines).
#pragma once

#include <string>
#include <vector>

namespace test {

// A fresh directory under the system's temporary directory, removed with its contents by the
// destructor.
class TempDir {
  public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir &) = delete;
    TempDir &operator=(const TempDir &) = delete;
    const std::string &path() const { return path_; }

  private:
    std::string path_;
};

// The bytes of a file; "" when it cannot be read.
std::string readFile(const std::string &path);
// Writes bytes to a file, replacing it; false when it cannot be written.
bool writeFile(const std::string &path, const std::string &bytes);
// The lines of a text, without their line ends.
std::vector<std::string> splitLines(const std::string &text);
// The first line of a text that begins with `start` (a summary's line by its label), without
// its line end; "" where there is none.
std::string lineStartingWith(const std::string &text, const std::string &start);
// The words of a text apart by spaces (no quoting: for arguments written in a test).
std::vector<std::string> splitWords(const std::string &text);

struct ProgramRun {
    int status = -1; // the exit status, 128 + the signal that ended it, -1 when it did not run
    std::string out;
    std::string err;
};

// Where a run's output goes, where it runs and what it finds in its environment.
struct Spawn {
    std::string stdoutPath; // "": kept in ProgramRun::out
    bool stdoutClosed = false;
    bool stderrClosed = false;    // ProgramRun::err stays ""
    std::vector<std::string> env; // NAME=VALUE in place of this process's NAME
    std::string dir;              // the folder it runs in; "": this process's
    bool stderrToStdout = false;  // standard error goes where standard output goes
    std::string stderrPath;       // "": kept in ProgramRun::err (unless closed or with stdout)
};

// Runs argv (argv[0] looked up on PATH unless it holds a slash) and waits for its end. A program
// that cannot be started is a test failure.
ProgramRun runProgram(const std::vector<std::string> &argv, const Spawn &how = {});

// For a run the test drives itself: argv as posix_spawn takes it (pointing into args), and the
// exit status of a waitpid status as ProgramRun gives it.
std::vector<char *> argvOf(std::vector<std::string> &args);
int exitStatus(int waitStatus);

} // namespace test
