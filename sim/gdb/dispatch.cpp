// The GDB server's dispatcher: each packet to its handler, and the packets that read and write
// registers and memory, set and clear breakpoints and watchpoints, and resume the core.
#include <vector>

#include "gdb/fields.h"
#include "gdb/server.h"

namespace sim::gdb {

namespace {

// Whether [addr, addr + len) stays below 2^32.
bool fits(uint32_t addr, uint32_t len) {
    return uint64_t{addr} + len <= uint64_t{1} << 32;
}

} // namespace

GdbServer::Action GdbServer::dispatch(std::string_view packet) {
    Action a;
    if (packet.empty())
        return a;
    const std::string_view args = packet.substr(1);
    switch (packet[0]) {
    case '?':
        a.reply = stopReply(last_);
        return a;
    case 'g':
        a.reply = args.empty() ? readRegisters() : ERR_SYNTAX;
        return a;
    case 'G':
        a.reply = writeRegisters(args);
        return a;
    case 'p':
        a.reply = readRegister(args);
        return a;
    case 'P':
        a.reply = writeRegister(args);
        return a;
    case 'm':
        a.reply = readMemory(args);
        return a;
    case 'M':
        a.reply = writeMemory(args);
        return a;
    case 'c':
    case 's':
    case 'C':
    case 'S':
        return resumePacket(packet);
    case 'b':
        // bc, bs: back through the run's history.
        if (args != "c" && args != "s") {
            a.reply = ERR_SYNTAX;
        } else if (!target_.reversible()) {
            a.reply = errorText("this target keeps no history to go back through");
        } else {
            a.kind = Action::Kind::Resume;
            a.how = args == "c" ? Resume::ReverseContinue : Resume::ReverseStep;
        }
        return a;
    case 'k':
        a.kind = Action::Kind::Kill;
        a.answer = false;
        return a;
    case 'D':
        if (args.empty() || args[0] == ';') {
            a.kind = Action::Kind::Detach;
            a.reply = "OK";
        } else {
            a.reply = ERR_SYNTAX;
        }
        return a;
    case 'H':
        a.reply =
            args.size() >= 2 && (args[0] == 'g' || args[0] == 'c') && ourThread(args.substr(1))
                ? "OK"
                : ERR_SYNTAX;
        return a;
    case 'T':
        a.reply = ourThread(args) ? "OK" : ERR_SYNTAX;
        return a;
    case 'Z':
    case 'z':
        a.reply = breakOrWatch(packet[0] == 'Z', args);
        return a;
    case 'v':
        if (startsWith(packet, "vCont"))
            return vCont(packet.substr(5));
        if (startsWith(packet, "vKill")) {
            a.kind = Action::Kind::Kill;
            a.reply = "OK";
        }
        return a;
    case 'Q':
        if (packet == "QStartNoAckMode")
            a.reply = "OK";
        return a;
    case 'q':
        return query(packet);
    default:
        return a;
    }
}

std::string GdbServer::readRegisters() {
    const Registers regs = target_.readRegisters();
    std::string r;
    r.reserve(REGISTER_COUNT * 8);
    for (uint32_t v : regs)
        r += hexBe32(v);
    return r;
}

std::string GdbServer::writeRegisters(std::string_view hex) {
    if (hex.size() != REGISTER_COUNT * 8)
        return ERR_LENGTH;
    Registers regs;
    for (int i = 0; i < REGISTER_COUNT; ++i) {
        auto v = parseHexBe32(hex.substr(static_cast<size_t>(i) * 8, 8));
        if (!v)
            return ERR_SYNTAX;
        regs[static_cast<size_t>(i)] = *v;
    }
    return writeAll(regs);
}

std::string GdbServer::writeAll(const Registers &regs) {
    std::string why;
    if (target_.writeRegisters(regs, why))
        return "OK";
    return why.empty() ? std::string(ERR_REFUSED) : errorText(why);
}

namespace {

// gdb's register number to the index in Registers; -1 for a number the target has not.
int registerIndex(uint32_t regnum) {
    if (regnum <= PC_INDEX)
        return static_cast<int>(regnum);
    if (regnum == CPSR_REGNUM)
        return CPSR_INDEX;
    return -1;
}

} // namespace

std::string GdbServer::readRegister(std::string_view args) {
    auto n = parseHex32(args);
    if (!n)
        return ERR_SYNTAX;
    if (*n >= EXTRA_REGNUM && *n - EXTRA_REGNUM < extraRegisterNames().size()) {
        const std::optional<uint32_t> v = target_.readExtraRegister(*n - EXTRA_REGNUM);
        return v ? hexBe32(*v) : std::string("xxxxxxxx");
    }
    const int index = registerIndex(*n);
    if (index < 0)
        return ERR_SYNTAX;
    return hexBe32(target_.readRegisters()[static_cast<size_t>(index)]);
}

std::string GdbServer::writeRegister(std::string_view args) {
    const size_t eq = args.find('=');
    if (eq == std::string_view::npos)
        return ERR_SYNTAX;
    auto n = parseHex32(args.substr(0, eq));
    const std::string_view value = args.substr(eq + 1);
    if (!n || !fromHex(value))
        return ERR_SYNTAX;
    auto v = parseHexBe32(value);
    if (*n >= EXTRA_REGNUM && *n - EXTRA_REGNUM < extraRegisterNames().size()) {
        if (!v)
            return ERR_LENGTH;
        std::string why;
        if (target_.writeExtraRegister(*n - EXTRA_REGNUM, *v, why))
            return "OK";
        return why.empty() ? std::string(ERR_REFUSED) : errorText(why);
    }
    const int index = registerIndex(*n);
    if (index < 0)
        return ERR_SYNTAX;
    if (!v)
        return ERR_LENGTH;
    Registers regs = target_.readRegisters();
    regs[static_cast<size_t>(index)] = *v;
    return writeAll(regs);
}

std::string GdbServer::readMemory(std::string_view args) {
    uint32_t addr, len;
    if (!parsePair(args, addr, len) || len == 0)
        return ERR_SYNTAX;
    // A reply may hold fewer bytes than asked for: as many as fit, up to the end of memory.
    if (len > MAX_PACKET / 2)
        len = MAX_PACKET / 2;
    if (!fits(addr, len))
        len = static_cast<uint32_t>((uint64_t{1} << 32) - addr);
    std::vector<uint8_t> buf(len);
    if (!target_.readMemory(addr, buf.data(), len)) {
        // The longest readable part from addr on (readable parts of a range are its prefixes).
        uint32_t good = 0, bad = len;
        while (bad - good > 1) {
            const uint32_t mid = good + (bad - good) / 2;
            if (target_.readMemory(addr, buf.data(), mid))
                good = mid;
            else
                bad = mid;
        }
        if (good == 0 || !target_.readMemory(addr, buf.data(), good))
            return ERR_MEMORY;
        len = good;
    }
    return toHex(buf.data(), len);
}

std::string GdbServer::writeMemory(std::string_view args) {
    const size_t colon = args.find(':');
    if (colon == std::string_view::npos)
        return ERR_SYNTAX;
    uint32_t addr, len;
    if (!parsePair(args.substr(0, colon), addr, len))
        return ERR_SYNTAX;
    auto data = fromHex(args.substr(colon + 1));
    if (!data)
        return ERR_SYNTAX;
    if (data->size() != len)
        return ERR_LENGTH;
    if (len == 0)
        return "OK";
    if (!fits(addr, len))
        return ERR_MEMORY;
    return target_.writeMemory(addr, reinterpret_cast<const uint8_t *>(data->data()), len)
               ? "OK"
               : ERR_MEMORY;
}

std::string GdbServer::breakOrWatch(bool insert, std::string_view args) {
    // TYPE,ADDR,KIND
    if (args.size() < 2 || args[1] != ',')
        return ERR_SYNTAX;
    const char type = args[0];
    uint32_t addr, kind;
    if (!parsePair(args.substr(2), addr, kind))
        return ERR_SYNTAX;
    bool ok;
    switch (type) {
    case '0':
    case '1': {
        if (kind != 2 && kind != 3 && kind != 4)
            return ERR_SYNTAX;
        const BreakType t = type == '0' ? BreakType::Software : BreakType::Hardware;
        const BreakKind k = static_cast<BreakKind>(kind);
        ok = insert ? target_.insertBreakpoint(t, addr, k) : target_.removeBreakpoint(t, addr, k);
        break;
    }
    case '2':
    case '3':
    case '4': {
        if (kind == 0 || !fits(addr, kind))
            return ERR_SYNTAX;
        const WatchKind w = type == '2'   ? WatchKind::Write
                            : type == '3' ? WatchKind::Read
                                          : WatchKind::Access;
        ok = insert ? target_.insertWatchpoint(w, addr, kind)
                    : target_.removeWatchpoint(w, addr, kind);
        break;
    }
    default:
        return ""; // a type this server does not know
    }
    return ok ? "OK" : ERR_REFUSED;
}

GdbServer::Action GdbServer::resumePacket(std::string_view packet) {
    // c [ADDR], s [ADDR], C SIG [;ADDR], S SIG [;ADDR]: no signal reaches the core.
    Action a;
    a.kind = Action::Kind::Resume;
    a.how = packet[0] == 'c' || packet[0] == 'C' ? Resume::Continue : Resume::Step;
    std::string_view rest = packet.substr(1);
    if (packet[0] == 'C' || packet[0] == 'S') {
        const size_t semi = rest.find(';');
        if (!parseHex32(rest.substr(0, semi))) {
            a.kind = Action::Kind::Reply;
            a.reply = ERR_SYNTAX;
            return a;
        }
        rest = semi == std::string_view::npos ? std::string_view() : rest.substr(semi + 1);
    }
    if (!rest.empty()) {
        auto addr = parseHex32(rest);
        if (!addr) {
            a.kind = Action::Kind::Reply;
            a.reply = ERR_SYNTAX;
            return a;
        }
        a.resumeAt = *addr;
    }
    return a;
}

GdbServer::Action GdbServer::vCont(std::string_view actions) {
    Action a;
    if (actions == "?") {
        a.reply = "vCont;c;C;s;S";
        return a;
    }
    if (actions.empty() || actions[0] != ';') {
        a.reply = ERR_SYNTAX;
        return a;
    }
    // ;ACTION[:THREAD]... : the first action that applies to this target's thread.
    size_t i = 1;
    while (i <= actions.size()) {
        size_t j = actions.find(';', i);
        if (j == std::string_view::npos)
            j = actions.size();
        std::string_view item = actions.substr(i, j - i);
        i = j + 1;
        std::string_view thread;
        const size_t colon = item.find(':');
        if (colon != std::string_view::npos) {
            thread = item.substr(colon + 1);
            item = item.substr(0, colon);
        }
        bool valid = item == "c" || item == "s";
        if ((item.size() == 3) && (item[0] == 'C' || item[0] == 'S'))
            valid = parseHex32(item.substr(1)).has_value();
        if (!valid) {
            a.reply = ERR_SYNTAX;
            return a;
        }
        if (!thread.empty() && !ourThread(thread))
            continue;
        a.kind = Action::Kind::Resume;
        a.how = item[0] == 'c' || item[0] == 'C' ? Resume::Continue : Resume::Step;
        return a;
    }
    a.reply = ERR_SYNTAX; // no action for this thread
    return a;
}

} // namespace sim::gdb
