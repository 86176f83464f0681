/*
 * Carries out the guest's semihosting requests on the host. call() picks a handler by operation
 * number; the handler takes its parameters from guest memory as big-endian words and returns the
 * value meant for r0, while failures leave a host errno that SYS_ERRNO reads later. Open files,
 * console streams and the feature pseudo-file share one table keyed by handle number. Host paths
 * are first checked as text and then resolved by the kernel beneath the root descriptor, which is
 * opened at construction and closed at destruction. Time comes from the configured cycle and clock
 * callbacks.
 */
#include "semihost.h"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <vector>

namespace sim {

using namespace semihosting;

namespace {

// The contents of the ":semihosting-features" pseudo-file: the magic, then feature byte 0 with
// bit 1 set (":tt" opened for writing is stdout, opened for appending is stderr).
constexpr uint8_t FEATURES[] = {0x53, 0x48, 0x46, 0x42, 0x02};
constexpr uint32_t FEATURES_SIZE = sizeof FEATURES;

// Longest transfer of SYS_READ and SYS_WRITE: more than all of the guest's mapped memory.
constexpr uint32_t MAX_TRANSFER = 16u << 20;

// Bounds the index into the table in openFlags; open() checks it first.
constexpr uint32_t MODE_COUNT = 12;
constexpr uint32_t TMPNAM_IDS = 256;

// The top bytes are widened before the shift, because a plain uint8_t would be promoted to int and
// a shift by 24 could reach its sign bit.
uint32_t be32(const uint8_t *b) {
    return (uint32_t{b[0]} << 24) | (uint32_t{b[1]} << 16) | (uint32_t{b[2]} << 8) | b[3];
}

std::string hex(uint32_t v) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "0x%08X", static_cast<unsigned>(v));
    return buf;
}

