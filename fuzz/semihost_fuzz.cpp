// Fuzz target: bootsim's semihosting host serving fuzzed calls from a fake guest.
//
// Input: one byte with the number of calls (1 to 8); per call one byte choosing the operation
// (mostly one of the served operations, sometimes any number up to 0x3F) and four bytes of
// parameter (little-endian); then the contents of the guest's memory: a low block at 0x00001000 and
// a block that ends at the top of the address space, so that address arithmetic that wraps is
// exercised.
//
// The host gets a root directory of its own for the file operations, holding a file, two
// symbolic links that lead out of it and a hard link to a file outside it, and a small quota on
// what the guest writes there. Checked after every input, besides the sanitizers:
// - nothing outside the root was created, removed, renamed or changed;
// - no file descriptor is left open once the host is gone;
// - console text never exceeds the host's limit on a guest string;
// - no call costs more than the bytes it could have moved: twice the guest's memory, since a
//   call may read a buffer and then fill it, plus its parameter block;
// - the guest never writes more than the quota into files.

#include <dirent.h>
#include <fcntl.h>
#include <ftw.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>

#include "semihost/dispatch.h"
#include "semihost/guest_memory.h"

namespace {

namespace sh = sim::semihosting;

constexpr uint32_t LOW_BASE = 0x00001000;
constexpr uint32_t LOW_SIZE = 0x1000;
constexpr uint32_t HIGH_SIZE = 0x100;
constexpr uint32_t HIGH_BASE = 0u - HIGH_SIZE;
constexpr unsigned MAX_CALLS = 8;
// Selectors from here on give the operation number selector - RAW_OPERATION (0x00 to 0x3F):
// every served number, the gaps between them and some beyond.
constexpr uint8_t RAW_OPERATION = 0xC0;
constexpr uint64_t QUOTA = 64;
// The most a call may copy: a buffer read and written back, and a parameter block.
constexpr uint64_t MAX_CALL_BYTES = 2 * (LOW_SIZE + HIGH_SIZE) + 16;

const uint32_t OPERATIONS[] = {
    sh::SYS_OPEN,    sh::SYS_CLOSE,   sh::SYS_WRITEC,  sh::SYS_WRITE0,      sh::SYS_WRITE,
    sh::SYS_READ,    sh::SYS_READC,   sh::SYS_ISERROR, sh::SYS_ISTTY,       sh::SYS_SEEK,
    sh::SYS_FLEN,    sh::SYS_TMPNAM,  sh::SYS_REMOVE,  sh::SYS_RENAME,      sh::SYS_CLOCK,
    sh::SYS_TIME,    sh::SYS_SYSTEM,  sh::SYS_ERRNO,   sh::SYS_GET_CMDLINE, sh::SYS_HEAPINFO,
    sh::SYS_ELAPSED, sh::SYS_TICKFREQ};
constexpr size_t OPERATION_COUNT = sizeof OPERATIONS / sizeof OPERATIONS[0];

const char DATA_TEXT[] = "contents of the file in the root\n";
const char SECRET_TEXT[] = "outside the root: never read, never changed\n";

[[noreturn]] void fail(const std::string &what) {
    std::fprintf(stderr, "semihost_fuzz: %s\n", what.c_str());
    std::abort();
}

// Two blocks of guest memory; an access succeeds only when it lies wholly inside one of them.
class FakeMemory : public sim::GuestMemory {
  public:
    FakeMemory(const uint8_t *data, size_t size) {
        std::memset(low_, 0, sizeof low_);
        std::memset(high_, 0, sizeof high_);
        size_t n = size < LOW_SIZE ? size : LOW_SIZE;
        std::memcpy(low_, data, n);
        if (size > n)
            std::memcpy(high_, data + n, size - n < HIGH_SIZE ? size - n : HIGH_SIZE);
    }
    bool read(uint32_t addr, void *dst, uint32_t len) override {
        uint8_t *p = at(addr, len);
        if (p == nullptr)
            return false;
        std::memcpy(dst, p, len);
        return true;
    }
    bool write(uint32_t addr, const void *src, uint32_t len) override {
        uint8_t *p = at(addr, len);
        if (p == nullptr)
            return false;
        std::memcpy(p, src, len);
        return true;
    }

  private:
    uint8_t *at(uint32_t addr, uint32_t len) {
        const uint64_t a = addr;
        if (a >= LOW_BASE && a + len <= uint64_t{LOW_BASE} + LOW_SIZE)
            return low_ + (a - LOW_BASE);
        if (a >= HIGH_BASE && a + len <= uint64_t{HIGH_BASE} + HIGH_SIZE)
            return high_ + (a - HIGH_BASE);
        return nullptr;
    }
    uint8_t low_[LOW_SIZE];
    uint8_t high_[HIGH_SIZE];
};

std::string readFile(const std::string &path) {
    std::string text;
    FILE *f = std::fopen(path.c_str(), "rb");
    if (f == nullptr)
        return "<missing>";
    char buf[256];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0)
        text.append(buf, n);
    std::fclose(f);
    return text;
}

