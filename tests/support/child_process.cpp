/*
 * Runs host programs to their end for the tests and handles the files and text around such runs.
 * runProgram sends the child's output to files, by default in a TempDir of its own, waits for the
 * child, and reads them back before the directory is removed. argvOf and exitStatus also serve
 * callers that spawn a process themselves.
 */
#include "child_process.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

extern char **environ;

namespace test {

TempDir::TempDir() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "bootsim-test-XXXXXX").string();
    // mkdtemp replaces the X characters in place, so it needs a writable, null-terminated copy;
    // tmpl stays as it was for the error message.
    std::vector<char> buf(tmpl.begin(), tmpl.end());
    buf.push_back('\0');
    if (mkdtemp(buf.data()) == nullptr)
        throw std::runtime_error("cannot create a temporary directory from " + tmpl + ": " +
                                 std::strerror(errno));
    path_ = buf.data();
}

TempDir::~TempDir() {
    // The error_code overload reports a failed removal here instead of throwing out of the
    // destructor.
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
}

std::string readFile(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

bool writeFile(const std::string &path, const std::string &bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
    // Closing flushes the buffer, so a write error that appears only then still shows in the
    // returned state.
    out.close();
    return static_cast<bool>(out);
}

std::vector<std::string> splitLines(const std::string &text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string l; std::getline(in, l);)
        out.push_back(l);
    return out;
}

std::string lineStartingWith(const std::string &text, const std::string &start) {
    for (const std::string &line : splitLines(text))
        if (line.rfind(start, 0) == 0)
            return line;
    return "";
}

std::vector<std::string> splitWords(const std::string &text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string w; in >> w;)
        out.push_back(w);
    return out;
}

// args must outlive the result and stay unchanged, since a reallocation would leave the pointers
// dangling. The null pointer ends the list.
std::vector<char *> argvOf(std::vector<std::string> &args) {
    std::vector<char *> argv;
    for (std::string &a : args)
        argv.push_back(&a[0]);
    argv.push_back(nullptr);
    return argv;
}

int exitStatus(int waitStatus) {
    // An exit with 3 gives 3, and an end by SIGKILL, signal 9, gives 137.
    return WIFEXITED(waitStatus) ? WEXITSTATUS(waitStatus) : 128 + WTERMSIG(waitStatus);
}

ProgramRun runProgram(const std::vector<std::string> &args, const Spawn &how) {
    TempDir tmp;
    const std::string outPath = how.stdoutPath.empty() ? tmp.path() + "/out" : how.stdoutPath;
    const std::string errPath = how.stderrPath.empty() ? tmp.path() + "/err" : how.stderrPath;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (how.stdoutClosed)
        posix_spawn_file_actions_addclose(&actions, 1);
    else
        posix_spawn_file_actions_addopen(&actions, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                         0600);
    // The child carries out the actions in the order added, so standard output is set up first:
    // the dup2 copies whatever descriptor 1 has become by then.
    if (how.stderrClosed)
        posix_spawn_file_actions_addclose(&actions, 2);
    else if (how.stderrToStdout)
        posix_spawn_file_actions_adddup2(&actions, 1, 2);
    else
        posix_spawn_file_actions_addopen(&actions, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                         0600);
    if (!how.dir.empty())
        posix_spawn_file_actions_addchdir_np(&actions, how.dir.c_str());
    // argvOf needs strings it may point into as writable, hence the copy of the const args.
    std::vector<std::string> all = args;
    std::vector<char *> argv = argvOf(all);
    std::vector<std::string> envText;
    for (char **e = environ; *e; ++e)
        envText.push_back(*e);
    for (const std::string &e : how.env) {
        // The name keeps its '=', so PATH=/x replaces the entry PATH=/bin but leaves PATHEXT=a
        // alone.
        const std::string name = e.substr(0, e.find('=') + 1);
        envText.erase(std::remove_if(envText.begin(), envText.end(),
                                     [&](const std::string &t) { return t.rfind(name, 0) == 0; }),
                      envText.end());
        envText.push_back(e);
    }
    std::vector<char *> env = argvOf(envText);
    pid_t pid;
    // posix_spawnp returns the error number itself, so the message uses rc, not errno. On failure
    // the result keeps its status of -1.
    const int rc =
        posix_spawnp(&pid, all.at(0).c_str(), &actions, nullptr, argv.data(), env.data());
    posix_spawn_file_actions_destroy(&actions);
    ProgramRun result;
    if (rc != 0) {
        ADD_FAILURE() << "cannot run " << all[0] << ": " << std::strerror(rc)
                      << " (scripts/setup installs the tools the tests use)";
        return result;
    }
    int status = 0;
    waitpid(pid, &status, 0);
    result.status = exitStatus(status);
    // Only output sent to the temporary files is read back, and only after waitpid, when the child
    // has finished writing. With a path given by the caller, out stays empty.
    if (how.stdoutPath.empty() && !how.stdoutClosed)
        result.out = readFile(outPath);
    if (!how.stderrToStdout && !how.stderrClosed && how.stderrPath.empty())
        result.err = readFile(errPath);
    return result;
}

} // namespace test
