#include "stdio/vio_host.h"

#include "stdio/semihost_ops.h"
#include "vio.h"

namespace {

constexpr uint32_t NOT_SERVED = 0xFFFFFFFF;

// Built at first use, so a stub called from another file's static initialiser still finds a
// constructed list.
std::vector<std::string> &console() {
    static std::vector<std::string> pieces;
    return pieces;
}

fw::SemihostHandler &installedHandler() {
    static fw::SemihostHandler handler;
    return handler;
}

// Nothing but the console is served: no host file, clock or command is reachable from here.
uint32_t defaultHandler(uint32_t op, uintptr_t param) {
    if (op != SEMIHOST_SYS_WRITE0)
        return NOT_SERVED;
    console().emplace_back(reinterpret_cast<const char *>(param));
    return 0;
}

uint32_t trap(uint32_t op, uintptr_t param) {
    // Held by reference, not copied: a handler must not install another while it runs, as that
    // would destroy the callable being executed.
    const fw::SemihostHandler &handler = installedHandler();
    return handler ? handler(op, param) : defaultHandler(op, param);
}

} // namespace

namespace fw {

// Whatever the handler captures by reference must outlive its installation; install an empty one
// before those objects go.
void setSemihostHandler(SemihostHandler handler) {
    installedHandler() = std::move(handler);
}

// This is the live list, not a snapshot: later writes show through the reference, and clearing
// empties it.
const std::vector<std::string> &semihostConsole() {
    return console();
}

void clearSemihostConsole() {
    console().clear();
}

} // namespace fw

FW_BEGIN

uint32_t __sys_open(uintptr_t param) {
    return trap(SEMIHOST_SYS_OPEN, param);
}
uint32_t __sys_close(uintptr_t param) {
    return trap(SEMIHOST_SYS_CLOSE, param);
}
uint32_t __sys_writec(uintptr_t param) {
    return trap(SEMIHOST_SYS_WRITEC, param);
}
uint32_t __sys_write0(uintptr_t param) {
    return trap(SEMIHOST_SYS_WRITE0, param);
}
uint32_t __sys_write(uintptr_t param) {
    return trap(SEMIHOST_SYS_WRITE, param);
}
uint32_t __sys_read(uintptr_t param) {
    return trap(SEMIHOST_SYS_READ, param);
}
uint32_t __sys_readc(uintptr_t param) {
    return trap(SEMIHOST_SYS_READC, param);
}
uint32_t __sys_iserror(uintptr_t param) {
    return trap(SEMIHOST_SYS_ISERROR, param);
}
uint32_t __sys_istty(uintptr_t param) {
    return trap(SEMIHOST_SYS_ISTTY, param);
}
uint32_t __sys_seek(uintptr_t param) {
    return trap(SEMIHOST_SYS_SEEK, param);
}
uint32_t __sys_flen(uintptr_t param) {
    return trap(SEMIHOST_SYS_FLEN, param);
}
uint32_t __sys_tmpnam(uintptr_t param) {
    return trap(SEMIHOST_SYS_TMPNAM, param);
}
uint32_t __sys_remove(uintptr_t param) {
    return trap(SEMIHOST_SYS_REMOVE, param);
}
uint32_t __sys_rename(uintptr_t param) {
    return trap(SEMIHOST_SYS_RENAME, param);
}
uint32_t __sys_clocK(uintptr_t param) {
    return trap(SEMIHOST_SYS_CLOCK, param);
}
uint32_t __sys_time(uintptr_t param) {
    return trap(SEMIHOST_SYS_TIME, param);
}
uint32_t __sys_system(uintptr_t param) {
    return trap(SEMIHOST_SYS_SYSTEM, param);
}
uint32_t __sys_errno(uintptr_t param) {
    return trap(SEMIHOST_SYS_ERRNO, param);
}
uint32_t __sys_get_cmdline(uintptr_t param) {
    return trap(SEMIHOST_SYS_GET_CMDLINE, param);
}
uint32_t __sys_heapinfo(uintptr_t param) {
    return trap(SEMIHOST_SYS_HEAPINFO, param);
}
uint32_t __sys_elapsed(uintptr_t param) {
    return trap(SEMIHOST_SYS_ELAPSED, param);
}
uint32_t __sys_tickfreq(uintptr_t param) {
    return trap(SEMIHOST_SYS_TICKFREQ, param);
}

FW_END
