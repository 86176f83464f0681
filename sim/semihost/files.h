// The guest's open files: the handle table and the calls on files. A handle is a console stream
// (":tt"), the features pseudo-file (":semihosting-features") or a host file under the root.
#pragma once

#include <cstdint>
#include <map>
#include <optional>

#include "semihost/guest.h"
#include "semihost/root.h"

namespace sim {

// The standard's fopen mode numbers 0 to 11: r, rb, r+, r+b, w, wb, w+, w+b, a, ab, a+, a+b.
struct FopenMode {
    enum class Access { Read, Write, Append };
    Access access;
    bool update; // "+": reading and writing
    bool binary; // "b"
    const char *text;
    // The open(2) flags of the mode.
    int flags() const;
};
// nullopt for a number past 11.
std::optional<FopenMode> decodeFopenMode(uint32_t mode);

class SemihostFiles {
  public:
    // quota: bytes the guest may write into host files over the table's life, the holes its
    // writes leave past a file's end included. It may create at most MAX_CREATED_FILES files,
    // and no more than the quota has bytes.
    SemihostFiles(SemihostGuest &guest, ConfinedRoot &root, uint64_t quota);
    ~SemihostFiles();
    SemihostFiles(const SemihostFiles &) = delete;
    SemihostFiles &operator=(const SemihostFiles &) = delete;

    // The calls, each with its parameter block at param; the result goes to r0. An open that
    // would create a file past the bound on created files fails (errno EDQUOT, and a warning).
    uint32_t open(uint32_t param);
    uint32_t close(uint32_t param);
    // Past the quota a write fails: it writes what the quota still allows and returns, as the
    // standard defines a failed write, the count of bytes not written (errno EDQUOT, and a
    // warning). A write that starts past the file's end also spends the hole before it, so
    // that a seek far past the end lets the write put nothing there. Console writes are not
    // counted.
    uint32_t write(uint32_t param);
    uint32_t read(uint32_t param);
    uint32_t istty(uint32_t param);
    uint32_t seek(uint32_t param);
    uint32_t flen(uint32_t param);
    uint32_t tmpnam(uint32_t param);
    uint32_t remove(uint32_t param);
    uint32_t rename(uint32_t param);

    // Bytes of the quota spent so far: bytes written into host files and the holes left.
    uint64_t written() const { return written_; }
    // Host files created so far.
    uint64_t created() const { return created_; }

  private:
    struct Handle {
        enum class Kind { ConsoleIn, ConsoleOut, ConsoleErr, Features, File };
        Kind kind;
        int fd = -1;      // Kind::File
        uint32_t pos = 0; // Kind::Features
        bool operator==(const Handle &o) const {
            return kind == o.kind && fd == o.fd && pos == o.pos;
        }
    };

  public:
    // The table at one moment, to go back to: the handles, the bytes written and the files
    // created. Only a table without host files can be kept (a host file's position and
    // contents are the host's).
    struct State {
        std::map<uint32_t, Handle> handles;
        uint64_t written = 0;
        uint64_t created = 0;
        bool operator==(const State &o) const {
            return handles == o.handles && written == o.written && created == o.created;
        }
    };
    // The handle number of an open host file, if any.
    std::optional<uint32_t> hostFile() const;
    // Without host files open (see hostFile).
    State state() const { return State{handles_, written_, created_}; }
    // Closes the host files open now and takes the state's handles.
    void restore(const State &s);

  private:
    // The parameter block of N words at addr, whose first word is a handle, and that handle;
    // nullptr once op has failed (EFAULT or EBADF).
    template <unsigned N> Handle *handleBlock(const char *op, uint32_t addr, uint32_t (&words)[N]) {
        return guest_.readWords(op, addr, words) ? handle(words[0]) : nullptr;
    }
    Handle *handle(uint32_t number);
    uint32_t writeFile(Handle &h, const std::string &data);
    // Why a file may not be created now; nullopt while it may.
    std::optional<PathRefusal> createRefusal() const;

    SemihostGuest &guest_;
    ConfinedRoot &root_;
    const uint64_t quota_;
    uint64_t written_ = 0;
    uint64_t created_ = 0;
    std::map<uint32_t, Handle> handles_;
};

} // namespace sim
