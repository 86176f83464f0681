/*
 * Loads ELF images for the tests, runs them in the in-process simulator, and drives the bootsim
 * executable as a child process. Images are cached in function-local statics, so the tests of one
 * process share them. runBootsim waits for the child's end, whereas BootsimProcess leaves it
 * running: waitFor and finish pull its output through readSome into two text buffers, and the
 * destructor kills a child that finish has not reaped. PseudoTerminal drains its master side on a
 * background thread, with a mutex guarding the text shared with written().
 */
#include "sim_support.h"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>

extern char **environ;

namespace simtest {

std::string programPath(const std::string &name) {
    return std::string(SIM_PROGRAMS_DIR) + "/" + name + ".elf";
}

const sim::ElfImage &program(const std::string &name) {
    static std::map<std::string, sim::ElfImage> loaded;
    auto it = loaded.find(name);
    // A load that throws leaves no entry, so the next call tries again. References to map elements
    // stay valid as other programs are added, so a caller may keep the result.
    if (it == loaded.end())
        it = loaded.emplace(name, sim::loadElfImage(programPath(name))).first;
    return it->second;
}

std::string bootImagePath() {
    return std::string(BOOT_IMAGE_DIR) + "/boot.elf";
}

std::string hardenedImagePath() {
    return std::string(BOOT_HARDENED_IMAGE_DIR) + "/boot.elf";
}

namespace {

// The image at path, loaded once, or nullptr after a test failure naming the preset to build.
const sim::ElfImage *loadedOnce(std::unique_ptr<sim::ElfImage> &image, std::string &error,
                                const std::string &path, const char *what, const char *preset) {
    // A failed load is remembered by its text: once error is set the file is not tried again, but
    // each later call still reports the failure below and returns nullptr.
    if (!image && error.empty()) {
        try {
            image = std::make_unique<sim::ElfImage>(sim::loadElfImage(path));
        } catch (const sim::ImageError &e) {
            error = e.what();
        }
    }
    if (!image)
        ADD_FAILURE() << what << " is missing or unreadable (" << error << "): build the " << preset
                      << " preset first, e.g. scripts/build";
    return image.get();
}

} // namespace

const sim::ElfImage *bootImage() {
    static std::unique_ptr<sim::ElfImage> image;
    static std::string error;
    return loadedOnce(image, error, bootImagePath(), "the boot image", "arm");
}

const sim::ElfImage *hardenedImage() {
    static std::unique_ptr<sim::ElfImage> image;
    static std::string error;
    return loadedOnce(image, error, hardenedImagePath(), "the hardened boot image", "arm-hardened");
}

sim::RunResult boot(const sim::ElfImage &image, sim::SimConfig config) {
    // config is a by-value copy, so the caller's own settings keep their keepEvents.
    config.keepEvents = true;
    sim::Simulator s(image, config);
    return s.boot();
}

sim::RunResult call(const sim::ElfImage &image, const std::string &function,
                    const std::vector<uint32_t> &args, sim::SimConfig config) {
    config.keepEvents = true;
    sim::Simulator s(image, config);
    return s.call(function, args);
}

Command runBootsim(const std::vector<std::string> &args, const Spawn &how) {
    test::TempDir dir;
    const std::string peakPath = dir.path() + "/peak";
    std::vector<std::string> all = {BOOTSIM_PATH};
    if (how.measurePeak)
        all = {PEAK_MEMORY_PATH, peakPath, BOOTSIM_PATH};
    all.insert(all.end(), args.begin(), args.end());
    Command result{test::runProgram(all, how), 0};
    if (how.measurePeak) {
        const std::string peak = test::readFile(peakPath);
        // -1 marks a measurement that left no figure, apart from the 0 of a run that asked for
        // none. The file is read while dir is alive, because its destructor removes it.
        result.peakKib = peak.empty() ? -1 : std::stol(peak);
    }
    return result;
}

BootsimProcess::BootsimProcess(const std::vector<std::string> &args, bool stderrOnTerminal) {
    int outPipe[2] = {-1, -1}, errPipe[2] = {-1, -1};
    std::string terminal;
    if (pipe(outPipe) != 0) {
        ADD_FAILURE() << "pipe: " << std::strerror(errno);
        return;
    }
    if (stderrOnTerminal) {
        // The master side stands in for the pipe's read end, so the code below reads errPipe[0] in
        // both cases. errPipe[1] stays -1, as the child opens the terminal side by its path.
        errPipe[0] = posix_openpt(O_RDWR | O_NOCTTY);
        if (errPipe[0] < 0 || grantpt(errPipe[0]) != 0 || unlockpt(errPipe[0]) != 0) {
            ADD_FAILURE() << "no pseudo-terminal: " << std::strerror(errno);
            return;
        }
        terminal = ptsname(errPipe[0]);
    } else if (pipe(errPipe) != 0) {
        ADD_FAILURE() << "pipe: " << std::strerror(errno);
        return;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, outPipe[1], 1);
    if (stderrOnTerminal)
        posix_spawn_file_actions_addopen(&actions, 2, terminal.c_str(), O_RDWR | O_NOCTTY, 0);
    else
        posix_spawn_file_actions_adddup2(&actions, errPipe[1], 2);
    // The child must not keep the read ends: while it held one, its writes after the test's
    // close() would fill the pipe instead of failing with EPIPE.
    posix_spawn_file_actions_addclose(&actions, outPipe[0]);
    posix_spawn_file_actions_addclose(&actions, errPipe[0]);
    std::vector<std::string> all = {BOOTSIM_PATH};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char *> argv = test::argvOf(all);
    pid_t pid;
    if (posix_spawn(&pid, BOOTSIM_PATH, &actions, nullptr, argv.data(), environ) == 0)
        pid_ = pid;
    else
        ADD_FAILURE() << "cannot run " << BOOTSIM_PATH;
    // The test's copies of the write ends are closed once the child has its own; with one still
    // open here, a read would never see the end of the stream.
    posix_spawn_file_actions_destroy(&actions);
    ::close(outPipe[1]);
    if (!stderrOnTerminal)
        ::close(errPipe[1]);
    out_ = outPipe[0];
    err_ = errPipe[0];
}

BootsimProcess::~BootsimProcess() {
    if (pid_ > 0) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
    if (out_ >= 0)
        ::close(out_);
    if (err_ >= 0)
        ::close(err_);
}

// Reads what is there on either stream; false when both have ended or nothing came in time.
bool BootsimProcess::readSome(int timeoutMs) {
    std::vector<pollfd> fds;
    for (int fd : {out_, err_})
        if (fd >= 0)
            fds.push_back(pollfd{fd, POLLIN, 0});
    // An ended stream is -1 and left out above, so with both ended this returns at once. poll
    // gives 0 on a timeout and -1 on an error, and both count as nothing read.
    if (fds.empty() || poll(fds.data(), fds.size(), timeoutMs) <= 0)
        return false;
    for (const pollfd &p : fds) {
        // A hang-up or an error also leads to a read, since only the read tells remaining bytes
        // from the end that closes the stream.
        if (!(p.revents & (POLLIN | POLLHUP | POLLERR)))
            continue;
        char buf[4096];
        ssize_t n = read(p.fd, buf, sizeof buf);
        std::string &text = p.fd == out_ ? outText_ : errText_;
        if (n > 0) {
            text.append(buf, static_cast<size_t>(n));
        } else {
            // The end, or EIO from a terminal whose other side is closed.
            ::close(p.fd);
            (p.fd == out_ ? out_ : err_) = -1;
        }
    }
    return true;
}

bool BootsimProcess::waitFor(Stream s, const std::string &text) {
    const std::string &got = s == Stream::Out ? outText_ : errText_;
    // The search covers all text since the start, so earlier output matches at once and text split
    // over two reads is still found. The minute applies to each read, so output on either stream
    // starts it afresh.
    while (got.find(text) == std::string::npos)
        if (!readSome(60000))
            return false;
    return true;
}

void BootsimProcess::signal(int sig) {
    if (pid_ > 0)
        kill(pid_, sig);
}

void BootsimProcess::close(Stream s) {
    int &fd = s == Stream::Out ? out_ : err_;
    if (fd >= 0)
        ::close(fd);
    // -1 takes the stream out of readSome's poll set and keeps the destructor from closing the
    // number again, when it may belong to another file.
    fd = -1;
}

Command BootsimProcess::finish() {
    // The streams are drained before the wait, because a child blocked on a full pipe would not
    // exit.
    while (out_ >= 0 || err_ >= 0)
        if (!readSome(60000))
            break;
    Command c;
    c.out = outText_;
    c.err = errText_;
    if (pid_ > 0) {
        int status = 0;
        waitpid(pid_, &status, 0);
        c.status = test::exitStatus(status);
        // From here signal and the destructor leave the process ID alone, as the system may reuse
        // it. A second finish returns the same text with status -1.
        pid_ = -1;
    }
    return c;
}

PseudoTerminal::PseudoTerminal() {
    // O_NONBLOCK lets readAvailable loop until nothing is left without blocking while mutex_ is
    // held.
    master_ = posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK);
    if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0) {
        ADD_FAILURE() << "no pseudo-terminal: " << std::strerror(errno);
        return;
    }
    path_ = ptsname(master_);
    // The thread starts last, when master_ and path_ are set. After a failed setup it does not
    // exist, hence the joinable() test in the destructor.
    reader_ = std::thread([this] {
        while (!stop_) {
            pollfd p{master_, POLLIN, 0};
            // Without its terminal side open the master reports a hang-up at once: wait anyway.
            if (poll(&p, 1, 20) > 0 && (p.revents & POLLIN)) {
                const std::lock_guard<std::mutex> lock(mutex_);
                readAvailable();
            } else {
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
        }
    });
}

PseudoTerminal::~PseudoTerminal() {
    stop_ = true;
    // The join comes before the close, as the thread uses master_ until it sees stop_.
    if (reader_.joinable())
        reader_.join();
    if (master_ >= 0)
        close(master_);
}

void PseudoTerminal::readAvailable() {
    char buf[4096];
    // Until nothing more is there: EAGAIN, or EIO once no one holds the terminal side open.
    for (ssize_t n; (n = read(master_, buf, sizeof buf)) > 0;)
        text_.append(buf, static_cast<size_t>(n));
}

// Reads once more under the lock, so bytes the thread has not fetched yet are included. The result
// is a copy because text_ can go on growing.
std::string PseudoTerminal::written() {
    const std::lock_guard<std::mutex> lock(mutex_);
    if (master_ >= 0)
        readAvailable();
    return text_;
}

bool contains(const std::string &text, const std::string &part) {
    return text.find(part) != std::string::npos;
}

} // namespace simtest
