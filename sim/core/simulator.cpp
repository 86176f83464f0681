/*
 * Turns a request to boot the image or call one of its functions into a Run and returns that run's
 * result. A call does all its checking and layout first: the name is resolved, a stop address is
 * chosen, buf: and str: arguments get addresses in call memory, and the stack words are checked
 * against what they would overwrite. Refusals are thrown as std::invalid_argument before the Run
 * is built. Boots and calls each make a Run of their own from the same image, symbols and
 * configuration, and a configured driver steps it in place of the direct path.
 */
#include "core/simulator.h"

#include <algorithm>
#include <stdexcept>

#include "core/run.h"
#include "image/memory_map.h"
#include "image/symbols.h"
#include "printable.h"
#include "text.h"

namespace sim {

namespace {

using chip::hex;

// Call memory is placed at this alignment.
constexpr uint32_t CALL_MEMORY_ALIGN = 8;

bool startsWith(const std::string &s, const char *prefix) {
    // rfind from position 0 can match at index 0 only, so the rest of a long argument is not
    // searched.
    return s.rfind(prefix, 0) == 0;
}

// Whether [addr, addr + 4) meets [start, start + size).
bool meets(uint32_t addr, uint64_t start, uint64_t size) {
    // Both ends are computed in 64 bits: for addr 0xFFFFFFFC the end is 0x100000000, where 32 bits
    // would wrap to 0 and miss the overlap. Ranges that only touch do not meet.
    return addr < start + size && start < uint64_t{addr} + 4;
}

// The first word of the stop range that no symbol or segment of the image covers (a symbol
// without a size covers one word).
std::optional<uint32_t> freeStopAddress(const ElfImage &image) {
    for (uint32_t addr = CALL_STOP_BASE; addr < CALL_STOP_LIMIT; addr += 4) {
        bool covered = false;
        // Bit 0 of a function symbol's value marks Thumb code and is no part of the address, so it
        // is cleared before the ranges are compared.
        for (const Symbol &s : image.symbols)
            covered = covered || meets(addr, s.value & ~1u, s.size ? s.size : 4);
        // A segment is kept clear of at both its virtual and its physical address, as the two can
        // differ.
        for (const Segment &s : image.segments)
            covered = covered || meets(addr, s.vaddr, s.memsz) || meets(addr, s.paddr, s.memsz);
        if (!covered)
            return addr;
    }
    return std::nullopt;
}

// The first byte that [a, a + aSize) and [b, b + bSize) share, or nullopt.
std::optional<uint64_t> firstShared(uint64_t a, uint64_t aSize, uint64_t b, uint64_t bSize) {
    // The shared part, if there is one, starts at the later of the two starts: 0x100 with size
    // 0x10 and 0x108 with size 0x20 give 0x108.
    if (a < b + bSize && b < a + aSize)
        return std::max(a, b);
    return std::nullopt;
}

// The end shown is inclusive, so start 0x1000 with size 8 ends at 0x1007. The size must not be 0,
// or the end would come out below the start.
std::string span(uint64_t start, uint64_t size) {
    return hex(static_cast<uint32_t>(start)) + ".." + hex(static_cast<uint32_t>(start + size - 1));
}

// Refuses stack arguments that would be written over the image (its code and data, as loaded)
// or over the memory of a buf: or str: argument: the call would start on what they overwrote.
void checkStackArguments(const ElfImage &image, const SymbolTable &symbols, uint32_t sp,
                         const CallSetup &setup) {
    if (setup.stack.empty())
        return;
    // The words lie from sp upwards: a call with six arguments puts two on the stack and covers sp
    // to sp + 7. In 64 bits the end of the range cannot wrap when sp is near the top of the
    // address space.
    const uint64_t size = 4 * uint64_t{setup.stack.size()};
    const std::string what = "the call's stack arguments at " + span(sp, size);
    for (const Segment &s : image.segments)
        for (uint32_t start : {s.vaddr, s.paddr})
            if (std::optional<uint64_t> at = firstShared(sp, size, start, s.memsz))
                throw std::invalid_argument(
                    what + " (from sp on) would overwrite the image's segment at " +
                    span(start, s.memsz) + ", from " + hex(static_cast<uint32_t>(*at)) + " (" +
                    symbols.describe(static_cast<uint32_t>(*at)) + ") on");
    for (const CallMemory &m : setup.memory)
        if (firstShared(sp, size, m.addr, m.bytes.size()))
            throw std::invalid_argument(what + " (from sp on) would overwrite argument " +
                                        std::to_string(m.reg + 1) + " (" + m.arg.describe() +
                                        ") at " + span(m.addr, m.bytes.size()));
}

// Words the error after the lookup of a function has failed. Overloads are tried first, because a
// name shared by several functions needs a parameter list, not a report that it is missing.
std::string notAFunction(const SymbolTable &symbols, const std::string &name,
                         const std::string &image) {
    const std::string what = name + " in " + image;
    std::vector<std::string> overloads = symbols.overloads(name);
    if (!overloads.empty()) {
        std::string text = what + " names " + std::to_string(overloads.size()) + " functions (";
        for (size_t i = 0; i < overloads.size(); ++i)
            text += (i ? ", " : "") + overloads[i];
        return text + "): give the parameter list too";
    }
    std::optional<Symbol::Kind> kind = symbols.kind(name);
    if (!kind)
        return "no function " + what;
    switch (*kind) {
    case Symbol::Kind::Object:
        return what + " is data, not a function";
    case Symbol::Kind::Label:
        return what + " is a code label, not a function symbol";
    default:
        return what + " is a symbol that is not a function";
    }
}

} // namespace

uint32_t CallArg::size() const {
    switch (kind) {
    case Kind::Buffer:
        return value;
    case Kind::String:
        // The extra byte is the terminating NUL, so an empty string still takes one byte and gets
        // an address of its own.
        return static_cast<uint32_t>(text.size()) + 1;
    default:
        return 0;
    }
}

std::string CallArg::describe() const {
    switch (kind) {
    case Kind::Buffer:
        return "buf:" + std::to_string(value);
    case Kind::String:
        return "str:\"" + chip::printableName(text) + "\"";
    default:
        return hex(value);
    }
}

std::optional<CallArg> parseCallArg(const std::string &text, std::string &why) {
    CallArg a;
    // Tested before anything is read as a number, so "str:12" stays text, and so does "str:buf:4".
    if (startsWith(text, "str:")) {
        a.kind = CallArg::Kind::String;
        a.text = text.substr(4);
        // The guest would take an embedded NUL as the end of the string and lose the text after
        // it.
        if (a.text.find('\0') != std::string::npos) {
            why = "a str: argument holds no NUL";
            return std::nullopt;
        }
        return a;
    }
    std::string number = text;
    if (startsWith(text, "buf:")) {
        a.kind = CallArg::Kind::Buffer;
        number = text.substr(4);
    }
    std::optional<uint32_t> v = chip::parseNumber(number);
    if (!v) {
        why = "\"" + text +
              "\" is not a number (decimal or 0x hex), buf:N (N zeroed bytes) or str:TEXT";
        return std::nullopt;
    }
    a.value = *v;
    // Bounds a single buffer by the whole of call memory; whether several arguments fit together
    // is checked in callWith. Plain numbers may take any 32-bit value.
    if (a.kind == CallArg::Kind::Buffer &&
        (a.value == 0 || a.value > CALL_MEMORY_LIMIT - CALL_MEMORY_BASE)) {
        why = "\"" + text + "\": a buffer takes 1 to " +
              std::to_string(CALL_MEMORY_LIMIT - CALL_MEMORY_BASE) + " bytes";
        return std::nullopt;
    }
    return a;
}

uint32_t entryStackPointer(const SimConfig &config, const SymbolTable &symbols) {
    std::optional<uint32_t> stack = symbols.value("_stack");
    return config.sp ? *config.sp : stack ? *stack : DEFAULT_STACK;
}

// The image is held by reference and read again by each boot and call, so it must outlive the
// simulator.
Simulator::Simulator(const ElfImage &image, SimConfig config)
    : image_(image), config_(std::move(config)),
      symbols_(std::make_unique<SymbolTable>(image.symbols)) {
    // Settle the chip setup now, so that a bad preset is reported before anything runs.
    chip::ChipModel probe;
    config_.chip.apply(probe);
}

// Defined here, where SymbolTable is a complete type; the header only declares it, and unique_ptr
// needs the full type to delete it.
Simulator::~Simulator() = default;

RunResult Simulator::boot() {
    Run run(image_, *symbols_, config_);
    // The driver receives the start as a function to call when it is ready. The function refers to
    // the local run, so it must not be kept after drive() returns.
    if (config_.driver)
        return config_.driver->drive(
            run, [&run]() { run.startBoot(); }, nullptr);
    return run.boot();
}

RunResult Simulator::call(const std::string &function, const std::vector<uint32_t> &args) {
    std::vector<CallArg> a;
    for (uint32_t v : args)
        a.push_back(CallArg{CallArg::Kind::Number, v, {}});
    return callWith(function, a);
}

RunResult Simulator::callWith(const std::string &function, const std::vector<CallArg> &args) {
    std::optional<FunctionEntry> f = symbols_->function(function);
    if (!f)
        throw std::invalid_argument(notAFunction(*symbols_, function, image_.name));
    if (args.size() > MAX_CALL_ARGS)
        throw std::invalid_argument("at most " + std::to_string(MAX_CALL_ARGS) +
                                    " arguments (r0 to r3, then the stack) can be passed");
    // The layout loop below pushes only the value of a stack argument, which for a buffer is its
    // size and for a string is 0, so a memory argument must not get that far.
    for (size_t i = MAX_CALL_REG_ARGS; i < args.size(); ++i)
        if (args[i].kind != CallArg::Kind::Number)
            throw std::invalid_argument("argument " + std::to_string(i + 1) + " (" +
                                        args[i].describe() +
                                        "): past r3 an argument is a number, not buf: or str:");

    CallSetup setup;
    std::optional<uint32_t> stop = freeStopAddress(image_);
    if (!stop)
        throw std::invalid_argument(image_.name + ": no stop address for a call: symbols cover " +
                                    hex(CALL_STOP_BASE) + ".." + hex(CALL_STOP_LIMIT - 1));
    if (meets(*stop, f->addr, 4))
        throw std::invalid_argument(function + " lies at the call's stop address " + hex(*stop));
    setup.stopAddr = *stop;

    uint32_t next = CALL_MEMORY_BASE;
    for (size_t i = 0; i < args.size(); ++i) {
        const CallArg &a = args[i];
        if (i >= MAX_CALL_REG_ARGS) {
            setup.stack.push_back(a.value);
            continue;
        }
        if (a.kind == CallArg::Kind::Number) {
            setup.regs.push_back(a.value);
            continue;
        }
        const uint64_t size = a.size();
        // The sum is 64-bit because size is, so a large request cannot wrap past the limit. An
        // exact fit is accepted.
        if (next + size > CALL_MEMORY_LIMIT)
            throw std::invalid_argument("the call's buf: and str: arguments take more than the " +
                                        std::to_string(CALL_MEMORY_LIMIT - CALL_MEMORY_BASE) +
                                        " bytes at " + hex(CALL_MEMORY_BASE) + " they may use");
        CallMemory m;
        m.reg = static_cast<unsigned>(i);
        m.arg = a;
        m.addr = next;
        // A buffer has no text, so the resize makes all its bytes zero; for a string it adds just
        // the NUL, "hi" becoming three bytes.
        m.bytes.assign(a.text.begin(), a.text.end());
        m.bytes.resize(size, 0);
        setup.memory.push_back(std::move(m));
        // The register gets the address before next moves on. Each argument among the first four
        // pushes exactly one value, which keeps regs[i] matched to argument i.
        setup.regs.push_back(next);
        // Rounds the size up to the alignment: 3 bytes advance next by 8, 8 bytes by 8, and 9
        // bytes by 16.
        next += static_cast<uint32_t>((size + CALL_MEMORY_ALIGN - 1) / CALL_MEMORY_ALIGN *
                                      CALL_MEMORY_ALIGN);
    }
    // Has to follow the loop, since it compares the finished stack words with the addresses given
    // to the memory arguments.
    checkStackArguments(image_, *symbols_, entryStackPointer(config_, *symbols_), setup);
    Run run(image_, *symbols_, config_);
    if (config_.driver)
        return config_.driver->drive(
            run, [&run, &f, &setup]() { run.startCall(*f, setup); }, nullptr);
    return run.call(*f, setup);
}

// Uses the same lookup as callWith, so true means the name resolves there; the arguments can still
// be refused.
bool Simulator::hasFunction(const std::string &name) const {
    return symbols_->function(name).has_value();
}

} // namespace sim
