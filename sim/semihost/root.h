// The confined root: the one host directory the guest's file calls reach, and the checks that
// keep every path beneath it.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "semihost/guest.h"

namespace sim {

// Why a guest path is refused before the host is asked: the guest's errno, and the reason as a
// warning states it.
struct PathRefusal {
    int err;
    std::string why;
};

// A path length the host takes: 1 to MAX_PATH bytes (ENOENT for none, ENAMETOOLONG past it).
std::optional<PathRefusal> checkPathLength(size_t len);
// The checks a guest path passes before it is tried beneath the root: its length, no NUL byte
// and no other control character (which a host file name shown in a listing or a log could
// be forged with), not absolute, no ".." component (EACCES). nullopt: the path may be tried.
std::optional<PathRefusal> checkGuestPath(const std::string &path);

// openat2 beneath dirFd: the path may not leave it, by "..", by an absolute path or by a
// symbolic link, and may not use the kernel's magic links. -1 with errno set when refused.
int openBeneath(int dirFd, const std::string &path, int flags, mode_t mode);

class ConfinedRoot {
  public:
    // dir empty: no root, and every file call fails. Throws std::runtime_error when dir is
    // given and is not a directory.
    ConfinedRoot(SemihostGuest &guest, const std::string &dir);
    ~ConfinedRoot();
    ConfinedRoot(const ConfinedRoot &) = delete;
    ConfinedRoot &operator=(const ConfinedRoot &) = delete;

    // True when there is a root; otherwise op fails (EACCES, and a warning).
    bool require(const char *op);
    // The path of len bytes at addr, checked; nullopt once op has failed.
    std::optional<std::string> readPath(const char *op, uint32_t addr, uint32_t len);
    // What openFile did: the descriptor, -1 once op has failed, and whether it made the file.
    struct OpenedFile {
        int fd = -1;
        bool created = false;
    };
    // The regular file path beneath the root, opened with the open(2) flags (O_TRUNC applied
    // only once the file passed the checks). A file with more than one hard link is refused
    // (EMLINK): its other names may lie outside the root, and no check beneath the root can
    // tell. With O_CREAT a file that is not there is made, unless noCreate is given: then op
    // fails with its errno and reason.
    OpenedFile openFile(const char *op, const std::string &path, int flags,
                        const std::optional<PathRefusal> &noCreate = std::nullopt);
    // The directory that holds path's last component, opened beneath the root, and that
    // component; -1 once op has failed.
    int openParent(const char *op, const std::string &path, std::string &leaf);

  private:
    // Fails op after a beneath-open that the kernel refused with errno err.
    void refused(const char *op, const std::string &path, int err);

    SemihostGuest &guest_;
    int fd_ = -1;
};

} // namespace sim
