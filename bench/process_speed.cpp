// A plain boot as a process: bootsim run on the image (its summary to /dev/null) against the same
// boot on the bare engine (bench_raw_boot), each started with fork and exec and waited for,
// interleaved round by round, as medians of the wall time and of the processor time the child
// used (user and system, which a loaded machine disturbs less). Neither writes a file.
//
//   bench_process_speed [boot.elf] [runs]
//
// Exit status 1 when a run does not start or does not pass; the goal is printed, not enforced.

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "bench_support.h"

extern char **environ;

namespace {

constexpr char TOOL[] = "bench_process_speed";
constexpr double PROCESS_GOAL = 1.3;
constexpr int DEFAULT_RUNS = 51;

// Runs argv with standard output on /dev/null and waits for it, adding the processor time it used
// to cpu; false once "tool: why" is on standard error (it did not start, or did not exit with 0).
bool runProcess(const std::vector<std::string> &argv, std::vector<double> &cpu) {
    std::vector<char *> args;
    for (const std::string &a : argv)
        args.push_back(const_cast<char *>(a.c_str()));
    args.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    const int err = posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (err != 0) {
        std::fprintf(stderr, "%s: cannot start %s: %s\n", TOOL, args[0], std::strerror(err));
        return false;
    }
    int status = 0;
    rusage used{};
    while (wait4(pid, &status, 0, &used) < 0)
        if (errno != EINTR) {
            std::fprintf(stderr, "%s: waiting for %s: %s\n", TOOL, args[0], std::strerror(errno));
            return false;
        }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::fprintf(stderr, "%s: %s ended with %s %d\n", TOOL, args[0],
                     WIFEXITED(status) ? "exit status" : "signal",
                     WIFEXITED(status) ? WEXITSTATUS(status) : WTERMSIG(status));
        return false;
    }
    const auto s = [](const timeval &t) { return t.tv_sec + t.tv_usec * 1e-6; };
    cpu.push_back(s(used.ru_utime) + s(used.ru_stime));
    return true;
}

} // namespace

int main(int argc, char **argv) {
    const std::optional<bench::Setup> setup = bench::setUp(TOOL, argc, argv, DEFAULT_RUNS);
    if (!setup)
        return 1;
    const std::vector<std::string> bootsim = {BOOTSIM_PATH, setup->path};
    const std::vector<std::string> raw = {RAW_BOOT_PATH, setup->path};
    std::vector<double> cpu[2];
    const std::vector<double> t =
        bench::timeInterleaved(setup->runs, {[&] { return runProcess(bootsim, cpu[0]); },
                                             [&] { return runProcess(raw, cpu[1]); }});
    if (t.empty())
        return 1;
    // The rounds after the warm-up.
    double c[2];
    for (int k = 0; k < 2; ++k)
        c[k] = bench::median(std::vector<double>(cpu[k].end() - setup->runs, cpu[k].end()));

    const double ratio = t[0] / t[1];
    std::printf("A plain boot as a process (fork, exec, wait), median of %d rounds, interleaved; "
                "no files written\n",
                setup->runs);
    std::printf("%-44s %10s %10s\n", "", "wall ms", "cpu ms");
    std::printf("%-44s %10.3f %10.3f\n", "bootsim IMAGE", t[0] * 1e3, c[0] * 1e3);
    std::printf("%-44s %10.3f %10.3f\n", "the bare engine to the hand-off (raw boot)", t[1] * 1e3,
                c[1] * 1e3);
    std::printf("bootsim takes %.2f times the raw boot's wall time (goal <= %.2f: %s), %.2f times "
                "its processor time\n",
                ratio, PROCESS_GOAL, ratio <= PROCESS_GOAL ? "met" : "missed", c[0] / c[1]);
    return 0;
}
