// Runs the image's console code, built for the target, under a user-mode emulator that serves
// the semihosting calls. Every piece that the console sink hands to SYS_WRITE0 is framed by
// STX and ETX, themselves written through the real stub, so that the host sees where each
// piece begins and ends. The host side holds the expected output, call by call, in this order.
#include <stdarg.h>
#include <stdint.h>

#include "console.h"
#include "di_reset.h"
#include "vio.h"

extern "C" uint32_t __real___sys_write0(uintptr_t text);
extern "C" uint32_t __wrap___sys_write0(uintptr_t text);

namespace {

const char PIECE_START[] = "\x02";
const char PIECE_END[] = "\x03";
constexpr uint32_t ACR_RESETS_ADDR = 0x0D800194;
constexpr uint32_t BUF_SIZE = 16;
constexpr int INT_MIN_VALUE = -2147483647 - 1;
constexpr int INT_MAX_VALUE = 2147483647;

uint32_t blockResets() {
    return *reinterpret_cast<volatile uint32_t *>(ACR_RESETS_ADDR);
}

// A plain loop the compiler cannot turn into a call of a library routine.
void fillGuard(char *buf) {
    volatile char *p = buf;
    for (uint32_t i = 0; i < BUF_SIZE; ++i)
        p[i] = '#';
}

int callVsnprintf(char *buf, size_t size, const char *format, ...) {
    va_list args;
    va_start(args, format);
    int n = vsnprintf(buf, size, format, args);
    va_end(args);
    return n;
}

void *ptr(uintptr_t value) {
    return reinterpret_cast<void *>(value);
}

void formats() {
    printf("%5d|%-5d|%05d|%05d|%5d|\n", 42, 42, 42, -42, -42);
    printf("%+d|%+05d|%+x|%+c|%+s|%#d|\n", 42, 42, 42u, 'c', "s", 42);
    printf("%x|%X|%#x|%#X|%#08x|%#-8x|%#8x|%#x|\n", 42u, 42u, 42u, 42u, 42u, 42u, 42u, 0u);
    printf("%x|%X|%08X|\n", 0xDEADBEEFu, 0x0000F00Du, 0xABCu);
    printf("%p|%012p|%-8p|%p|%8p|\n", ptr(0x1234), ptr(0x1234), ptr(0x1234), ptr(0), ptr(0));
    printf("%s|%8s|%-8s|%3s|\n", static_cast<const char *>(nullptr),
           static_cast<const char *>(nullptr), "ab", "long");
    printf("%c%3c|%03c|%-3c|\n", '>', 'a', 'b', 'c');
    printf("%u|%d|%d|%d|%012d|\n", 0xFFFFFFFFu, INT_MIN_VALUE, INT_MAX_VALUE, 0, INT_MIN_VALUE);
    printf("%llx|%#llx|%llp|%llp|\n", 0x100000005ULL, 0x100000000ULL, 0x100000000ULL,
           0x100001234ULL);
    printf("%llx|%#llX|%lx|%lllx|\n", 0xFFFFFFFFFFFFFFFFULL, 0x123456789ABCDEF0ULL, 42u, 43u);
    printf("%d|%llx|%d|%lld|\n", 1, 0xA00000000ULL, 2, 3);
    printf("%*d|%*d|%*-d|%-*d|%*2d|%**d|\n", 6, 42, -6, 42, 6, 42, 6, 42, 1, 7, 3, 4, 5);
    printf("%%|%5%|%.3d|%i|% d|%*i%d|\n", 9, 8);
    printf("%4294967298d|%2147483648d|%*9d|\n", 7, 8, 429496729, 9);
    int n = printf("end%");
    printf("=%d\n", n);
    n = printf("%-05l");
    printf("=%d\n", n);
    n = printf("");
    printf("=%d\n", n);
    printf("a%cb\n", 0);
}

void pieceCounts() {
    int n = printf("%s", "fifteen chars!!");
    printf("=%d\n", n);
    n = printf("%s", "sixteen chars!!!");
    printf("=%d\n", n);
    n = printf("%40s|\n", "right");
    printf("=%d\n", n);
}

void strings() {
    char buf[BUF_SIZE];
    fillGuard(buf);
    int n = snprintf(buf, sizeof buf, "%s-%d-%x", "ab", -5, 255u);
    printf("[%s] %d\n", buf, n);
    fillGuard(buf);
    n = snprintf(buf, 5, "%s", "abcdefgh");
    printf("[%s] %d %c\n", buf, n, buf[5]);
    fillGuard(buf);
    n = snprintf(buf, 0, "xyz");
    printf("%d %c\n", n, buf[0]);
    fillGuard(buf);
    n = snprintf(buf, 1, "xyz");
    printf("[%s] %d %c\n", buf, n, buf[1]);
    fillGuard(buf);
    n = snprintf(buf, 3, "xyz");
    printf("[%s] %d %c\n", buf, n, buf[3]);
    fillGuard(buf);
    n = snprintf(buf, 4, "xyz");
    printf("[%s] %d %c\n", buf, n, buf[4]);
    fillGuard(buf);
    n = callVsnprintf(buf, 10, "%s|%5d|%llx", "ab", -3, 0x100000000ULL);
    printf("[%s] %d %c\n", buf, n, buf[10]);
    n = snprintf(nullptr, 0, "%d", 12345);
    printf("%d\n", n);
    fillGuard(buf);
    n = snprintf(buf, sizeof buf, "");
    printf("[%s] %d %c\n", buf, n, buf[1]);
}

// The real DI operations, on the page that stands in for the ACR block.
void diReset() {
    printf("DI %d %08x\n", isDIReset(), blockResets());
    resetDI();
    printf("DI %d %08x\n", isDIReset(), blockResets());
    resetDI();
    printf("DI %d %08x\n", isDIReset(), blockResets());
    releaseDIReset();
    printf("DI %d %08x\n", isDIReset(), blockResets());
    int n = printf("asserted DI reset\n");
    printf("=%d\n", n);
}

// Stubs whose operations only read: each answer shows that the operation number and the
// parameter arrived and the result came back.
void semihosting() {
    int32_t negative[1] = {-5};
    int32_t positive[1] = {5};
    printf("iserror %d %d\n", __sys_iserror(reinterpret_cast<uintptr_t>(negative)),
           __sys_iserror(reinterpret_cast<uintptr_t>(positive)));

    char line[128];
    uint32_t block[2] = {static_cast<uint32_t>(reinterpret_cast<uintptr_t>(line)), sizeof line};
    uint32_t result = __sys_get_cmdline(reinterpret_cast<uintptr_t>(block));
    printf("cmdline %d %d [%s]\n", result, block[1], result == 0 ? line : "");

    printf("time %x\n", __sys_time(0));
    printf("clock %x\n", __sys_clocK(0));
}

} // namespace

uint32_t __wrap___sys_write0(uintptr_t text) {
    __real___sys_write0(reinterpret_cast<uintptr_t>(PIECE_START));
    uint32_t result = __real___sys_write0(text);
    __real___sys_write0(reinterpret_cast<uintptr_t>(PIECE_END));
    return result;
}

int main() {
    formats();
    pieceCounts();
    strings();
    diReset();
    semihosting();
    return 0;
}
