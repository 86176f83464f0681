// Test support for emulated runs: the test programs, the real boot image, and running the
// bootsim program itself.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "child_process.h"
#include "core/simulator.h"
#include "image/elf.h"

namespace simtest {

// A test program built from tests/sim/programs, and its path.
const sim::ElfImage &program(const std::string &name);
std::string programPath(const std::string &name);

// The real boot image from the arm build, or nullptr after a test failure that says how to
// build it.
const sim::ElfImage *bootImage();
std::string bootImagePath();
// The hardened boot image from the arm-hardened build, the same way.
const sim::ElfImage *hardenedImage();
std::string hardenedImagePath();

// Runs of an image, keeping the normalized events.
sim::RunResult boot(const sim::ElfImage &image, sim::SimConfig config = {});
sim::RunResult call(const sim::ElfImage &image, const std::string &function,
                    const std::vector<uint32_t> &args, sim::SimConfig config = {});

// A run of the bootsim program: its exit status, what it wrote and the most memory it held.
struct Command : test::ProgramRun {
    long peakKib = 0; // the peak resident size of bootsim, with Spawn::measurePeak
};

struct Spawn : test::Spawn {
    bool measurePeak = false;
};
Command runBootsim(const std::vector<std::string> &args, const Spawn &how = {});

// A bootsim process that runs while the test watches its output: standard output on a pipe,
// standard error on a pipe or on a terminal of its own.
class BootsimProcess {
  public:
    enum class Stream { Out, Err };
    BootsimProcess(const std::vector<std::string> &args, bool stderrOnTerminal);
    ~BootsimProcess();
    BootsimProcess(const BootsimProcess &) = delete;
    BootsimProcess &operator=(const BootsimProcess &) = delete;

    // Reads until the stream holds text; false when the process ends first (or after a
    // minute, which fails the test rather than hang it).
    bool waitFor(Stream s, const std::string &text);
    void signal(int sig);
    // Stops reading the stream and closes the test's end, as a reader that has had enough does:
    // the process's further writes to it fail (EPIPE).
    void close(Stream s);
    // Reads everything the process writes until it ends, and its exit status.
    Command finish();

  private:
    bool readSome(int timeoutMs);

    int pid_ = -1;
    int out_ = -1, err_ = -1;
    std::string outText_, errText_;
};

// A pseudo-terminal of the test's own: the path of its terminal side, which a process (or the
// test) opens, and what was written to it. What comes is read as it comes, so that a process
// writing more than the terminal holds goes on to its end.
class PseudoTerminal {
  public:
    PseudoTerminal();
    ~PseudoTerminal();
    PseudoTerminal(const PseudoTerminal &) = delete;
    PseudoTerminal &operator=(const PseudoTerminal &) = delete;

    const std::string &path() const { return path_; }
    // What has reached the terminal so far (line ends as the terminal makes them, "\r\n").
    std::string written();

  private:
    // Reads what is there; the caller holds mutex_.
    void readAvailable();

    int master_ = -1;
    std::string path_;
    std::mutex mutex_;
    std::string text_;
    std::atomic<bool> stop_{false};
    std::thread reader_;
};

bool contains(const std::string &text, const std::string &part);

} // namespace simtest
