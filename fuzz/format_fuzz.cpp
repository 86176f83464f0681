// Fuzz target: the format engine through fw::vsnprintf and fw::vprintf with fuzzed formats,
// buffer sizes and arguments.
//
// Input: two bytes of buffer size (little-endian, modulo 513), the format up to the first NUL
// byte, then the bytes from which the arguments are drawn.
//
// Arguments. A va_list cannot be built at run time, so every call passes the same fixed number
// of pointer-sized slots; on the x86-64 and AArch64 calling conventions each va_arg of an int,
// an unsigned, a pointer or a 64-bit value takes exactly one such slot. The harness walks the
// format with the engine's grammar to learn what each slot will be taken as, and fills it with
// a value of that kind: a pointer from a pool of valid strings (or null) for "s", a bounded width
// for "*", fuzzed bits for the rest. Slots the format does not reach hold a valid empty string.
// Widths are bounded so that one input cannot ask for gigabytes of padding.
//
// Checked on every input:
// - nothing is written at or past the buffer's size (guard bytes), and below it only the text
//   and its terminator;
// - the result is the length of the complete output, as an unbounded call writes it;
// - the cut text is the start of the complete one, terminated;
// - the console sink hands the same text to SYS_WRITE0, in pieces of 15 characters and a last
//   piece of 1 to 15, each NUL-terminated in place, and vprintf returns the same length.

#include <stdarg.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <memory>
#include <string>
#include <vector>

#include "console.h"
#include "stdio/vio_host.h"

#if !defined(__x86_64__) && !defined(__aarch64__)
#error "the argument slots assume a calling convention with 8-byte variadic slots"
#endif

namespace {

constexpr size_t SLOT_COUNT = 24;
constexpr size_t MAX_FORMAT = 512;
constexpr size_t MAX_SIZE = 512;
constexpr int32_t MAX_WIDTH = 4096;
constexpr int32_t STAR_WIDTH_RANGE = 2049; // "*" widths from -2048 to 2048
constexpr size_t GUARD = 32;
constexpr unsigned char GUARD_BYTE = 0xA5;
constexpr unsigned char UNTOUCHED = 0x5A;
constexpr size_t PIECE = 15;
constexpr uint32_t SYS_WRITE0 = 0x04;

[[noreturn]] void fail(const char *what) {
    fprintf(stderr, "format_fuzz: %s\n", what);
    abort();
}

void check(bool ok, const char *what) {
    if (!ok)
        fail(what);
}

// Strings that "s" may get: null, empty, short, format characters, a piece's length, and the
// lengths around the engine's 1024-character pad limit, one of them holding every byte 1..255.
struct StringPool {
    StringPool() {
        texts = {"",
                 "a",
                 "hello",
                 "%d%s%",
                 std::string(15, 'p'),
                 std::string(1023, 'q'),
                 std::string(1024, 'r')};
        std::string all;
        while (all.size() < 1500)
            all.push_back(static_cast<char>(1 + all.size() % 255));
        texts.push_back(all);
    }
    // Index 0 is the null pointer.
    size_t count() const { return texts.size() + 1; }
    const char *get(size_t i) const { return i == 0 ? nullptr : texts[i - 1].c_str(); }
    std::vector<std::string> texts;
};

const StringPool &pool() {
    static const StringPool p;
    return p;
}

// Reads argument material; past its end every byte is zero.
class Material {
  public:
    Material(const uint8_t *data, size_t size) : data_(data), size_(size) {}
    uint64_t take(size_t bytes) {
        uint64_t v = 0;
        for (size_t i = 0; i < bytes; ++i)
            v |= static_cast<uint64_t>(next()) << (8 * i);
        return v;
    }

