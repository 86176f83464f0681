// Semihosting calls: one stub per operation, each passing its parameter to the debugger and
// returning the debugger's result unchanged.
#pragma once

#include <stdint.h>

#include "fw_api.h"

// The parameter is an integer wide enough for an address, so callers cast their pointer, as the
// console flush does with its buffer.
FW_BEGIN

uint32_t __sys_open(uintptr_t param);
uint32_t __sys_close(uintptr_t param);
uint32_t __sys_writec(uintptr_t param);
// Takes the address of the text itself and no length, so the text must end in a NUL.
uint32_t __sys_write0(uintptr_t param);
// Takes the address of a block holding handle, data address and length; the result is the number
// of bytes not written, so 0 means success.
uint32_t __sys_write(uintptr_t param);
uint32_t __sys_read(uintptr_t param);
uint32_t __sys_readc(uintptr_t param);
uint32_t __sys_iserror(uintptr_t param);
uint32_t __sys_istty(uintptr_t param);
uint32_t __sys_seek(uintptr_t param);
uint32_t __sys_flen(uintptr_t param);
uint32_t __sys_tmpnam(uintptr_t param);
uint32_t __sys_remove(uintptr_t param);
uint32_t __sys_rename(uintptr_t param);
uint32_t __sys_clocK(uintptr_t param);
uint32_t __sys_time(uintptr_t param);
uint32_t __sys_system(uintptr_t param);
uint32_t __sys_errno(uintptr_t param);
uint32_t __sys_get_cmdline(uintptr_t param);
uint32_t __sys_heapinfo(uintptr_t param);
uint32_t __sys_elapsed(uintptr_t param);
uint32_t __sys_tickfreq(uintptr_t param);

FW_END
