/*
 * Carries out the guest's file calls on host descriptors, console streams and a small built-in
 * table of bytes. Each call first copies its parameter block from guest memory, then finds its
 * handle or resolves its path beneath the root, and only then acts. open enters a handle in the
 * table, the calls on open files look it up by the block's first word, and close takes it out. Two
 * running counters, of bytes written and files created, limit what a run may put on the host;
 * closing or removing a file gives nothing back.
 */
#include "semihost/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include "semihost/abi.h"

namespace sim {

using namespace semihosting;

namespace {

// The names that are no host files.
constexpr std::string_view TT_NAME = ":tt";
constexpr std::string_view FEATURES_NAME = ":semihosting-features";

// The contents of the features pseudo-file: the magic, then feature byte 0 with bit 1 set
// (":tt" opened for writing is stdout, opened for appending is stderr).
constexpr uint8_t FEATURES[] = {0x53, 0x48, 0x46, 0x42, 0x02};
constexpr uint32_t FEATURES_SIZE = sizeof FEATURES;

// SYS_TMPNAM's identifiers, 0 to 255, each naming one file.
constexpr uint32_t TMPNAM_IDS = 256;
// Three digits are enough for the largest identifier, 255, so every name has the same length: 7
// gives bootsim-tmp-007, 15 characters and a NUL.
constexpr const char *TMPNAM_FORMAT = "bootsim-tmp-%03u";

// Indexed by the mode number itself. decodeFopenMode takes the access and both flags from the same
// number by arithmetic, so the order here must stay in groups of four.
constexpr const char *MODE_TEXT[] = {"r",  "rb",  "r+", "r+b", "w",  "wb",
                                     "w+", "w+b", "a",  "ab",  "a+", "a+b"};
constexpr uint32_t MODE_COUNT = sizeof MODE_TEXT / sizeof MODE_TEXT[0];

} // namespace

// Binary plays no part, since POSIX hosts make no difference between text and binary files. Write
// and Append both carry O_CREAT, so only these modes can spend the allowance of created files.
int FopenMode::flags() const {
    switch (access) {
    case Access::Read:
        return update ? O_RDWR : O_RDONLY;
    case Access::Write:
        return (update ? O_RDWR : O_WRONLY) | O_CREAT | O_TRUNC;
    case Access::Append:
        return (update ? O_RDWR : O_WRONLY) | O_CREAT | O_APPEND;
    }
    // Reached only if access holds none of the three enumerators.
    return O_RDONLY;
}

std::optional<FopenMode> decodeFopenMode(uint32_t mode) {
    // Four numbers for each access (plain, binary, update, update binary), in the order r, w, a.
    if (mode >= MODE_COUNT)
        return std::nullopt;
    static const FopenMode::Access ACCESS[] = {FopenMode::Access::Read, FopenMode::Access::Write,
                                               FopenMode::Access::Append};
    // Mode 7, for example: 7 / 4 is 1, Write; bit 1 is set, so update; bit 0 is set, so binary;
    // the text is "w+b".
    return FopenMode{ACCESS[mode / 4], (mode & 2) != 0, (mode & 1) != 0, MODE_TEXT[mode]};
}

SemihostFiles::SemihostFiles(SemihostGuest &guest, ConfinedRoot &root, uint64_t quota)
    : guest_(guest), root_(root), quota_(quota) {}

// The table owns the descriptors of its File handles. The other kinds keep fd at -1 and have
// nothing to close.
SemihostFiles::~SemihostFiles() {
    for (auto &entry : handles_)
        if (entry.second.kind == Handle::Kind::File)
            ::close(entry.second.fd);
}

// The map is ordered, so with several host files open this gives the lowest handle number.
std::optional<uint32_t> SemihostFiles::hostFile() const {
    for (const auto &entry : handles_)
        if (entry.second.kind == Handle::Kind::File)
            return entry.first;
    return std::nullopt;
}

// Host files must be closed before the table is replaced, because the assignment drops the only
// record of their descriptors. The counters go back with the handles, so a run resumed from the
// state has the same allowance left as it had then.
void SemihostFiles::restore(const State &s) {
    for (auto &entry : handles_)
        if (entry.second.kind == Handle::Kind::File)
            ::close(entry.second.fd);
    handles_ = s.handles;
    written_ = s.written;
    created_ = s.created;
}

// The limit is the smaller of the byte quota and MAX_CREATED_FILES: a quota of 5 bytes allows 5
// files, a quota of 0 none. Counting files as well as bytes matters because an empty file spends
// no bytes.
std::optional<PathRefusal> SemihostFiles::createRefusal() const {
    const uint64_t limit = quota_ < MAX_CREATED_FILES ? quota_ : MAX_CREATED_FILES;
    if (created_ < limit)
        return std::nullopt;
    const std::string quota = "the semihosting file quota of " + std::to_string(quota_) + " bytes";
    if (limit == 0)
        return PathRefusal{EDQUOT, quota + " lets a run create no file"};
    const std::string most = "at most " + std::to_string(limit) + " files, and it has created " +
                             std::to_string(created_);
    // The message names the bound that applies: the quota when it is the smaller or equal one,
    // otherwise the fixed maximum.
    if (limit == quota_)
        return PathRefusal{EDQUOT, quota + " lets a run create " + most};
    return PathRefusal{EDQUOT, "a run may create " + most};
}

// The pointer leads into the map, so it stays good while other handles come and go, but not past
// the erase of its own entry or a restore.
SemihostFiles::Handle *SemihostFiles::handle(uint32_t number) {
    auto it = handles_.find(number);
    if (it == handles_.end()) {
        guest_.fail(EBADF);
        return nullptr;
    }
    return &it->second;
}

uint32_t SemihostFiles::open(uint32_t param) {
    uint32_t p[3];
    if (!guest_.readWords("SYS_OPEN", param, p))
        return ERROR;
    const uint32_t nameAddr = p[0], modeNumber = p[1], len = p[2];
    const std::optional<FopenMode> mode = decodeFopenMode(modeNumber);
    if (!mode)
        return guest_.fail(EINVAL, "SYS_OPEN: mode " + std::to_string(modeNumber) +
                                       " is not one of 0 to " + std::to_string(MODE_COUNT - 1));
    // Checked before the host is asked, so a full table neither creates nor truncates a file.
    if (handles_.size() >= MAX_OPEN)
        return guest_.fail(EMFILE);

    // The special names are not host files: they need no root.
    std::string name;
    // Only a length that matches a special name is worth reading here. For any other length name
    // stays empty, matches neither, and the host path branch reads the path itself.
    if (len == TT_NAME.size() || len == FEATURES_NAME.size()) {
        if (!guest_.readBuffer("SYS_OPEN", nameAddr, name, len))
            return ERROR;
    }
    Handle h{Handle::Kind::File};
    if (name == TT_NAME) {
        h.kind = mode->access == FopenMode::Access::Read    ? Handle::Kind::ConsoleIn
                 : mode->access == FopenMode::Access::Write ? Handle::Kind::ConsoleOut
                                                            : Handle::Kind::ConsoleErr;
    } else if (name == FEATURES_NAME) {
        if (mode->access != FopenMode::Access::Read || mode->update)
            return guest_.fail(EACCES);
        h.kind = Handle::Kind::Features;
    } else {
        if (!root_.require("SYS_OPEN"))
            return ERROR;
        std::optional<std::string> path = root_.readPath("SYS_OPEN", nameAddr, len);
        if (!path)
            return ERROR;
        // The refusal is worked out beforehand but only matters if the file is missing: opening an
        // existing file for writing still works once the allowance of new files is spent.
        ConfinedRoot::OpenedFile f =
            root_.openFile("SYS_OPEN", *path, mode->flags(), createRefusal());
        if (f.fd < 0)
            return ERROR;
        h.fd = f.fd;
        if (f.created)
            ++created_;
    }
    // The lowest free number from 1 up, so 0 is never a handle and closed numbers are used again:
    // with 1 and 3 open, the next is 2.
    uint32_t number = 1;
    while (handles_.count(number))
        ++number;
    handles_[number] = h;
    return number;
}

uint32_t SemihostFiles::close(uint32_t param) {
    uint32_t p[1];
    Handle *h = handleBlock("SYS_CLOSE", param, p);
    if (h == nullptr)
        return ERROR;
    int rc = 0;
    if (h->kind == Handle::Kind::File)
        rc = ::close(h->fd);
    // errno is saved before the erase, which may free memory. The entry goes even when the host's
    // close fails, so the guest cannot use the number again until open hands it out.
    int err = errno;
    handles_.erase(p[0]);
    return rc == 0 ? 0 : guest_.fail(err);
}

uint32_t SemihostFiles::write(uint32_t param) {
    uint32_t p[3];
    Handle *h = handleBlock("SYS_WRITE", param, p);
    if (h == nullptr)
        return ERROR;
    std::string data;
    if (!guest_.readBuffer("SYS_WRITE", p[1], data, p[2]))
        return ERROR;
    switch (h->kind) {
    case Handle::Kind::ConsoleOut:
        guest_.console(ConsoleStream::Out, data);
        return 0;
    case Handle::Kind::ConsoleErr:
        guest_.console(ConsoleStream::Err, data);
        return 0;
    case Handle::Kind::File:
        return writeFile(*h, data);
    default:
        return guest_.fail(EBADF);
    }
}

// Returns the count of bytes not written, so 0 is full success. Example: quota 100, 40 spent, file
// end 10, position 30. The hole is 20, the room 60, so 40 bytes fit; of 50 bytes 40 are written,
// 10 is returned, and the spent count becomes 100.
uint32_t SemihostFiles::writeFile(Handle &h, const std::string &data) {
    // Where the write lands. One past the file's end leaves a hole, which the quota counts as
    // written: the host may store it sparse, but the file is as large as if it were written.
    struct stat st;
    off_t at = -1;
    // With O_APPEND the host writes at the end whatever the current position, so the end is used
    // and no hole arises. A failed fstat leaves at at -1 and shares the error path with lseek.
    if (::fstat(h.fd, &st) == 0)
        at = (::fcntl(h.fd, F_GETFL) & O_APPEND) ? st.st_size : ::lseek(h.fd, 0, SEEK_CUR);
    if (at < 0) {
        guest_.fail(errno);
        return static_cast<uint32_t>(data.size());
    }
    const uint64_t end = static_cast<uint64_t>(st.st_size), pos = static_cast<uint64_t>(at);
    const uint64_t hole = pos > end ? pos - end : 0;
    const uint64_t room = written_ < quota_ ? quota_ - written_ : 0;
    // A hole that takes all the room leaves nothing for data, so no byte is written and the file
    // does not grow.
    const uint64_t fits = hole < room ? room - hole : 0;
    const size_t allowed = data.size() < fits ? data.size() : static_cast<size_t>(fits);
    size_t done = 0;
    // The host may take fewer bytes than asked, so the loop goes on until all allowed bytes are
    // out. An interrupted write is tried again; a result of 0 counts as EIO, or the loop would
    // never end.
    while (done < allowed) {
        ssize_t n = ::write(h.fd, data.data() + done, allowed - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            guest_.fail(n < 0 ? errno : EIO);
            break;
        }
        done += static_cast<size_t>(n);
    }
    // The hole is charged only together with data, because a seek alone does not lengthen the
    // file.
    if (done > 0)
        written_ += hole + done;
    // A host error leaves done below allowed and has already set its own errno; the quota is
    // reported only when it alone cut the write short.
    if (done == allowed && allowed < data.size()) {
        std::string warning = "SYS_WRITE: the semihosting file quota of " + std::to_string(quota_) +
                              " bytes is used up: " + std::to_string(data.size() - done) + " of " +
                              std::to_string(data.size()) + " bytes not written";
        if (hole > 0)
            warning += " (the quota counts the hole of " + std::to_string(hole) +
                       " bytes between the file's end at byte " + std::to_string(end) +
                       " and the write at byte " + std::to_string(pos) + ")";
        guest_.fail(EDQUOT, warning);
    }
    return static_cast<uint32_t>(data.size() - done);
}

// Returns the count of bytes not filled: 0 for a full buffer, len for end of file. Reading the
// features contents 4 bytes at a time gives 0, then 3, as only one of the five bytes is left, then
// 4.
uint32_t SemihostFiles::read(uint32_t param) {
    uint32_t p[3];
    Handle *h = handleBlock("SYS_READ", param, p);
    if (h == nullptr)
        return ERROR;
    const uint32_t addr = p[1], len = p[2];
    // The whole buffer must be guest memory before anything is consumed from the file.
    std::string buf;
    // Also gives buf its len bytes, which the copies below write into.
    if (!guest_.readBuffer("SYS_READ", addr, buf, len))
        return ERROR;
    size_t got = 0;
    switch (h->kind) {
    case Handle::Kind::ConsoleIn:
        return len; // a simulated run has no console input: end of file
    case Handle::Kind::Features: {
        uint32_t avail = h->pos < FEATURES_SIZE ? FEATURES_SIZE - h->pos : 0;
        got = len < avail ? len : avail;
        std::memcpy(&buf[0], FEATURES + h->pos, got);
        h->pos += static_cast<uint32_t>(got);
        break;
    }
    case Handle::Kind::File:
        while (got < len) {
            ssize_t n = ::read(h->fd, &buf[got], len - got);
            if (n < 0 && errno == EINTR)
                continue;
            // Bytes read before the error are still handed to the guest, and the result counts the
            // rest as missing.
            if (n < 0) {
                guest_.fail(errno);
                break;
            }
            if (n == 0)
                break;
            got += static_cast<size_t>(n);
        }
        break;
    default:
        return guest_.fail(EBADF);
    }
    if (got > 0 &&
        !guest_.write("SYS_READ", "buffer", addr, buf.data(), static_cast<uint32_t>(got)))
        return ERROR;
    return static_cast<uint32_t>(len - got);
}

uint32_t SemihostFiles::istty(uint32_t param) {
    uint32_t p[1];
    Handle *h = handleBlock("SYS_ISTTY", param, p);
    if (h == nullptr)
        return ERROR;
    return h->kind == Handle::Kind::File || h->kind == Handle::Kind::Features ? 0 : 1;
}

// Positions are absolute, from the start. The features position may equal the size, where a read
// finds the end. A host file may be positioned past its end, and the next write then pays for the
// hole.
uint32_t SemihostFiles::seek(uint32_t param) {
    uint32_t p[2];
    Handle *h = handleBlock("SYS_SEEK", param, p);
    if (h == nullptr)
        return ERROR;
    switch (h->kind) {
    case Handle::Kind::Features:
        if (p[1] > FEATURES_SIZE)
            return guest_.fail(EINVAL);
        h->pos = p[1];
        return 0;
    case Handle::Kind::File:
        return ::lseek(h->fd, static_cast<off_t>(p[1]), SEEK_SET) < 0 ? guest_.fail(errno) : 0;
    default:
        return guest_.fail(ESPIPE);
    }
}

uint32_t SemihostFiles::flen(uint32_t param) {
    uint32_t p[1];
    Handle *h = handleBlock("SYS_FLEN", param, p);
    if (h == nullptr)
        return ERROR;
    switch (h->kind) {
    case Handle::Kind::Features:
        return FEATURES_SIZE;
    case Handle::Kind::File: {
        struct stat st;
        if (::fstat(h->fd, &st) != 0)
            return guest_.fail(errno);
        // The result is signed: longer files cannot be told.
        if (st.st_size > INT32_MAX)
            return guest_.fail(EOVERFLOW);
        return static_cast<uint32_t>(st.st_size);
    }
    default:
        return guest_.fail(ESPIPE);
    }
}

// Only forms a name and creates nothing; the same identifier gives the same name each time.
uint32_t SemihostFiles::tmpnam(uint32_t param) {
    uint32_t p[3];
    if (!guest_.readWords("SYS_TMPNAM", param, p))
        return ERROR;
    if (!root_.require("SYS_TMPNAM"))
        return ERROR;
    if (p[1] >= TMPNAM_IDS)
        return guest_.fail(EINVAL);
    char name[32];
    std::snprintf(name, sizeof name, TMPNAM_FORMAT, static_cast<unsigned>(p[1]));
    return guest_.writeString("SYS_TMPNAM", p[0], p[2], name) ? 0 : ERROR;
}

uint32_t SemihostFiles::remove(uint32_t param) {
    uint32_t p[2];
    if (!guest_.readWords("SYS_REMOVE", param, p))
        return ERROR;
    if (!root_.require("SYS_REMOVE"))
        return ERROR;
    std::optional<std::string> path = root_.readPath("SYS_REMOVE", p[0], p[1]);
    if (!path)
        return ERROR;
    std::string leaf;
    int dir = root_.openParent("SYS_REMOVE", *path, leaf);
    if (dir < 0)
        return ERROR;
    // Working from the opened parent directory keeps the removal beneath the root. Flags of 0 mean
    // that a directory is not removed, and a symbolic link goes itself, not its target.
    int rc = ::unlinkat(dir, leaf.c_str(), 0);
    // Saved because closing the directory may change errno.
    int err = errno;
    ::close(dir);
    return rc == 0 ? 0 : guest_.fail(err);
}

// Both paths are read and checked before any directory is opened, so a bad path leaves no
// descriptor to release. An existing target file is replaced, as renameat does, and neither
// counter changes.
uint32_t SemihostFiles::rename(uint32_t param) {
    uint32_t p[4];
    if (!guest_.readWords("SYS_RENAME", param, p))
        return ERROR;
    if (!root_.require("SYS_RENAME"))
        return ERROR;
    std::optional<std::string> from = root_.readPath("SYS_RENAME", p[0], p[1]);
    if (!from)
        return ERROR;
    std::optional<std::string> to = root_.readPath("SYS_RENAME", p[2], p[3]);
    if (!to)
        return ERROR;
    std::string fromLeaf, toLeaf;
    int fromDir = root_.openParent("SYS_RENAME", *from, fromLeaf);
    if (fromDir < 0)
        return ERROR;
    int toDir = root_.openParent("SYS_RENAME", *to, toLeaf);
    // The source directory is already open here and must be closed on this way out too.
    if (toDir < 0) {
        ::close(fromDir);
        return ERROR;
    }
    int rc = ::renameat(fromDir, fromLeaf.c_str(), toDir, toLeaf.c_str());
    int err = errno;
    ::close(fromDir);
    ::close(toDir);
    return rc == 0 ? 0 : guest_.fail(err);
}

} // namespace sim