// A guest path as it may be shown: quoted, with anything unprintable escaped.
std::string quoted(const std::string &s) {
    std::string out = "\"";
    for (unsigned char c : s) {
        // Quotes and backslashes are escaped too, so the shown form stays unambiguous; a line feed
        // appears as \x0A and cannot split a warning.
        if (c < 0x20 || c >= 0x7F || c == '"' || c == '\\') {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\x%02X", c);
            out += buf;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out + "\"";
}

// open(2) flags of the standard's fopen modes: r, rb, r+, r+b, w, wb, w+, w+b, a, ab, a+, a+b.
int openFlags(uint32_t mode) {
    static const int byKind[3][2] = {
        {O_RDONLY, O_RDWR},
        {O_WRONLY | O_CREAT | O_TRUNC, O_RDWR | O_CREAT | O_TRUNC},
        {O_WRONLY | O_CREAT | O_APPEND, O_RDWR | O_CREAT | O_APPEND},
    };
    // mode / 4 picks r, w or a, and the next bit picks the "+" form; the lowest bit, "b", makes no
    // difference on the host. Mode 7 (w+b) gives row 1, column 1: O_RDWR | O_CREAT | O_TRUNC. The
    // mode must be below MODE_COUNT.
    return byKind[mode / 4][(mode / 2) % 2];
}

// openat2 beneath dirFd: the path may not leave it, by "..", by an absolute path or by a
// symbolic link, and may not use the kernel's magic links.
int openBeneath(int dirFd, const std::string &path, int flags, mode_t mode) {
    struct open_how how;
    // Fields not set below must reach the kernel as zero.
    std::memset(&how, 0, sizeof how);
    // The kernel refuses O_NOCTTY beside O_PATH.
    how.flags = static_cast<uint64_t>(flags) | O_CLOEXEC | ((flags & O_PATH) ? 0 : O_NOCTTY);
    // openat2 fails with EINVAL when a mode is given without a flag that creates a file.
    how.mode = (flags & O_CREAT) ? mode : 0;
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
    // Like open(2), this gives -1 and sets errno, which callers must read before another call
    // changes it.
    return static_cast<int>(::syscall(SYS_openat2, dirFd, path.c_str(), &how, sizeof how));
}

} // namespace

Semihost::Semihost(GuestMemory &memory, SemihostConfig config)
    : memory_(memory), config_(std::move(config)) {
    if (!config_.root.empty()) {
        // O_PATH is enough because the descriptor serves only as the starting point for
        // openBeneath. O_DIRECTORY makes a root that is a plain file fail here. Without a root,
        // rootFd_ stays -1, which needRoot() tests.
        rootFd_ = ::open(config_.root.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
        if (rootFd_ < 0)
            throw std::runtime_error("semihosting root " + config_.root + ": " +
                                     std::strerror(errno));
    }
}

// Closes the files the guest left open. Other handle kinds own no descriptor.
Semihost::~Semihost() {
    for (auto &entry : handles_)
        if (entry.second.kind == Handle::Kind::File)
            ::close(entry.second.fd);
    if (rootFd_ >= 0)
        ::close(rootFd_);
}

uint64_t Semihost::cycles() const {
    return config_.cycles ? config_.cycles() : 0;
}

// 0 stands for an unknown clock, also when no callback is set; callers must test for it before
// dividing.
uint32_t Semihost::clockHz() const {
    return config_.clockHz ? config_.clockHz() : 0;
}

void Semihost::warn(const std::string &text) {
    if (config_.warn)
        config_.warn(text);
}

// Returns the error result so that a handler can record the errno and leave in one statement.
// Successful calls do not clear the errno.
uint32_t Semihost::fail(int err) {
    errno_ = err;
    return ERROR;
}

bool Semihost::readWords(const char *op, uint32_t addr, uint32_t *words, unsigned count) {
    uint8_t buf[16];
    // The buffer holds four words, the size of the largest block read here (SYS_RENAME). The errno
    // is left to the caller.
    if (count * 4 > sizeof buf || !memory_.read(addr, buf, count * 4)) {
        warn(std::string(op) + ": parameter block at " + hex(addr) + " is not in mapped memory");
        return false;
    }
    for (unsigned i = 0; i < count; ++i)
        words[i] = be32(buf + 4 * i);
    return true;
}

// The most significant byte goes to the lowest address: 5 is stored as 00 00 00 05.
bool Semihost::writeWord(const char *op, uint32_t addr, uint32_t value) {
    uint8_t buf[4] = {static_cast<uint8_t>(value >> 24), static_cast<uint8_t>(value >> 16),
                      static_cast<uint8_t>(value >> 8), static_cast<uint8_t>(value)};
    if (!memory_.write(addr, buf, 4)) {
        warn(std::string(op) + ": result word at " + hex(addr) + " is not in mapped memory");
        return false;
    }
    return true;
}

bool Semihost::readBytes(const char *op, uint32_t addr, std::string &out, uint32_t len) {
    // The length is checked before anything is allocated for it.
    if (len <= MAX_TRANSFER)
        out.assign(len, '\0');
    // A length of 0 succeeds without touching guest memory, whatever the address. The errno is
    // left to the caller.
    if (len > MAX_TRANSFER || (len > 0 && !memory_.read(addr, &out[0], len))) {
        warn(std::string(op) + ": buffer of " + std::to_string(len) + " bytes at " + hex(addr) +
             " is not in mapped memory");
        return false;
    }
    return true;
}

// Sets the errno itself, so callers return ERROR directly and do not go through fail().
bool Semihost::needRoot(const char *op) {
    if (rootFd_ >= 0)
        return true;
    warn(std::string(op) + " refused: no semihosting root directory was given");
    errno_ = EACCES;
    return false;
}

// Looks only at the text of the path; symbolic links are left to openBeneath. Each refusal sets
// the errno, so callers just return ERROR.
std::optional<std::string> Semihost::readPath(const char *op, uint32_t addr, uint32_t len) {
    if (len == 0 || len > MAX_PATH) {
        warn(std::string(op) + ": path length " + std::to_string(len) + " refused");
        errno_ = len == 0 ? ENOENT : ENAMETOOLONG;
        return std::nullopt;
    }
    std::string path;
    if (!readBytes(op, addr, path, len)) {
        errno_ = EFAULT;
        return std::nullopt;
    }
    const char *why = nullptr;
    // c_str() would end at the NUL, so the path opened would differ from the path checked.
    if (path.find('\0') != std::string::npos)
        why = "it holds a NUL byte";
    else if (path[0] == '/')
        why = "absolute paths are refused";
    else {
        size_t start = 0;
        // Compares whole components: "a/../b" is refused at its second one, while "a..b" passes.
        // With a trailing slash the last round sees an empty component at path.size(), and the
        // next start lies beyond it and ends the loop.
        while (start <= path.size()) {
            size_t end = path.find('/', start);
            if (end == std::string::npos)
                end = path.size();
            if (path.compare(start, end - start, "..") == 0) {
                why = "\"..\" is refused";
                break;
            }
            start = end + 1;
        }
    }
    if (why) {
        warn(std::string(op) + " of " + quoted(path) + " refused: " + why);
        errno_ = EACCES;
        return std::nullopt;
    }
    return path;
}

// Splits "logs/a.txt" into the directory "logs" and the leaf "a.txt"; a bare "a.txt" gets the
// directory ".". The caller then acts on the leaf relative to the returned descriptor, which it
// must close.
int Semihost::openParent(const char *op, const std::string &path, std::string &leaf) {
    size_t slash = path.find_last_of('/');
    std::string dir = slash == std::string::npos ? "." : path.substr(0, slash);
    leaf = slash == std::string::npos ? path : path.substr(slash + 1);
    // A path such as "logs/" has an empty leaf. A leaf of ".." was already refused by readPath.
    if (leaf.empty() || leaf == ".") {
        warn(std::string(op) + " of " + quoted(path) + " refused: it names no file");
        errno_ = EINVAL;
        return -1;
    }
    int fd = openBeneath(rootFd_, dir, O_PATH | O_DIRECTORY, 0);
    if (fd < 0) {
        errno_ = errno;
        // Other failures, such as a missing directory, only set the errno and give no warning.
        if (errno == EXDEV || errno == ELOOP)
            warn(std::string(op) + " of " + quoted(path) +
                 " refused: it leads outside the semihosting root");
    }
    return fd;
}

// The pointer leads into the map and stays valid until that entry is erased, even when other
// handles are added.
Semihost::Handle *Semihost::handle(uint32_t h) {
    auto it = handles_.find(h);
    if (it == handles_.end()) {
        errno_ = EBADF;
        return nullptr;
    }
    return &it->second;
}

Semihost::Handle *Semihost::handleBlock(const char *op, uint32_t addr, uint32_t *words,
                                        unsigned count) {
    if (!readWords(op, addr, words, count)) {
        errno_ = EFAULT;
        return nullptr;
    }
    // The block stays in words, so callers take their remaining parameters from it after the
    // lookup.
    return handle(words[0]);
}

std::optional<uint32_t> Semihost::call(uint32_t op, uint32_t param) {
    switch (op) {
    case SYS_WRITEC:
        return writec(param);
    case SYS_WRITE0:
        return write0(param);
    case SYS_OPEN:
        return open(param);
    case SYS_CLOSE:
        return close(param);
    case SYS_WRITE:
        return write(param);
    case SYS_READ:
        return read(param);
    case SYS_READC:
        return readc();
    case SYS_ISERROR:
        return iserror(param);
    case SYS_ISTTY:
        return istty(param);
    case SYS_SEEK:
        return seek(param);
    case SYS_FLEN:
        return flen(param);
    case SYS_TMPNAM:
        return tmpnam(param);
    case SYS_REMOVE:
        return remove(param);
    case SYS_RENAME:
        return rename(param);
    case SYS_CLOCK:
        return clock();
    case SYS_TIME:
        return time();
    case SYS_SYSTEM:
        return system(param);
    case SYS_ERRNO:
        // Reading the errno does not reset it; it keeps the last failure even after later
        // successes.
        return static_cast<uint32_t>(errno_);
    case SYS_GET_CMDLINE:
        return getCmdline(param);
    case SYS_HEAPINFO:
        return heapinfo(param);
    case SYS_ELAPSED:
        return elapsed(param);
    case SYS_TICKFREQ:
        return tickfreq();
    default:
        warn("unsupported operation " + hex(op) + " (parameter " + hex(param) + ")");
        return fail(ENOSYS);
    }
}

// The parameter is the address of the character, not the character itself. Success leaves r0
// alone, but a failure does put ERROR there.
std::optional<uint32_t> Semihost::writec(uint32_t param) {
    char c;
    if (!memory_.read(param, &c, 1)) {
        warn("SYS_WRITEC: character at " + hex(param) + " is not in mapped memory");
        return fail(EFAULT);
    }
    if (config_.console)
        config_.console(ConsoleStream::Out, std::string(1, c));
    return std::nullopt;
}

std::optional<uint32_t> Semihost::write0(uint32_t param) {
    std::string text;
    // Read byte by byte because the length is unknown: a larger read could run past the NUL into
    // unmapped memory. The limit counts the NUL, so the longest text is 65535 characters.
    for (uint32_t i = 0;; ++i) {
        if (i == MAX_STRING) {
            warn("SYS_WRITE0: no NUL within " + std::to_string(MAX_STRING) + " bytes of " +
                 hex(param));
            return fail(EINVAL);
        }
        uint32_t addr = param + i;
        char c;
        // addr < param catches the wrap at the top of the address space: from 0xFFFFFFFF the next
        // address would be 0.
        if (addr < param || !memory_.read(addr, &c, 1)) {
            warn("SYS_WRITE0: string at " + hex(param) + " runs out of mapped memory at " +
                 hex(addr));
            return fail(EFAULT);
        }
        if (c == '\0')
            break;
        text += c;
    }
    // Output waits until the NUL is found, so a failed call prints nothing.
    if (config_.console && !text.empty())
        config_.console(ConsoleStream::Out, text);
    return std::nullopt;
}

uint32_t Semihost::open(uint32_t param) {
    uint32_t p[3];
    if (!readWords("SYS_OPEN", param, p, 3))
        return fail(EFAULT);
    const uint32_t nameAddr = p[0], mode = p[1], len = p[2];
    if (mode >= MODE_COUNT) {
        warn("SYS_OPEN: mode " + std::to_string(mode) + " is not one of 0 to 11");
        return fail(EINVAL);
    }
    // Console and feature handles count towards the limit as well.
    if (handles_.size() >= MAX_OPEN)
        return fail(EMFILE);

    // The special names are not host files: they need no root.
    std::string name;
    // 3 and 21 are the lengths of ":tt" and ":semihosting-features". With other lengths name stays
    // empty, matches neither and is handled as a host path.
    if (len == 3 || len == 21) {
        if (!readBytes("SYS_OPEN", nameAddr, name, len))
            return fail(EFAULT);
    }
    Handle h{Handle::Kind::File};
    // The mode selects the stream: 0 to 3 is input, 4 to 7 output, 8 to 11 error. So "w" (4) opens
    // stdout and "a" (8) stderr.
    if (name == ":tt") {
        h.kind = mode < 4   ? Handle::Kind::ConsoleIn
                 : mode < 8 ? Handle::Kind::ConsoleOut
                            : Handle::Kind::ConsoleErr;
    } else if (name == ":semihosting-features") {
        // Only r and rb are accepted, since the contents are constant.
        if (mode > 1)
            return fail(EACCES);
        h.kind = Handle::Kind::Features;
    } else {
        if (!needRoot("SYS_OPEN"))
            return ERROR;
        std::optional<std::string> path = readPath("SYS_OPEN", nameAddr, len);
        if (!path)
            return ERROR;
        // O_NONBLOCK keeps the open from waiting for the other end if the path names a FIFO. It is
        // removed once the file is known to be regular.
        int fd = openBeneath(rootFd_, *path, openFlags(mode) | O_NONBLOCK, 0644);
        if (fd < 0) {
            // Saved first, because the warnings below run other code that may change errno.
            int err = errno;
            if (err == EXDEV || err == ELOOP)
                warn("SYS_OPEN of " + quoted(*path) +
                     " refused: it leads outside the semihosting root");
            else if (err == ENOSYS)
                warn("SYS_OPEN refused: this host kernel cannot confine paths (no openat2)");
            return fail(err);
        }
        struct stat st;
        if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
            ::close(fd);
            warn("SYS_OPEN of " + quoted(*path) + " refused: not a regular file");
            return fail(EACCES);
        }
        ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
        h.fd = fd;
    }
    // Takes the lowest free number, starting at 1: with 1 and 3 open, the next handle is 2. 0 is
    // not handed out, and the MAX_OPEN check keeps the search short.
    uint32_t number = 1;
    while (handles_.count(number))
        ++number;
    handles_[number] = h;
    return number;
}

uint32_t Semihost::close(uint32_t param) {
    uint32_t p[1];
    Handle *h = handleBlock("SYS_CLOSE", param, p, 1);
    if (h == nullptr)
        return ERROR;
    int rc = 0;
    if (h->kind == Handle::Kind::File)
        rc = ::close(h->fd);
    // Kept before the erase can disturb errno; it matters only if ::close failed.
    int err = errno;
    // The entry goes even when ::close reports an error, because Linux has released the descriptor
    // by then and its number may be reused.
    handles_.erase(p[0]);
    return rc == 0 ? 0 : fail(err);
}

// Returns the number of bytes not written, so 0 is full success.
uint32_t Semihost::write(uint32_t param) {
    uint32_t p[3];
    Handle *h = handleBlock("SYS_WRITE", param, p, 3);
    if (h == nullptr)
        return ERROR;
    std::string data;
    if (!readBytes("SYS_WRITE", p[1], data, p[2]))
        return fail(EFAULT);
    switch (h->kind) {
    case Handle::Kind::ConsoleOut:
    case Handle::Kind::ConsoleErr:
        if (config_.console && !data.empty())
            config_.console(h->kind == Handle::Kind::ConsoleOut ? ConsoleStream::Out
                                                                : ConsoleStream::Err,
                            data);
        return 0;
    case Handle::Kind::File: {
        size_t done = 0;
        // A host write may take only part of the data, so the loop carries on from done. A signal
        // repeats the attempt; a result of 0 counts as EIO, otherwise the loop might not end.
        while (done < data.size()) {
            ssize_t n = ::write(h->fd, data.data() + done, data.size() - done);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0) {
                errno_ = n < 0 ? errno : EIO;
                break;
            }
            done += static_cast<size_t>(n);
        }
        // If 60 of 100 bytes were written before an error, the guest gets 40 and can ask for the
        // errno.
        return static_cast<uint32_t>(data.size() - done);
    }
    default:
        return fail(EBADF);
    }
}

