#include "console.h"
#include "console/sink.h"

namespace {

#if defined(FW_HOST)
using fw::__writes;
using fw::PAD;
using fw::PrintSink;
using fw::strnlen;
#endif

constexpr uint32_t DIGIT_BUF_SIZE = 24;
constexpr uint32_t STRING_PAD_LIMIT = 1024;
constexpr uint32_t NIBBLE_BITS = 4;
constexpr uint32_t NIBBLE_MASK = 0xF;
constexpr uint32_t HIGH_NIBBLE_SHIFT = 28; // a word's lowest nibble to its top
constexpr uint32_t CHAR_MASK = 0xFF;

const char NULL_STRING[] = "(null)";
const char NULL_POINTER[] = "(nil)";
const char LOWER_DIGITS[] = "0123456789abcdef";
const char UPPER_DIGITS[] = "0123456789ABCDEF";

// Flags of a conversion, bits of Conversion::flags.
constexpr uint32_t FLAG_ALTERNATE = 1u << 0; // "#"
constexpr uint32_t FLAG_PLUS = 1u << 1;      // "+"
constexpr uint32_t FLAG_LEFT = 1u << 2;      // "-"
constexpr uint32_t FLAG_ZERO = 1u << 3;      // "0"

// What the flags, width and "l"s of one conversion asked for.
struct Conversion {
    uint32_t flags;
    int32_t width;
    uint32_t longs;

    bool alternate() const { return (flags & FLAG_ALTERNATE) != 0; }
    bool plus() const { return (flags & FLAG_PLUS) != 0; }
    bool left() const { return (flags & FLAG_LEFT) != 0; }
    bool zero() const { return (flags & FLAG_ZERO) != 0; }
};

// Quotient and remainder by 10 from shifts and adds. Thumb code on this core has neither a
// divide nor a long multiply, and the image carries no division helper to call.
uint32_t divideBy10(uint32_t n, uint32_t *remainder) {
    uint32_t q = (n >> 1) + (n >> 2);
    q += q >> 4;
    q += q >> 8;
    q += q >> 16;
    q >>= 3;
    uint32_t r = n - ((q << 3) + (q << 1));
    // q is at most one short of the true quotient.
    if (r > 9) {
        q += 1;
        r -= 10;
    }
    *remainder = r;
    return q;
}

// Pad characters a text of len characters needs to fill width; a negative width needs none.
uint32_t padCount(int32_t width, uint32_t len) {
    if (width <= static_cast<int32_t>(len))
        return 0;
    return static_cast<uint32_t>(width) - len;
}

void writeChar(PrintSink *sink, char ch) {
    sink->writec(sink, static_cast<unsigned char>(ch));
}

// Sign or prefix (prefixLen characters of prefix), pad and digits in the order the flags ask.
void writeNumber(PrintSink *sink, const Conversion &conv, const char *prefix, uint32_t prefixLen,
                 const char *digits) {
    uint32_t pad = padCount(conv.width, strnlen(digits, DIGIT_BUF_SIZE) + prefixLen);
    if (pad != 0 && !conv.left() && !conv.zero())
        PAD(sink, pad, ' ');
    for (uint32_t i = 0; i < prefixLen; ++i)
        PAD(sink, 1, prefix[i]);
    if (pad != 0 && !conv.left() && conv.zero())
        PAD(sink, pad, '0');
    __writes(sink, digits);
    if (pad != 0 && conv.left())
        PAD(sink, pad, ' ');
}

// "s" and "(nil)": space padding only; the pad count treats the text as at most 1024 long,
// but the text is written whole.
void writeText(PrintSink *sink, const Conversion &conv, const char *text) {
    uint32_t pad = padCount(conv.width, strnlen(text, STRING_PAD_LIMIT));
    if (pad != 0 && !conv.left())
        PAD(sink, pad, ' ');
    __writes(sink, text);
    if (pad != 0 && conv.left())
        PAD(sink, pad, ' ');
}

void writeCharacter(PrintSink *sink, const Conversion &conv, int ch) {
    uint32_t pad = padCount(conv.width, 1);
    if (pad != 0 && !conv.left())
        PAD(sink, pad, ' ');
    sink->writec(sink, ch & CHAR_MASK);
    if (pad != 0 && conv.left())
        PAD(sink, pad, ' ');
}

void writeDecimal(PrintSink *sink, const Conversion &conv, int32_t value) {
    char digits[DIGIT_BUF_SIZE];
    char *at = digits + DIGIT_BUF_SIZE;
    *--at = '\0';
    // Unsigned negation also gives the magnitude of the most negative value.
    uint32_t magnitude = static_cast<uint32_t>(value);
    if (value < 0)
        magnitude = 0u - magnitude;
    do {
        uint32_t digit;
        magnitude = divideBy10(magnitude, &digit);
        *--at = static_cast<char>('0' + digit);
    } while (magnitude != 0);

    char sign = value < 0 ? '-' : '+';
    uint32_t signLen = (value < 0 || conv.plus()) ? 1 : 0;
    writeNumber(sink, conv, &sign, signLen, at);
}

// A 64-bit value is taken as its two 32-bit halves, its digits stored from the least
// significant nibble up.
void writeHex(PrintSink *sink, const Conversion &conv, char convChar, uint32_t high, uint32_t low) {
    const char *table = convChar == 'X' ? UPPER_DIGITS : LOWER_DIGITS;
    // "p" always has the alternate form, and its prefix is 0x as for "x".
    const char prefix[2] = {'0', convChar == 'p' ? 'x' : convChar};
    uint32_t prefixLen = ((conv.alternate() || convChar == 'p') && low != 0) ? 2 : 0;

    char digits[DIGIT_BUF_SIZE];
    char *at = digits + DIGIT_BUF_SIZE;
    *--at = '\0';
    do {
        *--at = table[low & NIBBLE_MASK];
        low = (low >> NIBBLE_BITS) | (high << HIGH_NIBBLE_SHIFT);
        high >>= NIBBLE_BITS;
    } while ((low | high) != 0);
    writeNumber(sink, conv, prefix, prefixLen, at);
}

} // namespace

