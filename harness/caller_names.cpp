#include "caller_names.h"

#include <fcntl.h>
#include <gelf.h>
#include <libelf.h>
#include <link.h>
#include <unistd.h>

#include <execinfo.h>

#include <cxxabi.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <memory>

namespace harness {

namespace {

// How far up the stack an access's function may lie: the listener's own frames, the adapter's
// and the bus helpers' come first.
constexpr int MAX_FRAMES = 48;

// A mangled name's <source-name> at pos: the identifier and the position after it.
bool sourceName(const std::string &m, size_t pos, std::string &id, size_t &next) {
    size_t digits = pos;
    while (digits < m.size() && std::isdigit(static_cast<unsigned char>(m[digits])))
        ++digits;
    if (digits == pos)
        return false;
    size_t len = std::strtoul(m.substr(pos, digits - pos).c_str(), nullptr, 10);
    if (len == 0 || digits + len > m.size())
        return false;
    id = m.substr(digits, len);
    next = digits + len;
    return true;
}

bool startsWith(const std::string &s, const char *prefix) {
    return s.rfind(prefix, 0) == 0;
}

// The return addresses of the calls on the stack, innermost first. Every frame between here and
// the firmware's function is code of this project, built with frame pointers: following them is
// much cheaper than unwinding, which a long run would do a million times. Elsewhere, or when the
// chain looks wrong, the unwinder does it.
int stackFrames(void **frames, int max) {
#if defined(__x86_64__) || defined(__aarch64__)
    // A frame record: the caller's frame pointer, then the return address.
    auto *fp = static_cast<uintptr_t *>(__builtin_frame_address(0));
    int n = 0;
    while (n < max && fp != nullptr) {
        frames[n++] = reinterpret_cast<void *>(fp[1]);
        auto *next = reinterpret_cast<uintptr_t *>(fp[0]);
        if (next <= fp || reinterpret_cast<uintptr_t>(next) % sizeof(uintptr_t) != 0 ||
            reinterpret_cast<uintptr_t>(next) - reinterpret_cast<uintptr_t>(fp) > (1u << 20))
            break;
        fp = next;
    }
    return n;
#else
    return backtrace(frames, max);
#endif
}

// The program's load bias: where its first segment lies against the addresses of its file.
int firstObject(struct dl_phdr_info *info, size_t, void *data) {
    *static_cast<uintptr_t *>(data) = info->dlpi_addr;
    return 1; // the program itself comes first
}

} // namespace

const std::string CallerNames::none_;

std::string CallerNames::imageName(const std::string &m) {
    std::string image = m;
    if (startsWith(m, "_ZN2fw")) {
        // fw::name(...) is "_ZN2fw" <source-name> "E" <parameters>.
        std::string id;
        size_t next = 0;
        if (sourceName(m, 6, id, next) && next < m.size() && m[next] == 'E')
            return id;
        image = "_ZN" + m.substr(6);
    }
    // Shown demangled, as bootsim shows the image's names.
    int status = 0;
    std::unique_ptr<char, void (*)(void *)> d(
        abi::__cxa_demangle(image.c_str(), nullptr, nullptr, &status), std::free);
    return status == 0 && d ? std::string(d.get()) : image;
}

CallerNames::CallerNames() {
    uintptr_t bias = 0;
    dl_iterate_phdr(firstObject, &bias);

    elf_version(EV_CURRENT);
    int fd = open("/proc/self/exe", O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return;
    Elf *elf = elf_begin(fd, ELF_C_READ, nullptr);
    for (Elf_Scn *scn = nullptr; elf != nullptr && (scn = elf_nextscn(elf, scn)) != nullptr;) {
        GElf_Shdr shdr;
        if (gelf_getshdr(scn, &shdr) == nullptr || shdr.sh_type != SHT_SYMTAB ||
            shdr.sh_entsize == 0)
            continue;
        Elf_Data *data = elf_getdata(scn, nullptr);
        const size_t count = shdr.sh_size / shdr.sh_entsize;
        for (size_t i = 0; data != nullptr && i < count; ++i) {
            GElf_Sym sym;
            if (gelf_getsym(data, static_cast<int>(i), &sym) == nullptr ||
                GELF_ST_TYPE(sym.st_info) != STT_FUNC || sym.st_value == 0 || sym.st_size == 0)
                continue;
            const char *name = elf_strptr(elf, shdr.sh_link, sym.st_name);
            if (name == nullptr || *name == '\0')
                continue;
            Function f;
            f.start = bias + sym.st_value;
            f.end = f.start + sym.st_size;
            f.symbol = name;
            f.imageName = imageName(f.symbol);
            f.bus = startsWith(f.symbol, "_ZN4chip8ModelBus");
            f.inlined = GELF_ST_BIND(sym.st_info) != STB_GLOBAL;
            functions_.push_back(std::move(f));
        }
    }
    if (elf != nullptr)
        elf_end(elf);
    close(fd);
    std::sort(functions_.begin(), functions_.end(),
              [](const Function &a, const Function &b) { return a.start < b.start; });
}

const CallerNames::Function *CallerNames::functionAt(uintptr_t addr) const {
    auto it = std::upper_bound(functions_.begin(), functions_.end(), addr,
                               [](uintptr_t a, const Function &f) { return a < f.start; });
    if (it == functions_.begin())
        return nullptr;
    --it;
    return addr < it->end ? &*it : nullptr;
}

const std::string &CallerNames::current() const {
    void *frames[MAX_FRAMES];
    const int n = stackFrames(frames, MAX_FRAMES);
    bool inBus = false;
    for (int i = 0; i < n; ++i) {
        // A return address lies just after its call: look up the byte before it.
        const Function *f = functionAt(reinterpret_cast<uintptr_t>(frames[i]) - 1);
        if (f != nullptr && f->bus)
            inBus = true;
        else if (inBus && (f == nullptr || !f->inlined))
            return f != nullptr ? f->imageName : none_;
    }
    return none_;
}

} // namespace harness