// Returns the number of bytes not read: 0 means the buffer was filled, and the full length means
// nothing was read.
uint32_t Semihost::read(uint32_t param) {
    uint32_t p[3];
    Handle *h = handleBlock("SYS_READ", param, p, 3);
    if (h == nullptr)
        return ERROR;
    const uint32_t addr = p[1], len = p[2];
    // The whole buffer must be guest memory before anything is consumed from the file.
    std::string buf;
    if (!readBytes("SYS_READ", addr, buf, len))
        return fail(EFAULT);
    size_t got = 0;
    switch (h->kind) {
    case Handle::Kind::ConsoleIn:
        return len; // a simulated run has no console input: end of file
    case Handle::Kind::Features: {
        // Feature bytes left after the current position. At position 3 of 5, a request for 10
        // bytes copies 2 and returns 8.
        uint32_t avail = h->pos < FEATURES_SIZE ? FEATURES_SIZE - h->pos : 0;
        got = len < avail ? len : avail;
        std::memcpy(&buf[0], FEATURES + h->pos, got);
        h->pos += static_cast<uint32_t>(got);
        break;
    }
    case Handle::Kind::File:
        // Repeats short reads until the buffer is full or the file ends. An error also stops the
        // loop, but bytes already read are still delivered.
        while (got < len) {
            ssize_t n = ::read(h->fd, &buf[got], len - got);
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0) {
                errno_ = errno;
                break;
            }
            if (n == 0)
                break;
            got += static_cast<size_t>(n);
        }
        break;
    default:
        return fail(EBADF);
    }
    // Only the bytes obtained are copied, so the rest of the guest's buffer keeps its contents.
    // The earlier check only read this range, so the write is tested on its own.
    if (got > 0 && !memory_.write(addr, buf.data(), static_cast<uint32_t>(got))) {
        warn("SYS_READ: buffer at " + hex(addr) + " is not in mapped memory");
        return fail(EFAULT);
    }
    return static_cast<uint32_t>(len - got);
}

