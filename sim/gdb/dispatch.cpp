// The GDB server's dispatcher: the table of the packets it answers, each to its handler, and the
// handlers of the packets that read and write registers and memory, set and clear breakpoints
// and watchpoints, and resume the core.
#include <string>
#include <utility>
#include <vector>

#include "gdb/fields.h"
#include "gdb/server.h"

namespace sim::gdb {

namespace {

using Action = GdbServer::Action;

// Whether [addr, addr + len) stays below 2^32.
bool fits(uint32_t addr, uint32_t len) {
    return uint64_t{addr} + len <= uint64_t{1} << 32;
}

Action reply(std::string text) {
    Action a;
    a.reply = std::move(text);
    return a;
}

std::string readRegisters(DebugTarget &target) {
    const Registers regs = target.readRegisters();
    std::string r;
    r.reserve(REGISTER_COUNT * 8);
    for (uint32_t v : regs)
        r += hexBe32(v);
    return r;
}

std::string writeAll(DebugTarget &target, const Registers &regs);

std::string writeRegisters(DebugTarget &target, std::string_view hex) {
    if (hex.size() != REGISTER_COUNT * 8)
        return ERR_LENGTH;
    Registers regs;
    for (int i = 0; i < REGISTER_COUNT; ++i) {
        auto v = parseHexBe32(hex.substr(static_cast<size_t>(i) * 8, 8));
        if (!v)
            return ERR_SYNTAX;
        regs[static_cast<size_t>(i)] = *v;
    }
    return writeAll(target, regs);
}

// The target's answer to a register write: OK, or an error reply with its reason.
std::string writeAll(DebugTarget &target, const Registers &regs) {
    std::string why;
    if (target.writeRegisters(regs, why))
        return "OK";
    return why.empty() ? std::string(ERR_REFUSED) : errorText(why);
}

// gdb's register number to the index in Registers; -1 for a number the target has not.
int registerIndex(uint32_t regnum) {
    if (regnum <= PC_INDEX)
        return static_cast<int>(regnum);
    if (regnum == CPSR_REGNUM)
        return CPSR_INDEX;
    return -1;
}

std::string readRegister(DebugTarget &target, std::string_view args) {
    auto n = parseHex32(args);
    if (!n)
        return ERR_SYNTAX;
    if (*n >= EXTRA_REGNUM && *n - EXTRA_REGNUM < extraRegisterNames().size()) {
        const std::optional<uint32_t> v = target.readExtraRegister(*n - EXTRA_REGNUM);
        return v ? hexBe32(*v) : std::string("xxxxxxxx");
    }
    const int index = registerIndex(*n);
    if (index < 0)
        return ERR_SYNTAX;
    return hexBe32(target.readRegisters()[static_cast<size_t>(index)]);
}

std::string writeRegister(DebugTarget &target, std::string_view args) {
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
        if (target.writeExtraRegister(*n - EXTRA_REGNUM, *v, why))
            return "OK";
        return why.empty() ? std::string(ERR_REFUSED) : errorText(why);
    }
    const int index = registerIndex(*n);
    if (index < 0)
        return ERR_SYNTAX;
    if (!v)
        return ERR_LENGTH;
    Registers regs = target.readRegisters();
    regs[static_cast<size_t>(index)] = *v;
    return writeAll(target, regs);
}

std::string readMemory(DebugTarget &target, std::string_view args) {
    uint32_t addr, len;
    if (!parsePair(args, addr, len) || len == 0)
        return ERR_SYNTAX;
    // A reply may hold fewer bytes than asked for: as many as fit, up to the end of memory.
    if (len > MAX_PACKET / 2)
        len = MAX_PACKET / 2;
    if (!fits(addr, len))
        len = static_cast<uint32_t>((uint64_t{1} << 32) - addr);
    std::vector<uint8_t> buf(len);
    if (!target.readMemory(addr, buf.data(), len)) {
        // The longest readable part from addr on (readable parts of a range are its prefixes).
        uint32_t good = 0, bad = len;
        while (bad - good > 1) {
            const uint32_t mid = good + (bad - good) / 2;
            if (target.readMemory(addr, buf.data(), mid))
                good = mid;
            else
                bad = mid;
        }
        if (good == 0 || !target.readMemory(addr, buf.data(), good))
            return ERR_MEMORY;
        len = good;
    }
    return toHex(buf.data(), len);
}

std::string writeMemory(DebugTarget &target, std::string_view args) {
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
    return target.writeMemory(addr, reinterpret_cast<const uint8_t *>(data->data()), len)
               ? "OK"
               : ERR_MEMORY;
}

std::string breakOrWatch(DebugTarget &target, bool insert, std::string_view args) {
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
        ok = insert ? target.insertBreakpoint(t, addr, k) : target.removeBreakpoint(t, addr, k);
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
        ok = insert ? target.insertWatchpoint(w, addr, kind)
                    : target.removeWatchpoint(w, addr, kind);
        break;
    }
    default:
        return ""; // a type this server does not know
    }
    return ok ? "OK" : ERR_REFUSED;
}

