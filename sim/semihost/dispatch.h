// The host side of the ARM semihosting interface: what a debugger does for the guest's
// semihosting calls. The console goes to a callback; time is the simulated time; host files are
// reached only inside one directory, the root, and only when a root is given. This part
// dispatches the calls and serves the console, time, information and exit calls itself; the
// files are served by SemihostFiles within a ConfinedRoot.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "semihost/abi.h"
#include "semihost/files.h"
#include "semihost/guest.h"
#include "semihost/guest_memory.h"
#include "semihost/root.h"

namespace sim {

struct SemihostConfig {
    // Directory that SYS_OPEN, SYS_REMOVE, SYS_RENAME and SYS_TMPNAM work in; empty: none, and
    // those calls fail.
    std::string root;
    // Bytes the guest may write into files under the root in a run, the holes that writes past
    // a file's end leave included (console writes do not count). Past it SYS_WRITE fails: see
    // SemihostFiles::write. It also bounds the files the guest may create: at most
    // MAX_CREATED_FILES, and no more than it has bytes.
    uint64_t quota = semihosting::DEFAULT_QUOTA;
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

// The guest asked to end the run (SYS_EXIT or SYS_EXIT_EXTENDED).
struct ExitRequest {
    uint32_t op;     // SYS_EXIT or SYS_EXIT_EXTENDED
    uint32_t reason; // one of the ADP_Stopped_ reasons, or any number the guest gave
    // SYS_EXIT_EXTENDED: the subcode (for ADP_Stopped_ApplicationExit, the exit status).
    // SYS_EXIT: 0 for ADP_Stopped_ApplicationExit, the standard's plain successful exit, and
    // none for any other reason.
    std::optional<uint32_t> status;

    // ADP_Stopped_ApplicationExit with status 0.
    bool success() const;
    // E.g. "guest exit: ADP_Stopped_ApplicationExit, status 0", "guest exit:
    // ADP_Stopped_RunTimeErrorUnknown", "guest exit: reason 0x00012345, subcode 0x00000007".
    std::string describe() const;
};

// The standard's name of an exit reason; nullptr for a number it does not define.
const char *exitReasonName(uint32_t reason);

class Semihost {
  public:
    // Throws std::runtime_error when a root is given that is not a directory.
    Semihost(GuestMemory &memory, SemihostConfig config);
    Semihost(const Semihost &) = delete;
    Semihost &operator=(const Semihost &) = delete;

    // Serves one call: operation op with parameter param. The result goes to r0; none means
    // the call leaves r0 as it was (SYS_WRITEC, SYS_WRITE0 and the exit calls define none).
    std::optional<uint32_t> call(uint32_t op, uint32_t param);

    // Host errno of the last failed call (what SYS_ERRNO returns).
    int lastErrno() const { return guest_.lastErrno(); }

    // What the last call cost in cycles: CALL_BASE_CYCLES, plus one per byte it copied from or
    // to guest memory (so SYS_WRITE0 scanning 64 KiB costs 64 KiB of cycles, and a call that
    // failed costs what it moved before it failed).
    uint64_t cost() const { return semihosting::CALL_BASE_CYCLES + lastCallBytes(); }
    // The bytes of that rule.
    uint64_t lastCallBytes() const { return guest_.bytes(); }

    // The guest's first exit request, once it made one. The calls after it are still served.
    const std::optional<ExitRequest> &exitRequest() const { return exit_; }

    // Bytes written into files under the root so far, and the holes left (at most the quota).
    uint64_t fileBytesWritten() const { return files_.written(); }
    // Files the guest created under the root so far.
    uint64_t filesCreated() const { return files_.created(); }

    // What the host holds of a run at one moment, to go back to: the guest's errno, its exit
    // request and its handles. The console text is the run's output, not part of it.
    struct State {
        int lastErrno = 0;
        std::optional<ExitRequest> exit;
        SemihostFiles::State files;
        bool operator==(const State &o) const;
        bool operator!=(const State &o) const { return !(*this == o); }
    };
    // Throws std::runtime_error while the guest has a host file open: its position and contents
    // are the host's, which no checkpoint can take back.
    State state() const;
    void restore(const State &s);
    bool holdsHostFile() const { return files_.hostFile().has_value(); }

  private:
    std::optional<uint32_t> writec(uint32_t param);
    std::optional<uint32_t> write0(uint32_t param);
    uint32_t readc();
    uint32_t iserror(uint32_t param);
    uint32_t clock();
    uint32_t time();
    uint32_t elapsed(uint32_t param);
    uint32_t tickfreq();
    uint32_t system(uint32_t param);
    uint32_t getCmdline(uint32_t param);
    uint32_t heapinfo(uint32_t param);
    std::optional<uint32_t> exit(uint32_t param);
    std::optional<uint32_t> exitExtended(uint32_t param);
    uint64_t cycles() const;
    uint32_t clockHz() const;

    SemihostConfig config_;
    SemihostGuest guest_;
    ConfinedRoot root_;
    SemihostFiles files_;
    std::optional<ExitRequest> exit_;
};

} // namespace sim