uint32_t Semihost::readc() {
    warn("SYS_READC: a simulated run has no console input");
    return fail(EIO);
}

uint32_t Semihost::iserror(uint32_t param) {
    uint32_t p[1];
    if (!readWords("SYS_ISERROR", param, p, 1))
        return fail(EFAULT);
    // The sign decides: 0xFFFFFFFF gives 1 and 0x7FFFFFFF gives 0.
    return static_cast<int32_t>(p[0]) < 0 ? 1 : 0;
}

uint32_t Semihost::istty(uint32_t param) {
    uint32_t p[1];
    Handle *h = handleBlock("SYS_ISTTY", param, p, 1);
    if (h == nullptr)
        return ERROR;
    return h->kind == Handle::Kind::File || h->kind == Handle::Kind::Features ? 0 : 1;
}

uint32_t Semihost::seek(uint32_t param) {
    uint32_t p[2];
    Handle *h = handleBlock("SYS_SEEK", param, p, 2);
    if (h == nullptr)
        return ERROR;
    switch (h->kind) {
    case Handle::Kind::Features:
        // A position equal to the size is allowed and reads as end of file. This bound keeps
        // read() from indexing past FEATURES.
        if (p[1] > FEATURES_SIZE)
            return fail(EINVAL);
        h->pos = p[1];
        return 0;
    case Handle::Kind::File:
        // The offset counts from the start of the file. lseek accepts a position past the end; a
        // read there finds end of file.
        return ::lseek(h->fd, static_cast<off_t>(p[1]), SEEK_SET) < 0 ? fail(errno) : 0;
    default:
        return fail(ESPIPE);
    }
}

