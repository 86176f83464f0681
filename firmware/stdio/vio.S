@ Semihosting calls: one Thumb stub per operation. Each takes the parameter in r0 and returns
@ the debugger's result in r0. In supervisor mode the trap itself overwrites lr, so the stub
@ keeps its return address in r3, a scratch register the trap leaves alone, and returns through
@ that copy (bx: the caller may be ARM or Thumb code).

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

        SEMIHOST_CALL __sys_open,        0x01
        SEMIHOST_CALL __sys_close,       0x02
        SEMIHOST_CALL __sys_writec,      0x03
        SEMIHOST_CALL __sys_write0,      0x04
        SEMIHOST_CALL __sys_write,       0x05
        SEMIHOST_CALL __sys_read,        0x06
        SEMIHOST_CALL __sys_readc,       0x07
        SEMIHOST_CALL __sys_iserror,     0x08
        SEMIHOST_CALL __sys_istty,       0x09
        SEMIHOST_CALL __sys_seek,        0x0A
        SEMIHOST_CALL __sys_flen,        0x0C
        SEMIHOST_CALL __sys_tmpnam,      0x0D
        SEMIHOST_CALL __sys_remove,      0x0E
        SEMIHOST_CALL __sys_rename,      0x0F
        SEMIHOST_CALL __sys_clocK,       0x10
        SEMIHOST_CALL __sys_time,        0x11
        SEMIHOST_CALL __sys_system,      0x12
        SEMIHOST_CALL __sys_errno,       0x13
        SEMIHOST_CALL __sys_get_cmdline, 0x15
        SEMIHOST_CALL __sys_heapinfo,    0x16
        SEMIHOST_CALL __sys_elapsed,     0x30
        SEMIHOST_CALL __sys_tickfreq,    0x31
