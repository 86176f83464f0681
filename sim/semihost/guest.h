// The guest's side of a semihosting call: its memory, copied in its byte order and counted for
// the call's cost; its console; its errno; and the one way a call fails.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "semihost/guest_memory.h"

namespace sim {

enum class ConsoleStream { Out, Err };

class SemihostGuest {
  public:
    using Console = std::function<void(ConsoleStream, const std::string &)>;
    using Warn = std::function<void(const std::string &)>;

    SemihostGuest(GuestMemory &memory, Console console, Warn warn);

    // The one way a call fails: the guest's errno becomes err and the warning, unless empty,
    // goes to the host's warnings. Returns the standard's error result, for the call to return.
    uint32_t fail(int err, const std::string &warning = {});
    int lastErrno() const { return errno_; }
    // Sets it back to what an earlier lastErrno() gave (a run going back to a checkpoint).
    void setLastErrno(int err) { errno_ = err; }

    // Console text, as the guest writes it; empty text is not passed on.
    void console(ConsoleStream stream, const std::string &text);

    // A call starts: nothing copied yet.
    void startCall() { bytes_ = 0; }
    // Bytes copied from or to guest memory since the call started.
    uint64_t bytes() const { return bytes_; }

    // Plain copies: false, with nothing copied and nothing else done, unless all of
    // [addr, addr + len) is mapped memory.
    bool tryRead(uint32_t addr, void *dst, uint32_t len);
    bool tryWrite(uint32_t addr, const void *src, uint32_t len);

    // Copies that fail the call (EFAULT, and a warning "op: what at addr is not in mapped
    // memory") where memory is not mapped.
    bool read(const char *op, const char *what, uint32_t addr, void *dst, uint32_t len);
    bool write(const char *op, const char *what, uint32_t addr, const void *src, uint32_t len);
    // Big-endian words: a parameter block in, or a block of results out.
    template <unsigned N> bool readWords(const char *op, uint32_t addr, uint32_t (&words)[N]) {
        static_assert(N <= MAX_WORDS, "a parameter block has at most four words");
        return readWords(op, addr, words, N);
    }
    template <unsigned N>
    bool writeWords(const char *op, const char *what, uint32_t addr, const uint32_t (&words)[N]) {
        static_assert(N <= MAX_WORDS, "a result block has at most four words");
        return writeWords(op, what, addr, words, N);
    }
    // A buffer of len bytes, len at most MAX_TRANSFER (checked before anything is allocated).
    bool readBuffer(const char *op, uint32_t addr, std::string &out, uint32_t len);
    // Writes text and its NUL into the guest's buffer of size bytes at addr; fails ERANGE,
    // writing nothing, where they do not fit.
    bool writeString(const char *op, uint32_t addr, uint32_t size, const std::string &text);

  private:
    static constexpr unsigned MAX_WORDS = 4;
    bool readWords(const char *op, uint32_t addr, uint32_t *words, unsigned count);
    bool writeWords(const char *op, const char *what, uint32_t addr, const uint32_t *words,
                    unsigned count);

    GuestMemory &memory_;
    Console console_;
    Warn warn_;
    int errno_ = 0;
    uint64_t bytes_ = 0;
};

} // namespace sim