  private:
    uint8_t next() { return pos_ < size_ ? data_[pos_++] : 0; }
    const uint8_t *data_;
    size_t size_;
    size_t pos_ = 0;
};

// Walks the format as the engine does and fills the slot of every argument it will take.
// Returns false when the format needs more slots than there are, or a width beyond the bound.
bool fillSlots(const char *format, Material &m, uintptr_t *slots) {
    const StringPool &strings = pool();
    for (size_t i = 0; i < SLOT_COUNT; ++i)
        slots[i] = reinterpret_cast<uintptr_t>(strings.get(1));
    size_t used = 0;
    auto slot = [&](uintptr_t v) {
        if (used == SLOT_COUNT)
            return false;
        slots[used++] = v;
        return true;
    };

    const char *p = format;
    for (;;) {
        char ch = *p++;
        if (ch == '\0')
            return true;
        if (ch != '%')
            continue;
        int32_t width = 0;
        for (;;) {
            ch = *p++;
            if (ch == '*') {
                int32_t w = static_cast<int16_t>(m.take(2)) % STAR_WIDTH_RANGE;
                width = w;
                if (!slot(static_cast<uint32_t>(w)))
                    return false;
            } else if (ch != '#' && ch != '+' && ch != '-' && ch != '0') {
                break;
            }
        }
        uint32_t digits = static_cast<uint32_t>(width);
        while (ch >= '0' && ch <= '9') {
            digits = digits * 10 + static_cast<uint32_t>(ch - '0');
            ch = *p++;
        }
        if (static_cast<int32_t>(digits) > MAX_WIDTH)
            return false;
        int longs = 0;
        while (ch == 'l') {
            ++longs;
            ch = *p++;
        }
        bool ok = true;
        switch (ch) {
        case '\0':
            return true;
        case 'c':
        case 'd':
        case 'u':
            ok = slot(static_cast<uint32_t>(m.take(4)));
            break;
        case 's':
            ok = slot(reinterpret_cast<uintptr_t>(strings.get(m.take(1) % strings.count())));
            break;
        case 'x':
        case 'X':
            ok = slot(longs == 2 ? m.take(8) : m.take(4));
            break;
        case 'p':
            // Also with high bits set: the engine shows the low 32 bits of a wider pointer.
            ok = slot(m.take(8));
            break;
        default:
            break;
        }
        if (!ok)
            return false;
    }
}

#define SLOT_ARGS(s)                                                                               \
    s[0], s[1], s[2], s[3], s[4], s[5], s[6], s[7], s[8], s[9], s[10], s[11], s[12], s[13], s[14], \
        s[15], s[16], s[17], s[18], s[19], s[20], s[21], s[22], s[23]

int formatInto(char *buf, size_t size, const char *format, ...) {
    va_list args;
    va_start(args, format);
    int n = fw::vsnprintf(buf, size, format, args);
    va_end(args);
    return n;
}

int formatToConsole(const char *format, ...) {
    va_list args;
    va_start(args, format);
    int n = fw::vprintf(format, args);
    va_end(args);
    return n;
}

// A buffer of size bytes followed by guard bytes.
struct Guarded {
    explicit Guarded(size_t size) : size(size), bytes(size + GUARD, GUARD_BYTE) {
        memset(bytes.data(), UNTOUCHED, size);
    }
    char *data() { return reinterpret_cast<char *>(bytes.data()); }
    bool guardIntact() const {
        for (size_t i = size; i < bytes.size(); ++i)
            if (bytes[i] != GUARD_BYTE)
                return false;
        return true;
    }
    size_t size;
    std::vector<unsigned char> bytes;
};

// What the console stand-in received: for each SYS_WRITE0, the bytes at its parameter up to the
// piece's expected length and the terminator. The parameter is the sink's 16-byte line buffer.
struct ConsoleCapture {
    std::vector<std::string> raw;
    size_t nextLength(size_t total) const {
        size_t done = raw.size() * PIECE;
        return done >= total ? 0 : (total - done < PIECE ? total - done : PIECE);
    }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 2)
        return 0;
    const size_t bufSize = (data[0] | (data[1] << 8)) % (MAX_SIZE + 1);
    data += 2;
    size -= 2;

    size_t formatLen = 0;
    while (formatLen < size && data[formatLen] != 0)
        ++formatLen;
    if (formatLen > MAX_FORMAT)
        return 0;
    // Exactly as long as the format and its NUL, so that a read past the NUL is caught.
    std::unique_ptr<char[]> format(new char[formatLen + 1]);
    memcpy(format.get(), data, formatLen);
    format[formatLen] = '\0';
    const size_t consumed = formatLen < size ? formatLen + 1 : formatLen;
    Material material(data + consumed, size - consumed);

    uintptr_t slots[SLOT_COUNT];
    if (!fillSlots(format.get(), material, slots))
        return 0;

    // Cut to the caller's size; size 0 may come with a null buffer.
    Guarded cut(bufSize);
    char *cutBuf = bufSize == 0 && (formatLen & 1) ? nullptr : cut.data();
    const int n = formatInto(cutBuf, bufSize, format.get(), SLOT_ARGS(slots));
    check(n >= 0, "negative result");
    check(cut.guardIntact(), "a byte at or past the buffer's size was written");

    // The complete output.
    const size_t total = static_cast<size_t>(n);
    Guarded whole(total + 1);
    check(formatInto(whole.data(), total + 1, format.get(), SLOT_ARGS(slots)) == n,
          "the result depends on the buffer's size");
    check(whole.guardIntact(), "the unbounded call wrote past its buffer");
    check(whole.data()[total] == '\0', "the complete output is not terminated");

    if (bufSize != 0) {
        const size_t kept = total < bufSize - 1 ? total : bufSize - 1;
        check(memcmp(cut.data(), whole.data(), kept) == 0,
              "the cut text is not the output's start");
        check(cut.data()[kept] == '\0', "the cut text is not terminated after its last character");
        for (size_t i = kept + 1; i < bufSize; ++i)
            check(cut.bytes[i] == UNTOUCHED, "a byte after the terminator was written");
    } else {
        for (size_t i = 0; i < GUARD; ++i)
            check(cut.bytes[i] == GUARD_BYTE, "size 0 wrote into the buffer");
    }

    // The console sink: the same text in pieces of 15, the last one 1 to 15 long.
    ConsoleCapture console;
    fw::setSemihostHandler([&](uint32_t op, uintptr_t param) -> uint32_t {
        check(op == SYS_WRITE0, "the console made a call other than SYS_WRITE0");
        const size_t len = console.nextLength(total);
        check(len != 0, "the console wrote more pieces than the output has");
        const char *piece = reinterpret_cast<const char *>(param);
        check(piece[len] == '\0', "a piece is not terminated right after its characters");
        console.raw.emplace_back(piece, len);
        return 0;
    });
    const int printed = formatToConsole(format.get(), SLOT_ARGS(slots));
    fw::setSemihostHandler({});
    check(printed == n, "vprintf and vsnprintf count differently");
    check(console.raw.size() == (total + PIECE - 1) / PIECE, "wrong number of console pieces");
    std::string joined;
    for (const std::string &piece : console.raw)
        joined += piece;
    check(joined == std::string(whole.data(), total), "the console pieces differ from the text");
    return 0;
}