// c [ADDR], s [ADDR], C SIG [;ADDR], S SIG [;ADDR] (args after the letter): no signal reaches
// the core.
Action resumePacket(Resume how, bool signal, std::string_view args) {
    Action a;
    a.kind = Action::Kind::Resume;
    a.how = how;
    std::string_view rest = args;
    if (signal) {
        const size_t semi = rest.find(';');
        if (!parseHex32(rest.substr(0, semi)))
            return reply(ERR_SYNTAX);
        rest = semi == std::string_view::npos ? std::string_view() : rest.substr(semi + 1);
    }
    if (!rest.empty()) {
        auto addr = parseHex32(rest);
        if (!addr)
            return reply(ERR_SYNTAX);
        a.resumeAt = *addr;
    }
    return a;
}

// vCont;ACTION[:THREAD]... (args after "vCont"): the first action that applies to this
// target's thread.
Action vCont(std::string_view actions) {
    if (actions.empty() || actions[0] != ';')
        return reply(ERR_SYNTAX);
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
        if (!valid)
            return reply(ERR_SYNTAX);
        if (!thread.empty() && !ourThread(thread))
            continue;
        Action a;
        a.kind = Action::Kind::Resume;
        a.how = item[0] == 'c' || item[0] == 'C' ? Resume::Continue : Resume::Step;
        return a;
    }
    return reply(ERR_SYNTAX); // no action for this thread
}

// bc, bs (args after the 'b'): back through the run's history.
Action goBack(DebugTarget &target, std::string_view args) {
    if (args != "c" && args != "s")
        return reply(ERR_SYNTAX);
    if (!target.reversible())
        return reply(errorText("this target keeps no history to go back through"));
    Action a;
    a.kind = Action::Kind::Resume;
    a.how = args == "c" ? Resume::ReverseContinue : Resume::ReverseStep;
    return a;
}

Action detach(std::string_view args) {
    if (!args.empty() && args[0] != ';')
        return reply(ERR_SYNTAX);
    Action a;
    a.kind = Action::Kind::Detach;
    a.reply = "OK";
    return a;
}

Action kill(std::string reply) {
    Action a;
    a.kind = Action::Kind::Kill;
    a.answer = !reply.empty();
    a.reply = std::move(reply);
    return a;
}

} // namespace

