// The numbers of the ARM semihosting interface as this host serves it: the operations, the error
// result, the reasons a guest gives for ending, and the host's own limits.
#pragma once

#include <cstdint>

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
constexpr uint32_t SYS_EXIT = 0x18;
constexpr uint32_t SYS_EXIT_EXTENDED = 0x20;
constexpr uint32_t SYS_ELAPSED = 0x30;
constexpr uint32_t SYS_TICKFREQ = 0x31;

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
