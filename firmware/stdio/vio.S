@ Semihosting calls: one Thumb stub per operation. Each takes the parameter in r0 and returns
@ the debugger's result in r0. In supervisor mode the trap itself overwrites lr, so the stub
@ keeps its return address in r3, a scratch register the trap leaves alone, and returns through
@ that copy (bx: the caller may be ARM or Thumb code).

#include "stdio/semihost_ops.h"

        .syntax unified
        .thumb
        .text
        @ Call frame information for debuggers only: nothing of it is loaded.
        .cfi_sections .debug_frame

        .macro  SEMIHOST_CALL name, op
        .global \name
        .type   \name, %function
        .thumb_func
        .align  1
\name:
        .cfi_startproc
        mov     r3, lr
        .cfi_register lr, r3
        movs    r1, r0
        movs    r0, #\op
        svc     0xab
        bx      r3
        .cfi_endproc
        .size   \name, . - \name
        .endm

        SEMIHOST_CALL __sys_open,        SEMIHOST_SYS_OPEN
        SEMIHOST_CALL __sys_close,       SEMIHOST_SYS_CLOSE
        SEMIHOST_CALL __sys_writec,      SEMIHOST_SYS_WRITEC
        SEMIHOST_CALL __sys_write0,      SEMIHOST_SYS_WRITE0
        SEMIHOST_CALL __sys_write,       SEMIHOST_SYS_WRITE
        SEMIHOST_CALL __sys_read,        SEMIHOST_SYS_READ
        SEMIHOST_CALL __sys_readc,       SEMIHOST_SYS_READC
        SEMIHOST_CALL __sys_iserror,     SEMIHOST_SYS_ISERROR
        SEMIHOST_CALL __sys_istty,       SEMIHOST_SYS_ISTTY
        SEMIHOST_CALL __sys_seek,        SEMIHOST_SYS_SEEK
        SEMIHOST_CALL __sys_flen,        SEMIHOST_SYS_FLEN
        SEMIHOST_CALL __sys_tmpnam,      SEMIHOST_SYS_TMPNAM
        SEMIHOST_CALL __sys_remove,      SEMIHOST_SYS_REMOVE
        SEMIHOST_CALL __sys_rename,      SEMIHOST_SYS_RENAME
        SEMIHOST_CALL __sys_clocK,       SEMIHOST_SYS_CLOCK
        SEMIHOST_CALL __sys_time,        SEMIHOST_SYS_TIME
        SEMIHOST_CALL __sys_system,      SEMIHOST_SYS_SYSTEM
        SEMIHOST_CALL __sys_errno,       SEMIHOST_SYS_ERRNO
        SEMIHOST_CALL __sys_get_cmdline, SEMIHOST_SYS_GET_CMDLINE
        SEMIHOST_CALL __sys_heapinfo,    SEMIHOST_SYS_HEAPINFO
        SEMIHOST_CALL __sys_elapsed,     SEMIHOST_SYS_ELAPSED
        SEMIHOST_CALL __sys_tickfreq,    SEMIHOST_SYS_TICKFREQ