const std::vector<GdbServer::PacketRow> &GdbServer::packetTable() {
    using Match = PacketRow::Match;
    // A packet the server learns is a row here and its handler. The handler is written in its
    // row, where it reaches the server's state; one of more than a line calls a function of its
    // part of the server (this file, queries.cpp, monitor.cpp). The order matters only for rows
    // one of which takes some packets of the other: the longer prefix first ("vCont?" before
    // "vCont"), which keeps the one with the shorter prefix from shadowing it.
    const Handler supported = [](GdbServer &s, std::string_view features) {
        return reply(s.querySupported(features));
    };
    const Handler attached = [](GdbServer &, std::string_view) {
        return reply("1"); // quitting gdb detaches: the run goes on to its verdict
    };
    static const std::vector<PacketRow> rows = {
        {"?", Match::Prefix,
         [](GdbServer &s, std::string_view) { return reply(s.stopReply(s.last_)); }},
        {"g", Match::Prefix,
         [](GdbServer &s, std::string_view args) {
             return reply(args.empty() ? readRegisters(s.target_) : ERR_SYNTAX);
         }},
        {"G", Match::Prefix,
         [](GdbServer &s, std::string_view args) {
             return reply(writeRegisters(s.target_, args));
         }},
        {"p", Match::Prefix,
         [](GdbServer &s, std::string_view args) { return reply(readRegister(s.target_, args)); }},
        {"P", Match::Prefix,
         [](GdbServer &s, std::string_view args) { return reply(writeRegister(s.target_, args)); }},
        {"m", Match::Prefix,
         [](GdbServer &s, std::string_view args) { return reply(readMemory(s.target_, args)); }},
        {"M", Match::Prefix,
         [](GdbServer &s, std::string_view args) { return reply(writeMemory(s.target_, args)); }},
        {"c", Match::Prefix,
         [](GdbServer &, std::string_view args) {
             return resumePacket(Resume::Continue, false, args);
         }},
        {"C", Match::Prefix,
         [](GdbServer &, std::string_view args) {
             return resumePacket(Resume::Continue, true, args);
         }},
        {"s", Match::Prefix,
         [](GdbServer &, std::string_view args) {
             return resumePacket(Resume::Step, false, args);
         }},
        {"S", Match::Prefix,
         [](GdbServer &, std::string_view args) { return resumePacket(Resume::Step, true, args); }},
        {"b", Match::Prefix,
         [](GdbServer &s, std::string_view args) { return goBack(s.target_, args); }},
        {"vCont?", Match::Whole,
         [](GdbServer &, std::string_view) { return reply("vCont;c;C;s;S"); }},
        {"vCont", Match::Prefix, [](GdbServer &, std::string_view args) { return vCont(args); }},
        {"k", Match::Prefix, [](GdbServer &, std::string_view) { return kill(""); }},
        {"vKill", Match::Prefix, [](GdbServer &, std::string_view) { return kill("OK"); }},
        {"D", Match::Prefix, [](GdbServer &, std::string_view args) { return detach(args); }},
        {"H", Match::Prefix,
         [](GdbServer &, std::string_view args) {
             return reply(args.size() >= 2 && (args[0] == 'g' || args[0] == 'c') &&
                                  ourThread(args.substr(1))
                              ? "OK"
                              : ERR_SYNTAX);
         }},
        {"T", Match::Prefix,
         [](GdbServer &, std::string_view args) {
             return reply(ourThread(args) ? "OK" : ERR_SYNTAX);
         }},
        {"Z", Match::Prefix,
         [](GdbServer &s, std::string_view args) {
             return reply(breakOrWatch(s.target_, true, args));
         }},
        {"z", Match::Prefix,
         [](GdbServer &s, std::string_view args) {
             return reply(breakOrWatch(s.target_, false, args));
         }},
        {"QStartNoAckMode", Match::Whole,
         [](GdbServer &, std::string_view) {
             Action a = reply("OK");
             a.endAcks = true;
             return a;
         }},
        {"qSupported", Match::Whole, supported},
        {"qSupported:", Match::Prefix, supported},
        {"qAttached", Match::Whole, attached},
        {"qAttached:", Match::Prefix, attached},
        {"qC", Match::Whole,
         [](GdbServer &, std::string_view) { return reply("QC" + hex2(THREAD_ID)); }},
        {"qfThreadInfo", Match::Whole,
         [](GdbServer &, std::string_view) { return reply("m" + hex2(THREAD_ID)); }},
        {"qsThreadInfo", Match::Whole, [](GdbServer &, std::string_view) { return reply("l"); }},
        {"qOffsets", Match::Whole,
         [](GdbServer &, std::string_view) { return reply("Text=0;Data=0;Bss=0"); }},
        {"qXfer:features:read:", Match::Prefix,
         [](GdbServer &s, std::string_view args) { return reply(s.readFeatures(args)); }},
        {"qXfer:memory-map:read:", Match::Prefix,
         [](GdbServer &s, std::string_view args) { return reply(s.readMemoryMap(args)); }},
        {"qRcmd,", Match::Prefix,
         [](GdbServer &s, std::string_view hexCommand) { return s.monitor(hexCommand); }},
    };
    return rows;
}

bool GdbServer::PacketRow::matches(std::string_view packet) const {
    return match == Match::Whole ? packet == prefix : startsWith(packet, prefix);
}

bool GdbServer::PacketRow::shadows(const PacketRow &later) const {
    // A whole match takes one packet, and a prefix row takes packets of every length after its
    // prefix; so this row takes all of `later` when it takes `later`'s shortest packet, its
    // prefix, unless this is a whole match and `later` a prefix row.
    return matches(later.prefix) && (match == Match::Prefix || later.match == Match::Whole);
}

const GdbServer::PacketRow *GdbServer::findPacket(std::string_view packet) {
    for (const PacketRow &row : packetTable())
        if (row.matches(packet))
            return &row;
    return nullptr;
}

GdbServer::Action GdbServer::dispatch(std::string_view packet) {
    const PacketRow *row = findPacket(packet);
    if (row == nullptr)
        return Action();
    return row->handle(*this, packet.substr(row->prefix.size()));
}

} // namespace sim::gdb
