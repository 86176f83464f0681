/*
 * Turns a path given by the guest into a host descriptor beneath one directory. readPath copies
 * the path and checks it as text; openFile and openParent then let the kernel resolve it from fd_,
 * which also covers symbolic links that the text cannot show. Those two do not repeat the text
 * checks, so they rely on a path that has passed them. A failure is reported through guest_ before
 * the method returns, and a descriptor that is returned is the caller's to close.
 */
#include "semihost/root.h"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <stdexcept>

#include "semihost/abi.h"
#include "text.h"

namespace sim {

using namespace semihosting;

namespace {

constexpr mode_t NEW_FILE_MODE = 0644;

// The control characters: everything below the space, and DEL.
constexpr unsigned char FIRST_PRINTABLE = 0x20;
constexpr unsigned char DEL = 0x7F;

// A guest path as it may be shown: quoted, with anything unprintable escaped.
std::string quoted(const std::string &s) {
    std::string out = "\"";
    for (unsigned char c : s) {
        // The quote and the backslash are escaped too, so that a path cannot end the quotes early
        // or imitate an escape. A newline comes out as \x0A, and bytes from 0x80 up are escaped as
        // well.
        if (c < FIRST_PRINTABLE || c >= DEL || c == '"' || c == '\\') {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\x%02X", c);
            out += buf;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out + "\"";
}

// Compares whole components, so "a/../b" is caught at its second one while "a..b" and "..." pass.
bool hasParentComponent(const std::string &path) {
    size_t start = 0;
    // With <= the empty component after a trailing slash is visited as well; compare() accepts a
    // start equal to the size.
    while (start <= path.size()) {
        size_t end = path.find('/', start);
        if (end == std::string::npos)
            end = path.size();
        if (path.compare(start, end - start, "..") == 0)
            return true;
        start = end + 1;
    }
    return false;
}

} // namespace

std::optional<PathRefusal> checkPathLength(size_t len) {
    if (len == 0 || len > MAX_PATH)
        return PathRefusal{len == 0 ? ENOENT : ENAMETOOLONG,
                           "path length " + std::to_string(len) + " refused"};
    return std::nullopt;
}

std::optional<PathRefusal> checkGuestPath(const std::string &path) {
    if (auto r = checkPathLength(path.size()))
        return r;
    // The kernel gets the path as a C string, so with a NUL inside it would open a shorter path
    // than the one checked here.
    if (path.find('\0') != std::string::npos)
        return PathRefusal{EACCES, "it holds a NUL byte"};
    for (unsigned char c : path)
        if (c < FIRST_PRINTABLE || c == DEL)
            return PathRefusal{EACCES, "it holds the control character " + chip::hex(c, 2)};
    // The length check has already refused an empty path, so there is a first byte.
    if (path[0] == '/')
        return PathRefusal{EACCES, "absolute paths are refused"};
    if (hasParentComponent(path))
        return PathRefusal{EACCES, "\"..\" is refused"};
    return std::nullopt;
}

int openBeneath(int dirFd, const std::string &path, int flags, mode_t mode) {
    struct open_how how;
    // Fields not set below must be zero, since openat2 gives a meaning to the whole struct.
    std::memset(&how, 0, sizeof how);
    // The kernel refuses O_NOCTTY beside O_PATH.
    how.flags = static_cast<uint64_t>(flags) | O_CLOEXEC | ((flags & O_PATH) ? 0 : O_NOCTTY);
    // Unlike open(2), openat2 fails with EINVAL when a mode is given without a flag that creates a
    // file.
    how.mode = (flags & O_CREAT) ? mode : 0;
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
    return static_cast<int>(::syscall(SYS_openat2, dirFd, path.c_str(), &how, sizeof how));
}

ConfinedRoot::ConfinedRoot(SemihostGuest &guest, const std::string &dir) : guest_(guest) {
    if (dir.empty())
        return;
    // The descriptor only serves as the starting point for openat2, so O_PATH is enough and the
    // directory need not be readable.
    fd_ = ::open(dir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (fd_ < 0)
        throw std::runtime_error("semihosting root " + dir + ": " + std::strerror(errno));
}

ConfinedRoot::~ConfinedRoot() {
    if (fd_ >= 0)
        ::close(fd_);
}

bool ConfinedRoot::require(const char *op) {
    if (fd_ >= 0)
        return true;
    guest_.fail(EACCES, std::string(op) + " refused: no semihosting root directory was given");
    return false;
}

std::optional<std::string> ConfinedRoot::readPath(const char *op, uint32_t addr, uint32_t len) {
    // Checked before the copy, so an oversized len is reported as a path length and not as a bad
    // buffer.
    if (auto r = checkPathLength(len)) {
        guest_.fail(r->err, std::string(op) + ": " + r->why);
        return std::nullopt;
    }
    std::string path;
    if (!guest_.readBuffer(op, addr, path, len))
        return std::nullopt;
    if (auto r = checkGuestPath(path)) {
        guest_.fail(r->err, std::string(op) + " of " + quoted(path) + " refused: " + r->why);
        return std::nullopt;
    }
    return path;
}

void ConfinedRoot::refused(const char *op, const std::string &path, int err) {
    // RESOLVE_BENEATH reports an escape as EXDEV, and RESOLVE_NO_MAGICLINKS reports a magic link
    // as ELOOP.
    if (err == EXDEV || err == ELOOP)
        guest_.fail(err, std::string(op) + " of " + quoted(path) +
                             " refused: it leads outside the semihosting root");
    else if (err == ENOSYS)
        guest_.fail(err, std::string(op) +
                             " refused: this host kernel cannot confine paths (no openat2)");
    else
        guest_.fail(err);
}

ConfinedRoot::OpenedFile ConfinedRoot::openFile(const char *op, const std::string &path, int flags,
                                                const std::optional<PathRefusal> &noCreate) {
    // Not blocking: a FIFO must not wait for its other end before it is refused. A file that is
    // there is opened first, so that the open that creates is the one that found none.
    const int existing = (flags & ~(O_TRUNC | O_CREAT)) | O_NONBLOCK;
    int fd = openBeneath(fd_, path, existing, 0);
    bool created = false;
    // Only ENOENT leads on to creation; an error such as EXDEV goes straight to refused().
    // noCreate is looked at only here, so a file that exists still opens when creation is barred.
    if (fd < 0 && errno == ENOENT && (flags & O_CREAT)) {
        if (noCreate) {
            guest_.fail(noCreate->err,
                        std::string(op) + " of " + quoted(path) + " refused: " + noCreate->why);
            return {};
        }
        fd = openBeneath(fd_, path, existing | O_CREAT, NEW_FILE_MODE);
        created = fd >= 0;
    }
    if (fd < 0) {
        refused(op, path, errno);
        return {};
    }
    struct stat st;
    const char *why = nullptr;
    int err = EACCES;
    // The open descriptor is examined, not the path, so the file checked is the file handed out
    // even if the name is changed meanwhile.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        why = "not a regular file";
    } else if (st.st_nlink > 1) {
        why = "it has more than one hard link, and another may lie outside the semihosting root";
        err = EMLINK;
    }
    if (why) {
        ::close(fd);
        guest_.fail(err, std::string(op) + " of " + quoted(path) + " refused: " + why);
        return {};
    }
    if ((flags & O_TRUNC) && ::ftruncate(fd, 0) != 0) {
        // Saved first, because close() may change errno.
        err = errno;
        ::close(fd);
        guest_.fail(err);
        return {};
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    return {fd, created};
}

int ConfinedRoot::openParent(const char *op, const std::string &path, std::string &leaf) {
    // "a/b/c" splits into "a/b" and "c", and a plain "c" into "." and "c". "a/" leaves an empty
    // leaf, which is refused below.
    size_t slash = path.find_last_of('/');
    std::string dir = slash == std::string::npos ? "." : path.substr(0, slash);
    leaf = slash == std::string::npos ? path : path.substr(slash + 1);
    if (leaf.empty() || leaf == ".") {
        guest_.fail(EINVAL, std::string(op) + " of " + quoted(path) + " refused: it names no file");
        return -1;
    }
    int fd = openBeneath(fd_, dir, O_PATH | O_DIRECTORY, 0);
    if (fd < 0)
        refused(op, path, errno);
    return fd;
}

} // namespace sim