FW_BEGIN

void __writes(PrintSink *sink, const char *s) {
    while (*s != '\0')
        writeChar(sink, *s++);
}

void PAD(PrintSink *sink, uint32_t n, int ch) {
    ch &= CHAR_MASK;
    while (n-- != 0)
        sink->writec(sink, ch);
}

// A format that ends inside a conversion (after "%", flags, width digits or "l"s) ends there:
// the unfinished conversion writes nothing, and flush is called as at any other end.
void __printf(PrintSink *sink, const char *format, va_list args) {
    const char *p = format;
    char ch = *p++;
    while (ch != '\0') {
        if (ch != '%') {
            // A run of text: the test at the bottom makes one branch a character, back to the
            // write; the format pointer and the sink stay in registers across the call.
            do {
                writeChar(sink, ch);
                ch = *p++;
            } while (ch != '%' && ch != '\0');
            continue;
        }

        Conversion conv;
        conv.flags = 0;
        conv.width = 0;
        conv.longs = 0;

        // None of the steps below takes NUL as one of its characters, so each stops at the
        // end of the format and nothing past it is read.
        for (;;) {
            ch = *p++;
            if (ch == '#')
                conv.flags |= FLAG_ALTERNATE;
            else if (ch == '*')
                conv.width = va_arg(args, int);
            else if (ch == '+')
                conv.flags |= FLAG_PLUS;
            else if (ch == '-')
                conv.flags |= FLAG_LEFT;
            else if (ch == '0')
                conv.flags |= FLAG_ZERO;
            else
                break;
        }
        // Wrap-around 32-bit arithmetic, continuing from a width that "*" set.
        uint32_t width = static_cast<uint32_t>(conv.width);
        while (ch >= '0' && ch <= '9') {
            width = width * 10 + static_cast<uint32_t>(ch - '0');
            ch = *p++;
        }
        conv.width = static_cast<int32_t>(width);
        while (ch == 'l') {
            ++conv.longs;
            ch = *p++;
        }
        const bool wide = conv.longs == 2;

        if (ch == '\0')
            break;
        if (ch == 'c') {
            writeCharacter(sink, conv, va_arg(args, int));
        } else if (ch == 'd' || ch == 'u') {
            writeDecimal(sink, conv, va_arg(args, int));
        } else if (ch == 's') {
            const char *s = va_arg(args, const char *);
            writeText(sink, conv, s != nullptr ? s : NULL_STRING);
        } else if (ch == 'x' || ch == 'X' || ch == 'p') {
            uint32_t high = 0;
            uint32_t low;
            if (wide) {
                unsigned long long value = va_arg(args, unsigned long long);
                high = static_cast<uint32_t>(value >> 32);
                low = static_cast<uint32_t>(value);
            } else if (ch == 'p') {
                // A pointer wider than 32 bits is shown by its low 32 bits.
                low =
                    static_cast<uint32_t>(reinterpret_cast<uintptr_t>(va_arg(args, const void *)));
            } else {
                low = va_arg(args, unsigned);
            }
            if (ch == 'p' && low == 0)
                writeText(sink, conv, NULL_POINTER);
            else
                writeHex(sink, conv, ch, high, low);
        } else {
            writeChar(sink, ch);
        }
        ch = *p++;
    }
    sink->flush(sink);
}

void __strWritec(PrintSink *sink, int ch) {
    StrSink *str = reinterpret_cast<StrSink *>(sink);
    // Read once: the character stored may alias them as far as the compiler can tell.
    const uint32_t count = str->count;
    if (count < str->size)
        str->buf[count] = static_cast<char>(ch & CHAR_MASK);
    str->count = count + 1;
}

void __strFlush(PrintSink *sink) {
    StrSink *str = reinterpret_cast<StrSink *>(sink);
    if (str->count < str->size)
        str->buf[str->count] = '\0';
    else if (str->size != 0)
        str->buf[str->size - 1] = '\0';
}

int vsnprintf(char *buf, size_t size, const char *format, va_list args) {
    StrSink str;
    str.sink.writec = __strWritec;
    str.sink.flush = __strFlush;
    str.buf = buf;
    str.count = 0;
#if defined(FW_HOST)
    // The host's size_t is wider than the sink's count: a larger size stands for "room enough",
    // not for its low 32 bits.
    str.size = size > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(size);
#else
    str.size = static_cast<uint32_t>(size);
#endif
    __printf(&str.sink, format, args);
    return static_cast<int>(str.count);
}

int snprintf(char *buf, size_t size, const char *format, ...) {
    va_list args;
    va_start(args, format);
    int n = vsnprintf(buf, size, format, args);
    va_end(args);
    return n;
}

FW_END