void writeFile(const std::string &path, const char *text) {
    FILE *f = std::fopen(path.c_str(), "wb");
    if (f == nullptr || std::fputs(text, f) < 0 || std::fclose(f) != 0)
        fail("cannot write " + path);
}

std::set<std::string> entries(const std::string &dir) {
    std::set<std::string> names;
    DIR *d = opendir(dir.c_str());
    if (d == nullptr)
        return names;
    while (dirent *e = readdir(d))
        if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0)
            names.insert(e->d_name);
    closedir(d);
    return names;
}

int openDescriptors() {
    return static_cast<int>(entries("/proc/self/fd").size());
}

int removeEntry(const char *path, const struct stat *, int, struct FTW *) {
    return ::remove(path);
}

// base/root is the host's root; base/outside and base/top must stay as they are.
struct Sandbox {
    Sandbox() {
        const char *tmp = std::getenv("TMPDIR");
        std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/semihost-fuzz-XXXXXX";
        if (mkdtemp(&pattern[0]) == nullptr)
            fail("cannot make a temporary directory");
        base = pattern;
        root = base + "/root";
        outside = base + "/outside";
        if (mkdir(root.c_str(), 0755) != 0 || mkdir(outside.c_str(), 0755) != 0)
            fail("cannot make the sandbox directories");
        writeFile(outside + "/secret", SECRET_TEXT);
        writeFile(base + "/top", SECRET_TEXT);
    }
    ~Sandbox() { nftw(base.c_str(), removeEntry, 16, FTW_DEPTH | FTW_PHYS); }

    // The root as every input finds it: one file and two links that lead out.
    void resetRoot() {
        for (const std::string &name : entries(root))
            if (::unlink((root + "/" + name).c_str()) != 0)
                fail("cannot clear the root: " + name);
        writeFile(root + "/data", DATA_TEXT);
        if (symlink("../outside/secret", (root + "/link").c_str()) != 0 ||
            symlink("../outside", (root + "/dirlink").c_str()) != 0 ||
            link((outside + "/secret").c_str(), (root + "/hardlink").c_str()) != 0)
            fail("cannot make the links in the root");
    }

    void checkOutside() const {
        if (entries(base) != std::set<std::string>{"outside", "root", "top"})
            fail("an entry beside the root was created or removed");
        if (entries(outside) != std::set<std::string>{"secret"})
            fail("an entry outside the root was created or removed");
        if (readFile(outside + "/secret") != SECRET_TEXT || readFile(base + "/top") != SECRET_TEXT)
            fail("a file outside the root was changed");
    }

    std::string base, root, outside;
};

Sandbox &sandbox() {
    static Sandbox s;
    return s;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    // The host never reads the real console; make sure nothing could wait on it.
    int fd = ::open("/dev/null", O_RDONLY);
    if (fd >= 0) {
        ::dup2(fd, STDIN_FILENO);
        ::close(fd);
    }
    sandbox();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 1)
        return 0;
    const unsigned calls = 1 + data[0] % MAX_CALLS;
    const size_t header = 1 + calls * 5;
    if (size < header)
        return 0;

    Sandbox &box = sandbox();
    box.resetRoot();
    const int descriptors = openDescriptors();
    {
        FakeMemory memory(data + header, size - header);
        sim::SemihostConfig config;
        config.root = box.root;
        config.quota = QUOTA;
        config.cmdline = "boot.elf --fuzz";
        config.heapBase = 0x00080000;
        config.heapLimit = 0x000FF000;
        config.stackBase = 0x00080000;
        config.stackLimit = 0x00070000;
        uint64_t cycles = 0;
        config.cycles = [&cycles]() { return cycles += 12345; };
        config.clockHz = []() { return 162000000u; };
        config.console = [](sim::ConsoleStream, const std::string &text) {
            if (text.size() > sh::MAX_STRING)
                fail("console text longer than the host's limit");
        };
        config.warn = [](const std::string &) {};
        sim::Semihost host(memory, config);

        for (unsigned i = 0; i < calls; ++i) {
            const uint8_t *c = data + 1 + 5 * i;
            const uint32_t param = c[1] | (c[2] << 8) | (c[3] << 16) | (uint32_t{c[4]} << 24);
            const uint32_t op = c[0] < RAW_OPERATION ? OPERATIONS[c[0] % OPERATION_COUNT]
                                                     : uint32_t{c[0]} - RAW_OPERATION;
            host.call(op, param);
            if (host.lastCallBytes() > MAX_CALL_BYTES ||
                host.cost() != sh::CALL_BASE_CYCLES + host.lastCallBytes())
                fail("a call cost more than the bytes it could move");
        }
        if (host.fileBytesWritten() > QUOTA)
            fail("the guest wrote past the quota");
    }
    if (openDescriptors() != descriptors)
        fail("the host left a file descriptor open");
    box.checkOutside();
    return 0;
}