uint32_t Semihost::flen(uint32_t param) {
    uint32_t p[1];
    Handle *h = handleBlock("SYS_FLEN", param, p, 1);
    if (h == nullptr)
        return ERROR;
    switch (h->kind) {
    case Handle::Kind::Features:
        return FEATURES_SIZE;
    case Handle::Kind::File: {
        struct stat st;
        if (::fstat(h->fd, &st) != 0)
            return fail(errno);
        // A larger size would have its top bit set and look negative, which SYS_ISERROR reports as
        // an error.
        if (st.st_size > 0x7FFFFFFF)
            return fail(EOVERFLOW);
        return static_cast<uint32_t>(st.st_size);
    }
    default:
        return fail(ESPIPE);
    }
}

// The name depends only on the identifier, so the same one gives the same name again. No file is
// created and none is looked for.
uint32_t Semihost::tmpnam(uint32_t param) {
    uint32_t p[3];
    if (!readWords("SYS_TMPNAM", param, p, 3))
        return fail(EFAULT);
    if (!needRoot("SYS_TMPNAM"))
        return ERROR;
    if (p[1] >= TMPNAM_IDS)
        return fail(EINVAL);
    char name[32];
    std::snprintf(name, sizeof name, "bootsim-tmp-%03u", static_cast<unsigned>(p[1]));
    uint32_t size = static_cast<uint32_t>(std::strlen(name)) + 1;
    // Identifier 7 gives "bootsim-tmp-007", which is 15 characters and needs a buffer of 16 with
    // its NUL.
    if (p[2] < size)
        return fail(ERANGE);
    if (!memory_.write(p[0], name, size)) {
        warn("SYS_TMPNAM: buffer at " + hex(p[0]) + " is not in mapped memory");
        return fail(EFAULT);
    }
    return 0;
}

