/*
 * Routes each semihosting call by operation number: file operations go to files_, while console,
 * time, information and exit calls are served here. Both sides share guest_, through which guest
 * memory is reached, the errno is kept and the bytes behind the cost are counted. Time results
 * derive from two configured callbacks, so they follow simulated cycles and not the host's clock.
 * An exit call only records a request, which the owner of the run reads afterwards. That request,
 * the errno and the file handles together form the state that can be saved, compared and restored.
 */
#include "semihost/dispatch.h"

#include <cerrno>
#include <stdexcept>
#include <utility>

#include "text.h"

namespace sim {

using namespace semihosting;

namespace {

struct ReasonName {
    uint32_t reason;
    const char *name;
};

// Searched by value, not indexed, because the numbers have a gap: 0x20007 is followed by 0x20020.
constexpr ReasonName REASONS[] = {
    {ADP_Stopped_BranchThroughZero, "ADP_Stopped_BranchThroughZero"},
    {ADP_Stopped_UndefinedInstr, "ADP_Stopped_UndefinedInstr"},
    {ADP_Stopped_SoftwareInterrupt, "ADP_Stopped_SoftwareInterrupt"},
    {ADP_Stopped_PrefetchAbort, "ADP_Stopped_PrefetchAbort"},
    {ADP_Stopped_DataAbort, "ADP_Stopped_DataAbort"},
    {ADP_Stopped_AddressException, "ADP_Stopped_AddressException"},
    {ADP_Stopped_IRQ, "ADP_Stopped_IRQ"},
    {ADP_Stopped_FIQ, "ADP_Stopped_FIQ"},
    {ADP_Stopped_BreakPoint, "ADP_Stopped_BreakPoint"},
    {ADP_Stopped_WatchPoint, "ADP_Stopped_WatchPoint"},
    {ADP_Stopped_StepComplete, "ADP_Stopped_StepComplete"},
    {ADP_Stopped_RunTimeErrorUnknown, "ADP_Stopped_RunTimeErrorUnknown"},
    {ADP_Stopped_InternalError, "ADP_Stopped_InternalError"},
    {ADP_Stopped_UserInterruption, "ADP_Stopped_UserInterruption"},
    {ADP_Stopped_ApplicationExit, "ADP_Stopped_ApplicationExit"},
    {ADP_Stopped_StackOverflow, "ADP_Stopped_StackOverflow"},
    {ADP_Stopped_DivisionByZero, "ADP_Stopped_DivisionByZero"},
    {ADP_Stopped_OSSpecific, "ADP_Stopped_OSSpecific"},
};

// SYS_CLOCK counts centiseconds.
constexpr uint64_t CLOCK_TICKS_PER_SECOND = 100;

} // namespace

// The nullptr for an unknown number is an ordinary result, since a guest may give any reason;
// describe() then prints the number in hex.
const char *exitReasonName(uint32_t reason) {
    for (const ReasonName &r : REASONS)
        if (r.reason == reason)
            return r.name;
    return nullptr;
}

bool ExitRequest::success() const {
    // An empty status compares unequal to 0u, so a request without a status is not a success.
    return reason == ADP_Stopped_ApplicationExit && status == 0u;
}

std::string ExitRequest::describe() const {
    const char *name = exitReasonName(reason);
    std::string text = "guest exit: " + (name ? std::string(name) : "reason " + chip::hex(reason));
    // Tests whether a status is present, not its value, so a status of 0 is printed too. An
    // application exit with 0xFFFFFFFF reads ", status -1".
    if (status) {
        // An application's exit status is the C library's int; other subcodes are numbers the
        // reason defines.
        if (reason == ADP_Stopped_ApplicationExit)
            text += ", status " + std::to_string(static_cast<int32_t>(*status));
        else
            text += ", subcode " + chip::hex(*status);
    }
    return text;
}

// Members are initialized in their declaration order: config_ takes over the moved argument first,
// and guest_, root_ and files_ then read config_, not the emptied parameter. Moving config_ below
// them in the class would break this.
Semihost::Semihost(GuestMemory &memory, SemihostConfig config)
    : config_(std::move(config)), guest_(memory, config_.console, config_.warn),
      root_(guest_, config_.root), files_(guest_, root_, config_.quota) {}

bool Semihost::State::operator==(const State &o) const {
    // Once both sides are known to agree on having an exit, testing one of them is enough before
    // both are dereferenced.
    const bool sameExit = exit.has_value() == o.exit.has_value() &&
                          (!exit || (exit->op == o.exit->op && exit->reason == o.exit->reason &&
                                     exit->status == o.exit->status));
    return lastErrno == o.lastErrno && sameExit && files == o.files;
}

Semihost::State Semihost::state() const {
    // Checked before anything is copied, so a caller gets either a complete state or the
    // exception; holdsHostFile() asks the same question without throwing.
    if (std::optional<uint32_t> h = files_.hostFile())
        throw std::runtime_error("semihosting: the guest holds host file handle " +
                                 std::to_string(*h) + " open, which a checkpoint cannot keep");
    return State{guest_.lastErrno(), exit_, files_.state()};
}

// Replaces the exit request even with none, so after going back to a moment before an exit the
// guest can record a new one.
void Semihost::restore(const State &s) {
    guest_.setLastErrno(s.lastErrno);
    exit_ = s.exit;
    files_.restore(s.files);
}

uint64_t Semihost::cycles() const {
    return config_.cycles ? config_.cycles() : 0;
}

uint32_t Semihost::clockHz() const {
    return config_.clockHz ? config_.clockHz() : 0;
}

std::optional<uint32_t> Semihost::call(uint32_t op, uint32_t param) {
    // Comes before the dispatch so that the bytes counted, and with them cost(), belong to this
    // call alone.
    guest_.startCall();
    switch (op) {
    case SYS_WRITEC:
        return writec(param);
    case SYS_WRITE0:
        return write0(param);
    case SYS_OPEN:
        return files_.open(param);
    case SYS_CLOSE:
        return files_.close(param);
    case SYS_WRITE:
        return files_.write(param);
    case SYS_READ:
        return files_.read(param);
    case SYS_READC:
        return readc();
    case SYS_ISERROR:
        return iserror(param);
    case SYS_ISTTY:
        return files_.istty(param);
    case SYS_SEEK:
        return files_.seek(param);
    case SYS_FLEN:
        return files_.flen(param);
    case SYS_TMPNAM:
        return files_.tmpnam(param);
    case SYS_REMOVE:
        return files_.remove(param);
    case SYS_RENAME:
        return files_.rename(param);
    case SYS_CLOCK:
        return clock();
    case SYS_TIME:
        return time();
    case SYS_SYSTEM:
        return system(param);
    case SYS_ERRNO:
        return static_cast<uint32_t>(guest_.lastErrno());
    case SYS_GET_CMDLINE:
        return getCmdline(param);
    case SYS_HEAPINFO:
        return heapinfo(param);
    case SYS_EXIT:
        return exit(param);
    case SYS_EXIT_EXTENDED:
        return exitExtended(param);
    case SYS_ELAPSED:
        return elapsed(param);
    case SYS_TICKFREQ:
        return tickfreq();
    default:
        // An unknown operation fails like any other call and does not stop the run.
        return guest_.fail(ENOSYS, "unsupported operation " + chip::hex(op) + " (parameter " +
                                       chip::hex(param) + ")");
    }
}

// ---- console

std::optional<uint32_t> Semihost::writec(uint32_t param) {
    char c;
    // ERROR reaches r0 only on this failure; a character that was read leaves r0 unchanged.
    if (!guest_.read("SYS_WRITEC", "character", param, &c, 1))
        return ERROR;
    // The count-and-character constructor keeps a NUL as a one-byte string.
    guest_.console(ConsoleStream::Out, std::string(1, c));
    return std::nullopt;
}

// The length is unknown beforehand, so the string is fetched byte by byte. Text is collected first
// and shown only once its NUL is found: a string that fails midway prints nothing.
std::optional<uint32_t> Semihost::write0(uint32_t param) {
    std::string text;
    for (uint32_t i = 0;; ++i) {
        // Tested before the read, so a NUL at offset 65535 is still accepted, while 65536 bytes
        // without one fail.
        if (i == MAX_STRING)
            return guest_.fail(EINVAL, "SYS_WRITE0: no NUL within " + std::to_string(MAX_STRING) +
                                           " bytes of " + chip::hex(param));
        uint32_t addr = param + i;
        char c;
        // The first test catches wrapping past the top of the address space: from 0xFFFFFFFF the
        // next address would be 0.
        if (addr < param || !guest_.tryRead(addr, &c, 1))
            return guest_.fail(EFAULT, "SYS_WRITE0: string at " + chip::hex(param) +
                                           " runs out of mapped memory at " + chip::hex(addr));
        if (c == '\0')
            break;
        text += c;
    }
    guest_.console(ConsoleStream::Out, text);
    return std::nullopt;
}

uint32_t Semihost::readc() {
    return guest_.fail(EIO, "SYS_READC: a simulated run has no console input");
}

// ---- time, from the simulated cycles and clock

uint32_t Semihost::clock() {
    uint32_t hz = clockHz();
    if (hz == 0)
        return guest_.fail(EINVAL);
    // Multiplies before dividing to keep fractions of a second: 1,000,000 cycles at 50 MHz give 2,
    // where dividing first would give 0.
    return static_cast<uint32_t>(cycles() * CLOCK_TICKS_PER_SECOND / hz);
}

uint32_t Semihost::time() {
    // The run starts at 00:00 on 1 January 1970, so that every run reads the same time.
    uint32_t hz = clockHz();
    // Whole seconds, rounded down: 125,000,000 cycles at 50 MHz give 2. An unknown clock yields 0
    // here, whereas clock() and tickfreq() fail.
    return hz == 0 ? 0 : static_cast<uint32_t>(cycles() / hz);
}

uint32_t Semihost::elapsed(uint32_t param) {
    // One tick is one cycle; the low word lies at the lower address.
    uint64_t now = cycles();
    // For example, 0x100000005 cycles become the words 5 and 1.
    const uint32_t words[2] = {static_cast<uint32_t>(now), static_cast<uint32_t>(now >> 32)};
    return guest_.writeWords("SYS_ELAPSED", "data block", param, words) ? 0 : ERROR;
}

uint32_t Semihost::tickfreq() {
    uint32_t hz = clockHz();
    return hz == 0 ? guest_.fail(EINVAL) : hz;
}

// ---- information

uint32_t Semihost::iserror(uint32_t param) {
    uint32_t p[1];
    if (!guest_.readWords("SYS_ISERROR", param, p))
        return ERROR;
    // The sign bit decides: 0xFFFFFFFF gives 1, 0x7FFFFFFF gives 0.
    return static_cast<int32_t>(p[0]) < 0 ? 1 : 0;
}

uint32_t Semihost::system(uint32_t param) {
    return guest_.fail(EPERM, "SYS_SYSTEM refused (parameter " + chip::hex(param) +
                                  "): no host command is run");
}

uint32_t Semihost::getCmdline(uint32_t param) {
    uint32_t p[2];
    if (!guest_.readWords("SYS_GET_CMDLINE", param, p))
        return ERROR;
    const std::string &line = config_.cmdline;
    // p[0] is the guest's buffer and p[1] its size. The string goes first, so if it fails the size
    // word is still as the guest set it.
    if (!guest_.writeString("SYS_GET_CMDLINE", p[0], p[1], line))
        return ERROR;
    // The length leaves out the terminating NUL and overwrites the size word in the parameter
    // block.
    const uint32_t length[1] = {static_cast<uint32_t>(line.size())};
    if (!guest_.writeWords("SYS_GET_CMDLINE", "result word", param + 4, length))
        return ERROR;
    return 0;
}

uint32_t Semihost::heapinfo(uint32_t param) {
    uint32_t p[1];
    if (!guest_.readWords("SYS_HEAPINFO", param, p))
        return ERROR;
    const uint32_t values[4] = {config_.heapBase, config_.heapLimit, config_.stackBase,
                                config_.stackLimit};
    // One step more indirect than SYS_ELAPSED: the parameter points to a word holding the block's
    // address, and the four values go there.
    return guest_.writeWords("SYS_HEAPINFO", "data block", p[0], values) ? 0 : ERROR;
}

// ---- the end of the run

std::optional<uint32_t> Semihost::exit(uint32_t param) {
    // The reason is the parameter itself; a plain application exit means success.
    if (!exit_)
        exit_ = ExitRequest{SYS_EXIT, param,
                            param == ADP_Stopped_ApplicationExit ? std::optional<uint32_t>(0)
                                                                 : std::nullopt};
    return std::nullopt;
}

std::optional<uint32_t> Semihost::exitExtended(uint32_t param) {
    // The parameter points to the reason and its subcode.
    uint32_t p[2];
    // With an unreadable block no exit is recorded, and the guest sees ERROR in r0.
    if (!guest_.readWords("SYS_EXIT_EXTENDED", param, p))
        return ERROR;
    // An earlier request of either kind wins. The subcode is kept whatever the reason, so even a 0
    // counts as success only with ADP_Stopped_ApplicationExit.
    if (!exit_)
        exit_ = ExitRequest{SYS_EXIT_EXTENDED, p[0], p[1]};
    return std::nullopt;
}

} // namespace sim
