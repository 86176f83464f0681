// The host side of the ARM semihosting interface: what a debugger does for the guest's
// semihosting calls. The console goes to a callback; time is the simulated time; host files are
// reached only inside one directory, the root, and only when a root is given.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>

#include "guest_memory.h"

namespace sim {

namespace semihosting {
constexpr uint32_t SYS_OPEN = 0x01;
constexpr uint32_t SYS_CLOSE = 0x02;
constexpr uint32_t SYS_WRITEC = 0x03;
constexpr uint32_t SYS_WRITE0 = 0x04;
constexpr uint32_t SYS_WRITE = 0x05;
constexpr uint32_t SYS_READ = 0x06;
constexpr uint32_t SYS_READC = 0x07;
constexpr uint32_t SYS_ISERROR = 0x08;
constexpr uint32_t SYS_ISTTY = 0x09;
constexpr uint32_t SYS_SEEK = 0x0A;
constexpr uint32_t SYS_FLEN = 0x0C;
constexpr uint32_t SYS_TMPNAM = 0x0D;
constexpr uint32_t SYS_REMOVE = 0x0E;
constexpr uint32_t SYS_RENAME = 0x0F;
constexpr uint32_t SYS_CLOCK = 0x10;
constexpr uint32_t SYS_TIME = 0x11;
constexpr uint32_t SYS_SYSTEM = 0x12;
constexpr uint32_t SYS_ERRNO = 0x13;
constexpr uint32_t SYS_GET_CMDLINE = 0x15;
constexpr uint32_t SYS_HEAPINFO = 0x16;
constexpr uint32_t SYS_ELAPSED = 0x30;
constexpr uint32_t SYS_TICKFREQ = 0x31;

constexpr uint32_t ERROR = 0xFFFFFFFF; // -1, the standard's error result

// Longest guest string taken (SYS_WRITE0), and longest path.
constexpr uint32_t MAX_STRING = 64 * 1024;
constexpr uint32_t MAX_PATH = 4096;
// Most files the guest may hold open at once.
constexpr unsigned MAX_OPEN = 64;
} // namespace semihosting

enum class ConsoleStream { Out, Err };

struct SemihostConfig {
    // Directory that SYS_OPEN, SYS_REMOVE, SYS_RENAME and SYS_TMPNAM work in; empty: none, and
    // those calls fail.
    std::string root;
    // What SYS_GET_CMDLINE returns.
    std::string cmdline;
    // What SYS_HEAPINFO reports.
    uint32_t heapBase = 0, heapLimit = 0, stackBase = 0, stackLimit = 0;

    // Console text, as the guest writes it.
    std::function<void(ConsoleStream, const std::string &)> console;
    // A call the host refused or could not carry out for a reason the guest should hear of.
    std::function<void(const std::string &)> warn;
    // Simulated time: cycles since the start, and the clock in Hz (0 when unknown).
    std::function<uint64_t()> cycles;
    std::function<uint32_t()> clockHz;
};

class Semihost {
  public:
    // Throws std::runtime_error when a root is given that is not a directory.
    Semihost(GuestMemory &memory, SemihostConfig config);
    ~Semihost();
    Semihost(const Semihost &) = delete;
    Semihost &operator=(const Semihost &) = delete;

    // Serves one call: operation op with parameter param. The result goes to r0; none means
    // the call leaves r0 as it was (SYS_WRITEC and SYS_WRITE0 define no result).
    std::optional<uint32_t> call(uint32_t op, uint32_t param);

    // Host errno of the last failed call (what SYS_ERRNO returns).
    int lastErrno() const { return errno_; }

  private:
    struct Handle {
        enum class Kind { ConsoleIn, ConsoleOut, ConsoleErr, Features, File };
        Kind kind;
        int fd = -1;      // Kind::File
        uint32_t pos = 0; // Kind::Features
    };

    std::optional<uint32_t> write0(uint32_t param);
    std::optional<uint32_t> writec(uint32_t param);
    uint32_t open(uint32_t param);
    uint32_t close(uint32_t param);
    uint32_t write(uint32_t param);
    uint32_t read(uint32_t param);
    uint32_t readc();
    uint32_t iserror(uint32_t param);
    uint32_t istty(uint32_t param);
    uint32_t seek(uint32_t param);
    uint32_t flen(uint32_t param);
    uint32_t tmpnam(uint32_t param);
    uint32_t remove(uint32_t param);
    uint32_t rename(uint32_t param);
    uint32_t clock();
    uint32_t time();
    uint32_t system(uint32_t param);
    uint32_t getCmdline(uint32_t param);
    uint32_t heapinfo(uint32_t param);
    uint32_t elapsed(uint32_t param);
    uint32_t tickfreq();

    // Guest memory in the guest's byte order (big-endian words).
    bool readWords(const char *op, uint32_t addr, uint32_t *words, unsigned count);
    bool writeWord(const char *op, uint32_t addr, uint32_t value);
    bool readBytes(const char *op, uint32_t addr, std::string &out, uint32_t len);
    // A path of len bytes at addr, checked to stay inside the root; nullopt after a warning.
    std::optional<std::string> readPath(const char *op, uint32_t addr, uint32_t len);
    // The directory that holds path's last component, opened beneath the root, and that
    // component; -1 after a warning.
    int openParent(const char *op, const std::string &path, std::string &leaf);
    bool needRoot(const char *op);
    Handle *handle(uint32_t h);
    // The parameter block of count words at addr, whose first word is a handle, and that
    // handle; nullptr with the errno set (EFAULT or EBADF).
    Handle *handleBlock(const char *op, uint32_t addr, uint32_t *words, unsigned count);
    uint64_t cycles() const;
    uint32_t clockHz() const;
    uint32_t fail(int err);
    void warn(const std::string &text);

    GuestMemory &memory_;
    SemihostConfig config_;
    int rootFd_ = -1;
    int errno_ = 0;
    std::map<uint32_t, Handle> handles_;
};

} // namespace sim