uint32_t Semihost::remove(uint32_t param) {
    uint32_t p[2];
    if (!readWords("SYS_REMOVE", param, p, 2))
        return fail(EFAULT);
    if (!needRoot("SYS_REMOVE"))
        return ERROR;
    std::optional<std::string> path = readPath("SYS_REMOVE", p[0], p[1]);
    if (!path)
        return ERROR;
    std::string leaf;
    int dir = openParent("SYS_REMOVE", *path, leaf);
    if (dir < 0)
        return ERROR;
    // With flags 0 this removes no directories. A symbolic link as the leaf is removed itself, not
    // its target.
    int rc = ::unlinkat(dir, leaf.c_str(), 0);
    // Saved because closing the directory may change errno.
    int err = errno;
    ::close(dir);
    return rc == 0 ? 0 : fail(err);
}

uint32_t Semihost::rename(uint32_t param) {
    uint32_t p[4];
    if (!readWords("SYS_RENAME", param, p, 4))
        return fail(EFAULT);
    if (!needRoot("SYS_RENAME"))
        return ERROR;
    // Both paths are checked before a directory is opened, so a refusal up to that point has
    // nothing to close.
    std::optional<std::string> from = readPath("SYS_RENAME", p[0], p[1]);
    if (!from)
        return ERROR;
    std::optional<std::string> to = readPath("SYS_RENAME", p[2], p[3]);
    if (!to)
        return ERROR;
    std::string fromLeaf, toLeaf;
    int fromDir = openParent("SYS_RENAME", *from, fromLeaf);
    if (fromDir < 0)
        return ERROR;
    // Source and target have their own directory descriptors, so a file can move between
    // directories. If this one fails, the first must still be closed.
    int toDir = openParent("SYS_RENAME", *to, toLeaf);
    if (toDir < 0) {
        ::close(fromDir);
        return ERROR;
    }
    // An existing target file is replaced, as rename(2) does.
    int rc = ::renameat(fromDir, fromLeaf.c_str(), toDir, toLeaf.c_str());
    int err = errno;
    ::close(fromDir);
    ::close(toDir);
    return rc == 0 ? 0 : fail(err);
}

