/* The operation numbers of ARM semihosting, the r0 of a trap: one list for the image's stubs
   (vio.S, through the C preprocessor), the host build's stand-in for them and bootsim's
   semihosting host. Plain defines, so that the assembler reads them as well. */
#pragma once

#define SEMIHOST_SYS_OPEN 0x01
#define SEMIHOST_SYS_CLOSE 0x02
#define SEMIHOST_SYS_WRITEC 0x03
#define SEMIHOST_SYS_WRITE0 0x04
#define SEMIHOST_SYS_WRITE 0x05
#define SEMIHOST_SYS_READ 0x06
#define SEMIHOST_SYS_READC 0x07
#define SEMIHOST_SYS_ISERROR 0x08
#define SEMIHOST_SYS_ISTTY 0x09
#define SEMIHOST_SYS_SEEK 0x0A
#define SEMIHOST_SYS_FLEN 0x0C
#define SEMIHOST_SYS_TMPNAM 0x0D
#define SEMIHOST_SYS_REMOVE 0x0E
#define SEMIHOST_SYS_RENAME 0x0F
#define SEMIHOST_SYS_CLOCK 0x10
#define SEMIHOST_SYS_TIME 0x11
#define SEMIHOST_SYS_SYSTEM 0x12
#define SEMIHOST_SYS_ERRNO 0x13
#define SEMIHOST_SYS_GET_CMDLINE 0x15
#define SEMIHOST_SYS_HEAPINFO 0x16
#define SEMIHOST_SYS_EXIT 0x18
#define SEMIHOST_SYS_EXIT_EXTENDED 0x20
#define SEMIHOST_SYS_ELAPSED 0x30
#define SEMIHOST_SYS_TICKFREQ 0x31
