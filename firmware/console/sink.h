// Output sinks of the formatting engine and the engine's own routines. Only the console modules
// include this header; later code reaches them through printf and snprintf.
#pragma once

#include <stdarg.h>
#include <stdint.h>

#include "fw_api.h"

FW_BEGIN

// The record through which the engine reaches a sink. A concrete sink record begins with it and
// goes on with its own state; both routines get the address of the whole record.
struct PrintSink {
    void (*writec)(PrintSink *sink, int ch);
    void (*flush)(PrintSink *sink);
};

// Console sink: 15 characters at a time to the debugger through SYS_WRITE0.
struct IoSink {
    PrintSink sink;
    char buf[16];
    int32_t fill;
    int32_t count;
};

// String sink: into a caller's buffer of size bytes, terminator included.
struct StrSink {
    PrintSink sink;
    char *buf;
    uint32_t count;
    uint32_t size;
};

void __printf(PrintSink *sink, const char *format, va_list args);
void __writes(PrintSink *sink, const char *s);
void PAD(PrintSink *sink, uint32_t n, int ch);

void __ioWritec(PrintSink *sink, int ch);
void __ioFlush(PrintSink *sink);
void __strWritec(PrintSink *sink, int ch);
void __strFlush(PrintSink *sink);

FW_END