uint32_t Semihost::clock() {
    uint32_t hz = clockHz();
    if (hz == 0)
        return fail(EINVAL);
    // Hundredths of a second. Multiplying first keeps the fraction: 24,000,000 cycles at
    // 48,000,000 Hz give 50, where dividing first would give 0.
    return static_cast<uint32_t>(cycles() * 100 / hz);
}

uint32_t Semihost::time() {
    // The run starts at 00:00 on 1 January 1970, so that every run reads the same time.
    uint32_t hz = clockHz();
    // Whole seconds, rounded down. Unlike clock(), an unknown clock gives 0 here and no error.
    return hz == 0 ? 0 : static_cast<uint32_t>(cycles() / hz);
}

uint32_t Semihost::system(uint32_t param) {
    warn("SYS_SYSTEM refused (parameter " + hex(param) + "): no host command is run");
    return fail(EPERM);
}

uint32_t Semihost::getCmdline(uint32_t param) {
    uint32_t p[2];
    if (!readWords("SYS_GET_CMDLINE", param, p, 2))
        return fail(EFAULT);
    const std::string &line = config_.cmdline;
    // The size includes the NUL: "abc" needs a buffer of 4 bytes.
    uint32_t size = static_cast<uint32_t>(line.size()) + 1;
    if (p[1] < size)
        return fail(ERANGE);
    if (!memory_.write(p[0], line.c_str(), size)) {
        warn("SYS_GET_CMDLINE: buffer at " + hex(p[0]) + " is not in mapped memory");
        return fail(EFAULT);
    }
    // The second word of the block first held the buffer size and now receives the length without
    // the NUL, 3 for "abc".
    if (!writeWord("SYS_GET_CMDLINE", param + 4, size - 1))
        return fail(EFAULT);
    return 0;
}

// Goes through two addresses: param points to a word, and that word holds the address of the
// four-word block to fill.
uint32_t Semihost::heapinfo(uint32_t param) {
    uint32_t p[1];
    if (!readWords("SYS_HEAPINFO", param, p, 1))
        return fail(EFAULT);
    // The guest tells the values apart by position, so this order must stay.
    const uint32_t values[4] = {config_.heapBase, config_.heapLimit, config_.stackBase,
                                config_.stackLimit};
    uint8_t block[16];
    for (unsigned i = 0; i < 4; ++i)
        for (unsigned b = 0; b < 4; ++b)
            block[4 * i + b] = static_cast<uint8_t>(values[i] >> (24 - 8 * b));
    if (!memory_.write(p[0], block, sizeof block)) {
        warn("SYS_HEAPINFO: data block at " + hex(p[0]) + " is not in mapped memory");
        return fail(EFAULT);
    }
    return 0;
}

uint32_t Semihost::elapsed(uint32_t param) {
    // One tick is one cycle; the low word lies at the lower address.
    uint64_t now = cycles();
    uint8_t block[8];
    // Only the word order is low first; within a word the bytes are big-endian. A count of
    // 0x100000002 is stored as 00 00 00 02 00 00 00 01.
    const uint32_t words[2] = {static_cast<uint32_t>(now), static_cast<uint32_t>(now >> 32)};
    for (unsigned i = 0; i < 2; ++i)
        for (unsigned b = 0; b < 4; ++b)
            block[4 * i + b] = static_cast<uint8_t>(words[i] >> (24 - 8 * b));
    // Here param is the address of the result itself, not of a block that points to it.
    if (!memory_.write(param, block, sizeof block)) {
        warn("SYS_ELAPSED: data block at " + hex(param) + " is not in mapped memory");
        return fail(EFAULT);
    }
    return 0;
}

// SYS_ELAPSED counts cycles, so the tick frequency is the clock frequency. An unknown clock is an
// error, since a rate of 0 would be useless as a divisor.
uint32_t Semihost::tickfreq() {
    uint32_t hz = clockHz();
    return hz == 0 ? fail(EINVAL) : hz;
}

} // namespace sim
