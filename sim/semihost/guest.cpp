/*
 * Copies data between host buffers and guest memory for a semihosting call and records how the
 * call fails. The checked copies rest on tryRead and tryWrite, which add to the byte count only
 * after a whole copy, and they turn a failed copy into an errno and a warning through fail().
 * Words pass through a byte buffer in big-endian order, so the host's own byte order does not
 * matter. The count runs on until startCall() clears it.
 */
#include "semihost/guest.h"

#include <cerrno>
#include <utility>

#include "semihost/abi.h"
#include "text.h"

namespace sim {

using namespace semihosting;

SemihostGuest::SemihostGuest(GuestMemory &memory, Console console, Warn warn)
    : memory_(memory), console_(std::move(console)), warn_(std::move(warn)) {}

uint32_t SemihostGuest::fail(int err, const std::string &warning) {
    errno_ = err;
    // An empty std::function throws when called, so a missing callback is skipped; errno and the
    // result are the same without it.
    if (!warning.empty() && warn_)
        warn_(warning);
    return ERROR;
}

void SemihostGuest::console(ConsoleStream stream, const std::string &text) {
    if (console_ && !text.empty())
        console_(stream, text);
}

bool SemihostGuest::tryRead(uint32_t addr, void *dst, uint32_t len) {
    if (!memory_.read(addr, dst, len))
        return false;
    bytes_ += len;
    return true;
}

bool SemihostGuest::tryWrite(uint32_t addr, const void *src, uint32_t len) {
    if (!memory_.write(addr, src, len))
        return false;
    bytes_ += len;
    return true;
}

bool SemihostGuest::read(const char *op, const char *what, uint32_t addr, void *dst, uint32_t len) {
    if (tryRead(addr, dst, len))
        return true;
    fail(EFAULT,
         std::string(op) + ": " + what + " at " + chip::hex(addr) + " is not in mapped memory");
    return false;
}

bool SemihostGuest::write(const char *op, const char *what, uint32_t addr, const void *src,
                          uint32_t len) {
    if (tryWrite(addr, src, len))
        return true;
    fail(EFAULT,
         std::string(op) + ": " + what + " at " + chip::hex(addr) + " is not in mapped memory");
    return false;
}

bool SemihostGuest::readWords(const char *op, uint32_t addr, uint32_t *words, unsigned count) {
    // The templates in the header hold count to MAX_WORDS, so 4 * count never passes the end of
    // buf.
    uint8_t buf[4 * MAX_WORDS];
    if (!read(op, "parameter block", addr, buf, 4 * count))
        return false;
    for (unsigned i = 0; i < count; ++i)
        words[i] = chip::loadBe32(buf + 4 * i);
    return true;
}

bool SemihostGuest::writeWords(const char *op, const char *what, uint32_t addr,
                               const uint32_t *words, unsigned count) {
    uint8_t buf[4 * MAX_WORDS];
    for (unsigned i = 0; i < count; ++i)
        chip::storeBe32(buf + 4 * i, words[i]);
    return write(op, what, addr, buf, 4 * count);
}

bool SemihostGuest::readBuffer(const char *op, uint32_t addr, std::string &out, uint32_t len) {
    if (len <= MAX_TRANSFER)
        out.assign(len, '\0');
    // A length of 0 succeeds with out empty and never looks at addr.
    if (len > MAX_TRANSFER || (len > 0 && !tryRead(addr, &out[0], len))) {
        fail(EFAULT, std::string(op) + ": buffer of " + std::to_string(len) + " bytes at " +
                         chip::hex(addr) + " is not in mapped memory");
        return false;
    }
    return true;
}

bool SemihostGuest::writeString(const char *op, uint32_t addr, uint32_t size,
                                const std::string &text) {
    // The NUL counts: "abc" needs 4 bytes, so a size of 3 fails. The 64-bit sum cannot wrap, and
    // once need fits in size the cast below loses nothing.
    const uint64_t need = uint64_t{text.size()} + 1;
    if (size < need) {
        fail(ERANGE);
        return false;
    }
    return write(op, "buffer", addr, text.c_str(), static_cast<uint32_t>(need));
}

} // namespace sim
