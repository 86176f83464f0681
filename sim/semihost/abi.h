// The numbers of the ARM semihosting interface as this host serves it: the operations, the error
// result, the reasons a guest gives for ending, and the host's own limits.
#pragma once

#include <cstdint>

#include "semihost_ops.h"

namespace sim {
namespace semihosting {

constexpr uint32_t SYS_OPEN = SEMIHOST_SYS_OPEN;
constexpr uint32_t SYS_CLOSE = SEMIHOST_SYS_CLOSE;
constexpr uint32_t SYS_WRITEC = SEMIHOST_SYS_WRITEC;
constexpr uint32_t SYS_WRITE0 = SEMIHOST_SYS_WRITE0;
constexpr uint32_t SYS_WRITE = SEMIHOST_SYS_WRITE;
constexpr uint32_t SYS_READ = SEMIHOST_SYS_READ;
constexpr uint32_t SYS_READC = SEMIHOST_SYS_READC;
constexpr uint32_t SYS_ISERROR = SEMIHOST_SYS_ISERROR;
constexpr uint32_t SYS_ISTTY = SEMIHOST_SYS_ISTTY;
constexpr uint32_t SYS_SEEK = SEMIHOST_SYS_SEEK;
constexpr uint32_t SYS_FLEN = SEMIHOST_SYS_FLEN;
constexpr uint32_t SYS_TMPNAM = SEMIHOST_SYS_TMPNAM;
constexpr uint32_t SYS_REMOVE = SEMIHOST_SYS_REMOVE;
constexpr uint32_t SYS_RENAME = SEMIHOST_SYS_RENAME;
constexpr uint32_t SYS_CLOCK = SEMIHOST_SYS_CLOCK;
constexpr uint32_t SYS_TIME = SEMIHOST_SYS_TIME;
constexpr uint32_t SYS_SYSTEM = SEMIHOST_SYS_SYSTEM;
constexpr uint32_t SYS_ERRNO = SEMIHOST_SYS_ERRNO;
constexpr uint32_t SYS_GET_CMDLINE = SEMIHOST_SYS_GET_CMDLINE;
constexpr uint32_t SYS_HEAPINFO = SEMIHOST_SYS_HEAPINFO;
constexpr uint32_t SYS_EXIT = SEMIHOST_SYS_EXIT;
constexpr uint32_t SYS_EXIT_EXTENDED = SEMIHOST_SYS_EXIT_EXTENDED;
constexpr uint32_t SYS_ELAPSED = SEMIHOST_SYS_ELAPSED;
constexpr uint32_t SYS_TICKFREQ = SEMIHOST_SYS_TICKFREQ;

constexpr uint32_t ERROR = 0xFFFFFFFF; // -1, the standard's error result

// The reasons of SYS_EXIT and SYS_EXIT_EXTENDED, with the standard's names.
constexpr uint32_t ADP_Stopped_BranchThroughZero = 0x20000;
constexpr uint32_t ADP_Stopped_UndefinedInstr = 0x20001;
constexpr uint32_t ADP_Stopped_SoftwareInterrupt = 0x20002;
constexpr uint32_t ADP_Stopped_PrefetchAbort = 0x20003;
constexpr uint32_t ADP_Stopped_DataAbort = 0x20004;
constexpr uint32_t ADP_Stopped_AddressException = 0x20005;
constexpr uint32_t ADP_Stopped_IRQ = 0x20006;
constexpr uint32_t ADP_Stopped_FIQ = 0x20007;
constexpr uint32_t ADP_Stopped_BreakPoint = 0x20020;
constexpr uint32_t ADP_Stopped_WatchPoint = 0x20021;
constexpr uint32_t ADP_Stopped_StepComplete = 0x20022;
constexpr uint32_t ADP_Stopped_RunTimeErrorUnknown = 0x20023;
constexpr uint32_t ADP_Stopped_InternalError = 0x20024;
constexpr uint32_t ADP_Stopped_UserInterruption = 0x20025;
constexpr uint32_t ADP_Stopped_ApplicationExit = 0x20026;
constexpr uint32_t ADP_Stopped_StackOverflow = 0x20027;
constexpr uint32_t ADP_Stopped_DivisionByZero = 0x20028;
constexpr uint32_t ADP_Stopped_OSSpecific = 0x20029;

// Longest guest string taken (SYS_WRITE0), and longest path.
constexpr uint32_t MAX_STRING = 64 * 1024;
constexpr uint32_t MAX_PATH = 4096;
// Longest transfer of SYS_READ and SYS_WRITE: more than all of the guest's mapped memory.
constexpr uint32_t MAX_TRANSFER = 16u << 20;
// Most files the guest may hold open at once.
constexpr unsigned MAX_OPEN = 64;
// Bytes the guest may write into files under the root in one run, unless configured otherwise.
// The holes that writes past a file's end leave count as written.
constexpr uint64_t DEFAULT_QUOTA = 64ull * 1024 * 1024;
// Most files the guest may create in one run; never more than the quota has bytes, so that with
// a quota of 0 it creates none.
constexpr uint64_t MAX_CREATED_FILES = 1024;

// What a call costs in cycles: this much for the trap itself, plus one cycle for every byte the
// call copied from or to guest memory (parameter blocks, strings and buffers alike).
constexpr uint64_t CALL_BASE_CYCLES = 64;

} // namespace semihosting
} // namespace sim
