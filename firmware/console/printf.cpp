/*
 * Sends formatted text to the debugger's console in short pieces: the engine hands over one
 * character at a time, a full buffer goes out at once, and the engine's closing flush sends the
 * rest.
 */
#include "console.h"
#include "console/sink.h"
#include "vio.h"

namespace {
// Characters per SYS_WRITE0; the 16th byte of the line buffer takes the NUL.
constexpr int32_t PIECE_CHARS = 15;
} // namespace

FW_BEGIN

void __ioWritec(PrintSink *sink, int ch) {
    IoSink *io = reinterpret_cast<IoSink *>(sink);
    io->buf[io->fill] = static_cast<char>(ch);
    io->fill += 1;
    io->count += 1;
    // Flushing at 15 keeps buf[15] free for the NUL: 20 characters go out as 15, then 5.
    if (io->fill == PIECE_CHARS)
        sink->flush(sink);
}

void __ioFlush(PrintSink *sink) {
    IoSink *io = reinterpret_cast<IoSink *>(sink);
    if (io->fill == 0)
        return;
    io->buf[io->fill] = '\0';
    io->fill = 0;
    (void)__sys_write0(reinterpret_cast<uintptr_t>(io->buf));
}

int vprintf(const char *format, va_list args) {
    IoSink io;
    io.sink.writec = __ioWritec;
    io.sink.flush = __ioFlush;
    io.fill = 0;
    io.count = 0;
    __printf(&io.sink, format, args);
    // Flushes reset fill but not count, so this is the whole text's length.
    return io.count;
}

int printf(const char *format, ...) {
    va_list args;
    va_start(args, format);
    int n = vprintf(format, args);
    va_end(args);
    return n;
}

FW_END
