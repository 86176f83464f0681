/*
 * Answers gdb's remote protocol over a Channel and drives a DebugTarget with it. pump moves bytes
 * from the channel through decoder_ into pending_; serve takes the inputs from there in order,
 * acknowledges them and has dispatch turn each packet into an Action. Register, memory and
 * breakpoint requests are done within dispatch, while serve itself sends the replies, runs the
 * core and ends the session. During a run InterruptPoll::check works on the same queue, taking out
 * interrupts and leaving the rest for serve. A lost channel clears connected_, which is not set
 * again, and the waiting loops end on it.
 */
#include "gdb_server.h"

#include <cstdio>

#include "chip_setup.h"

namespace sim::gdb {

namespace {

// Error replies; gdb shows the number. A monitor command that fails says why in the console and
// answers OK: gdb would show any error reply to it as a protocol error.
const char ERR_SYNTAX[] = "E01";   // the packet's fields cannot be read
const char ERR_LENGTH[] = "E02";   // data of the wrong length (G, M, P)
const char ERR_MEMORY[] = "E03";   // memory that cannot be read or written
const char ERR_REFUSED[] = "E04";  // the target refused (a register write, a breakpoint)
const char ERR_TOO_LONG[] = "E05"; // a packet longer than MAX_PACKET
// qXfer's own error for a malformed request or an unknown annex.
const char ERR_XFER[] = "E00";

constexpr uint32_t THREAD_ID = 1;
// A client that sends '-' for every copy of a packet gets it this often, then the next one.
constexpr int MAX_RETRANSMITS = 8;
// Inputs waiting to be handled; a client that floods past this while the core runs is dropped.
constexpr size_t MAX_PENDING = 1024;
constexpr unsigned DEFAULT_TRACE_COUNT = 10;

// substr cuts the count to what is there, so an s shorter than the prefix just compares unequal.
bool startsWith(std::string_view s, std::string_view prefix) {
    return s.substr(0, prefix.size()) == prefix;
}

// The mask keeps the result at two digits whatever the input: 0x1FF gives "ff".
std::string hex2(unsigned v) {
    char buf[4];
    std::snprintf(buf, sizeof buf, "%02x", v & 0xFF);
    return buf;
}

// Writes the number with its most significant digit first and leading zeros, so 0x1A becomes
// "0000001a".
std::string hex8(uint32_t v) {
    char buf[12];
    std::snprintf(buf, sizeof buf, "%08x", static_cast<unsigned>(v));
    return buf;
}

// "A,B" as two hexadecimal numbers.
bool parsePair(std::string_view text, uint32_t &a, uint32_t &b) {
    // Splits at the first comma. a and b are written only after both halves have parsed, so a
    // failure leaves the caller's variables as they were.
    const size_t comma = text.find(',');
    if (comma == std::string_view::npos)
        return false;
    auto first = parseHex32(text.substr(0, comma));
    auto second = parseHex32(text.substr(comma + 1));
    if (!first || !second)
        return false;
    a = *first;
    b = *second;
    return true;
}

// Whether [addr, addr + len) stays below 2^32.
bool fits(uint32_t addr, uint32_t len) {
    // The sum needs 64 bits: 0xFFFFFFF0 plus 0x10 is exactly 2^32 and fits, whereas in 32 bits it
    // would wrap to 0.
    return uint64_t{addr} + len <= uint64_t{1} << 32;
}

// A run of blanks or tabs separates once, and leading or trailing ones add no empty word, so blank
// text gives an empty vector.
std::vector<std::string> words(std::string_view text) {
    std::vector<std::string> out;
    size_t i = 0;
    while (i < text.size()) {
        while (i < text.size() && (text[i] == ' ' || text[i] == '\t'))
            ++i;
        size_t j = i;
        while (j < text.size() && text[j] != ' ' && text[j] != '\t')
            ++j;
        if (j > i)
            out.emplace_back(text.substr(i, j - i));
        i = j;
    }
    return out;
}

// A thread id in a packet that addresses this target's one thread: any (0), all (-1) or 1.
bool ourThread(std::string_view id) {
    // "-1" is compared as text before the hexadecimal parse. An id that cannot be parsed counts as
    // some other thread.
    if (id == "-1")
        return true;
    auto n = parseHex32(id);
    return n && (*n == 0 || *n == THREAD_ID);
}

// The order is the numbering: the description gives these registers no regnum, so gdb counts them
// from 0 for r0 to 15 for pc, and registerIndex relies on the same numbers.
const char *const REGISTER_NAMES[] = {"r0", "r1", "r2",  "r3",  "r4",  "r5", "r6", "r7",
                                      "r8", "r9", "r10", "r11", "r12", "sp", "lr", "pc"};

// The flags type stands before the registers because gdb has to know a type by the time a register
// names it. The feature name is the one under which gdb looks for the ARM core registers.
std::string makeTargetXml() {
    std::string xml = "<?xml version=\"1.0\"?>\n"
                      "<!DOCTYPE target SYSTEM \"gdb-target.dtd\">\n"
                      "<target version=\"1.0\">\n"
                      "  <architecture>armv5te</architecture>\n"
                      "  <feature name=\"org.gnu.gdb.arm.core\">\n"
                      "    <flags id=\"cpsr_flags\" size=\"4\">\n"
                      "      <field name=\"M\" start=\"0\" end=\"4\" type=\"uint32\"/>\n"
                      "      <field name=\"T\" start=\"5\" end=\"5\"/>\n"
                      "      <field name=\"F\" start=\"6\" end=\"6\"/>\n"
                      "      <field name=\"I\" start=\"7\" end=\"7\"/>\n"
                      "      <field name=\"Q\" start=\"27\" end=\"27\"/>\n"
                      "      <field name=\"V\" start=\"28\" end=\"28\"/>\n"
                      "      <field name=\"C\" start=\"29\" end=\"29\"/>\n"
                      "      <field name=\"Z\" start=\"30\" end=\"30\"/>\n"
                      "      <field name=\"N\" start=\"31\" end=\"31\"/>\n"
                      "    </flags>\n";
    for (const char *name : REGISTER_NAMES) {
        const std::string n = name;
        // The pointer types make gdb show sp as a data address and pc as a code address instead of
        // plain numbers.
        const char *type = n == "sp" ? "data_ptr" : n == "pc" ? "code_ptr" : "uint32";
        xml += "    <reg name=\"" + n + "\" bitsize=\"32\" type=\"" + type + "\"/>\n";
    }
    // Numbered past the floating-point registers that gdb's ARM numbering keeps room for.
    xml += "    <reg name=\"cpsr\" bitsize=\"32\" type=\"cpsr_flags\" regnum=\"" +
           std::to_string(CPSR_REGNUM) + "\"/>\n";
    xml += "  </feature>\n</target>\n";
    return xml;
}

} // namespace

// Built on the first call and kept. gdb fetches the text in pieces by offset, so it must be the
// same from one request to the next.
const std::string &targetXml() {
    static const std::string xml = makeTargetXml();
    return xml;
}

// The list is separate from the branches in monitor, so a command added or changed there needs its
// line here too.
const std::string &monitorHelp() {
    static const std::string text =
        "monitor cycles              cycles so far and the time at the chip clock\n"
        "monitor trace [N]           the last N bus accesses (default 10)\n"
        "monitor chip ADDR [VALUE]   read or set a register of the chip model, no bus access\n"
        "monitor verdict             how the run stands\n"
        "monitor help                this list\n";
    return text;
}

// Looks at the channel without waiting and takes every interrupt out of the queue, even one behind
// packets not yet handled, so it still stops the core and serve does not meet it afterwards. Other
// inputs keep their order.
bool InterruptPoll::check() {
    if (!requested_) {
        if (server_.connected_)
            server_.pump(false);
        for (auto it = server_.pending_.begin(); it != server_.pending_.end();) {
            if (it->kind == Input::Kind::Interrupt) {
                requested_ = true;
                it = server_.pending_.erase(it);
            } else {
                ++it;
            }
        }
        // With the client gone nobody could stop the core any more, so a lost connection counts as
        // a request to stop. run then returns false and serve ends.
        if (!server_.connected_)
            requested_ = true;
    }
    // Once asked, every poll says so.
    countdown_ = requested_ ? 1 : interval_;
    return requested_;
}

GdbServer::GdbServer(DebugTarget &target, Channel &channel)
    : target_(target), channel_(channel), interrupt_(*this) {}

// One receive, decoded into the queue. Whatever bytes it brought are queued before its result is
// looked at, so inputs that came with the end of the channel are kept. A wait that Connection ends
// because of its interrupt flag also returns false, and so ends the session here.
bool GdbServer::pump(bool wait) {
    if (!connected_)
        return false;
    std::string bytes;
    const bool open = channel_.receive(bytes, wait);
    scratch_.clear();
    decoder_.feed(bytes, scratch_);
    for (Input &in : scratch_)
        pending_.push_back(std::move(in));
    // The size is tested after queueing, so pending_ may hold more than MAX_PENDING when the
    // client is dropped.
    if (!open || pending_.size() > MAX_PENDING)
        connected_ = false;
    return connected_;
}

// Inputs already queued are handed out even after the connection is lost; false comes only when
// the queue is empty as well.
bool GdbServer::nextInput(Input &input) {
    while (pending_.empty()) {
        if (!connected_)
            return false;
        // The result is ignored on purpose: a pump that loses the connection may still have queued
        // something, and the loop conditions sort that out.
        pump(true);
    }
    input = std::move(pending_.front());
    pending_.pop_front();
    return true;
}

bool GdbServer::sendRaw(std::string_view bytes) {
    if (!connected_)
        return false;
    if (!channel_.send(bytes))
        connected_ = false;
    return connected_;
}

// In acknowledged mode this blocks until the client has reacted to the frame, and returns false
// only when the connection is lost.
bool GdbServer::sendPacket(std::string_view payload) {
    const std::string frame = framePacket(payload);
    if (noAck_)
        return sendRaw(frame);
    // Attempts 0 to 8 make nine sends at most, and only a Nak leads to another.
    for (int attempt = 0; attempt <= MAX_RETRANSMITS; ++attempt) {
        if (!sendRaw(frame))
            return false;
        // The first acknowledgement that arrives is this packet's. A client that sends its next
        // packet instead has had this one (it does not acknowledge at all, say); interrupts
        // wait their turn.
        bool nak = false;
        for (bool found = false; !found;) {
            for (auto it = pending_.begin(); it != pending_.end() && !found; ++it) {
                if (it->kind == Input::Kind::Interrupt)
                    continue;
                // Anything but an interrupt settles the wait. An Ack or Nak is used up here, while
                // a packet stays in the queue for serve to handle next.
                found = true;
                if (it->kind == Input::Kind::Ack || it->kind == Input::Kind::Nak) {
                    nak = it->kind == Input::Kind::Nak;
                    pending_.erase(it);
                    // The erased iterator must not be stepped on, so the scan ends at once.
                    break;
                }
            }
            // Reached when the queue holds nothing but interrupts; after more input has come the
            // scan starts again from the front.
            if (!found && !pump(true))
                return false;
        }
        if (!nak)
            return true;
    }
    // A client that refused every copy is treated as served, so the session goes on instead of
    // ending here.
    return true;
}

bool GdbServer::sendConsole(std::string_view text) {
    // Each byte becomes two hex digits after the letter O. Were MAX_PACKET 4096, a chunk would be
    // 2047 bytes and its payload 4095 characters. Empty text sends no packet.
    constexpr size_t chunk = (MAX_PACKET - 1) / 2;
    for (size_t i = 0; i < text.size(); i += chunk)
        if (!sendPacket("O" + toHex(text.substr(i, chunk))))
            return false;
    return true;
}

GdbServer::End GdbServer::serve(const StopReason &initial) {
    // Until the first stop, "?" is answered with this reason.
    last_ = initial;
    Input in;
    while (nextInput(in)) {
        switch (in.kind) {
        case Input::Kind::Ack:
        case Input::Kind::Nak:
        case Input::Kind::Interrupt:
            // Nothing sent is waiting for it, and nothing runs that it could stop.
            continue;
        case Input::Kind::Oversized:
        case Input::Kind::Malformed:
        case Input::Kind::Packet:
            break;
        }
        if (!noAck_) {
            // The checksum is tested before the kind, so a damaged packet is asked for again and
            // otherwise dropped. In no-ack mode the checksum is not looked at.
            if (!in.checksumOk) {
                sendRaw("-");
                continue;
            }
            sendRaw("+");
        }
        if (in.kind != Input::Kind::Packet) {
            sendPacket(in.kind == Input::Kind::Oversized ? ERR_TOO_LONG : ERR_SYNTAX);
            continue;
        }

        Action action = dispatch(in.payload);
        // Console text has to go out before the reply, because gdb takes the reply as the end of
        // the command.
        if (!action.console.empty())
            sendConsole(action.console);
        switch (action.kind) {
        case Action::Kind::Reply:
            sendPacket(action.reply);
            // Switched only after the OK has been sent, since the client still acknowledges that
            // one reply. Setting it earlier would leave the acknowledgement unawaited.
            if (in.payload == "QStartNoAckMode")
                noAck_ = true;
            break;
        case Action::Kind::Detach:
            sendPacket(action.reply);
            return End::Detached;
        case Action::Kind::Kill:
            // The plain k packet gets no reply; vKill is answered with OK first.
            if (action.answer)
                sendPacket(action.reply);
            return End::Killed;
        case Action::Kind::Resume: {
            StopReason stop;
            // After a watchpoint stop the first plain step is answered with a trap and the core
            // does not run; the step after that runs it. A continue, or a step from a given
            // address, skips this branch and clears the flag.
            if (watchStepPending_ && action.how == Resume::Step && !action.resumeAt) {
                // gdb steps over the access it was stopped at; the core has made it already.
                watchStepPending_ = false;
                last_ = StopReason::trap();
                sendPacket(stopReply(last_));
                break;
            }
            watchStepPending_ = false;
            // False means the client was lost during the run, so there is nobody to send the stop
            // to.
            if (!run(action, stop))
                return End::Disconnected;
            if (!stop.console.empty())
                sendConsole(stop.console);
            if (stop.exitStatus) {
                sendPacket(stopReply(stop));
                // Sending the exit reply may itself lose the connection, and the result then says
                // Disconnected.
                return connected_ ? End::Exited : End::Disconnected;
            }
            // Kept so that a later "?" repeats this stop.
            last_ = stop;
            watchStepPending_ = stop.watch.has_value();
            sendPacket(stopReply(stop));
            break;
        }
        }
    }
    return End::Disconnected;
}

bool GdbServer::run(const Action &action, StopReason &stop) {
    if (action.resumeAt) {
        // The target takes registers only as a whole set, so the others are read first and written
        // back unchanged with the new pc.
        Registers regs = target_.readRegisters();
        regs[PC_INDEX] = *action.resumeAt;
        target_.writeRegisters(regs);
    }
    // check never takes back a request once it is noted, so each run starts with a reset; the
    // check after it then picks up what is already queued.
    interrupt_.reset();
    // An interrupt that came with the packet stops the core before its first instruction.
    interrupt_.check();
    stop = target_.resume(action.how, interrupt_);
    // connected_ may have been cleared by polls during the run, so it is read only now.
    return connected_;
}

// Signal 5 with a write watchpoint hit at 0x1000 starts "T05watch:00001000;thread:01;0d:". An exit
// gives only W and the low byte of the status.
std::string GdbServer::stopReply(const StopReason &stop) {
    if (stop.exitStatus)
        return "W" + hex2(static_cast<unsigned>(*stop.exitStatus));
    std::string r = "T" + hex2(static_cast<unsigned>(stop.signal));
    if (stop.watch) {
        const char *name = stop.watch->kind == WatchKind::Write  ? "watch"
                           : stop.watch->kind == WatchKind::Read ? "rwatch"
                                                                 : "awatch";
        r += std::string(name) + ":" + hex8(stop.watch->addr) + ";";
    }
    // The breakpoint kind is named only to a client that announced the feature in qSupported;
    // others get the bare signal.
    if (stop.breakpoint == BreakType::Software && clientSwbreak_)
        r += "swbreak:;";
    if (stop.breakpoint == BreakType::Hardware && clientHwbreak_)
        r += "hwbreak:;";
    r += "thread:" + hex2(THREAD_ID) + ";";
    // The registers gdb looks at first on every stop, so that it need not ask.
    const Registers regs = target_.readRegisters();
    // Register numbers go out in hex: sp, lr and pc are 0d, 0e and 0f.
    for (uint32_t n : {13u, 14u, 15u})
        r += hex2(n) + ":" + hexBe32(regs[n]) + ";";
    r += hex2(CPSR_REGNUM) + ":" + hexBe32(regs[CPSR_INDEX]) + ";";
    return r;
}

// Unknown packets return the Action as it was constructed, without reply text; in this protocol an
// empty packet says that a request is not supported. Resume, vCont and monitor packets build their
// own Action.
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
    case 'k':
        a.kind = Action::Kind::Kill;
        a.answer = false;
        return a;
    case 'D':
        // Accepts a bare D or one followed by ";" and a process id, which is not read.
        if (args.empty() || args[0] == ';') {
            a.kind = Action::Kind::Detach;
            a.reply = "OK";
        } else {
            a.reply = ERR_SYNTAX;
        }
        return a;
    case 'H':
        // Needs an operation letter and at least one character of thread id, as in "Hg0" or
        // "Hc-1".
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
        // Unlike k this kill is answered; the process id after it is not read.
        if (startsWith(packet, "vKill")) {
            a.kind = Action::Kind::Kill;
            a.reply = "OK";
        }
        return a;
    case 'Q':
        // Only the reply is made here; serve turns the mode on once it has been sent.
        if (packet == "QStartNoAckMode")
            a.reply = "OK";
        return a;
    case 'q':
        // The name is 10 characters long. With features following, the cut is at 11 to skip the
        // colon; without them it is at 10 and leaves an empty list.
        if (packet == "qSupported" || startsWith(packet, "qSupported:"))
            a.reply = querySupported(packet.substr(packet.size() > 10 ? 11 : 10));
        else if (packet == "qAttached" || startsWith(packet, "qAttached:"))
            a.reply = "1"; // quitting gdb detaches: the run goes on to its verdict
        else if (packet == "qC")
            a.reply = "QC" + hex2(THREAD_ID);
        else if (packet == "qfThreadInfo")
            a.reply = "m" + hex2(THREAD_ID);
        else if (packet == "qsThreadInfo")
            a.reply = "l";
        else if (packet == "qOffsets")
            a.reply = "Text=0;Data=0;Bss=0";
        else if (startsWith(packet, "qXfer:features:read:"))
            a.reply = readFeatures(packet.substr(20));
        else if (startsWith(packet, "qRcmd,"))
            return monitor(packet.substr(6));
        return a;
    default:
        return a;
    }
}

// Values follow each other in the order of Registers, eight digits each with no separator, and
// writeRegisters expects the same layout.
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
    // All values are parsed into a local set before the target is touched, so one bad value leaves
    // every register as it was.
    Registers regs;
    for (int i = 0; i < REGISTER_COUNT; ++i) {
        auto v = parseHexBe32(hex.substr(static_cast<size_t>(i) * 8, 8));
        if (!v)
            return ERR_SYNTAX;
        regs[static_cast<size_t>(i)] = *v;
    }
    return target_.writeRegisters(regs) ? "OK" : ERR_REFUSED;
}

namespace {

// gdb's register number to the index in Registers; -1 for a number the target has not.
int registerIndex(uint32_t regnum) {
    // r0 to pc have the same number and index. The CPSR is numbered well apart from its index, and
    // the numbers between give -1.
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
    // Digits that are not hex are sorted out here as a syntax error, so that a later failure of
    // parseHexBe32 can be reported as a wrong length.
    if (!n || !fromHex(value))
        return ERR_SYNTAX;
    const int index = registerIndex(*n);
    if (index < 0)
        return ERR_SYNTAX;
    auto v = parseHexBe32(value);
    if (!v)
        return ERR_LENGTH;
    // The target accepts only a complete set, so one register is changed by reading all, replacing
    // one and writing all.
    Registers regs = target_.readRegisters();
    regs[static_cast<size_t>(index)] = *v;
    return target_.writeRegisters(regs) ? "OK" : ERR_REFUSED;
}

std::string GdbServer::readMemory(std::string_view args) {
    uint32_t addr, len;
    if (!parsePair(args, addr, len) || len == 0)
        return ERR_SYNTAX;
    // A reply may hold fewer bytes than asked for: as many as fit, up to the end of memory.
    if (len > MAX_PACKET / 2)
        len = MAX_PACKET / 2;
    // The difference is taken in 64 bits since 2^32 does not fit in 32. For addr 0xFFFFFFF0 and
    // len 0x20 it cuts len to 0x10; the result is at least 1.
    if (!fits(addr, len))
        len = static_cast<uint32_t>((uint64_t{1} << 32) - addr);
    std::vector<uint8_t> buf(len);
    if (!target_.readMemory(addr, buf.data(), len)) {
        // The longest readable part from addr on (readable parts of a range are its prefixes).
        uint32_t good = 0, bad = len;
        // good is a length known to be readable, or 0, and bad one that failed. With 5 of 8 bytes
        // readable, mid 4 succeeds, 6 fails, 5 succeeds, and the search ends with good 5 and bad
        // 6.
        while (bad - good > 1) {
            const uint32_t mid = good + (bad - good) / 2;
            if (target_.readMemory(addr, buf.data(), mid))
                good = mid;
            else
                bad = mid;
        }
        // The last probe may have been a failed, longer one, so the good part is read once more to
        // be sure of what buf holds.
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
    // The announced length must match the data, so a mismatch is refused before anything is
    // written.
    if (data->size() != len)
        return ERR_LENGTH;
    // An empty write succeeds at any address without calling the target.
    if (len == 0)
        return "OK";
    // A range running past the top of memory is refused as a whole; unlike a read it is not
    // shortened.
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
    // In "0,8000,4" the type is the first character, and the pair from position 2 gives addr
    // 0x8000 and kind 4.
    const char type = args[0];
    uint32_t addr, kind;
    if (!parsePair(args.substr(2), addr, kind))
        return ERR_SYNTAX;
    bool ok;
    switch (type) {
    case '0':
    case '1': {
        // Checked before the cast, so BreakKind only ever gets the values 2, 3 and 4.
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
        // For watchpoints the last field is a length in bytes, so it must not be zero and the
        // range must end within the address space.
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

std::string GdbServer::querySupported(std::string_view features) {
    // Each qSupported states the client's features afresh, so one that is no longer named is
    // switched off.
    clientSwbreak_ = false;
    clientHwbreak_ = false;
    size_t i = 0;
    // An empty list or a trailing ";" gives one empty item, which matches nothing. The last item
    // sets i past the size, and that ends the loop.
    while (i <= features.size()) {
        size_t j = features.find(';', i);
        if (j == std::string_view::npos)
            j = features.size();
        const std::string_view f = features.substr(i, j - i);
        if (f == "swbreak+")
            clientSwbreak_ = true;
        else if (f == "hwbreak+")
            clientHwbreak_ = true;
        i = j + 1;
    }
    char size[16];
    // The protocol gives the packet size in hexadecimal.
    std::snprintf(size, sizeof size, "%zx", MAX_PACKET);
    return std::string("PacketSize=") + size +
           ";QStartNoAckMode+;qXfer:features:read+;swbreak+;hwbreak+;vContSupported+";
}

std::string GdbServer::readFeatures(std::string_view args) {
    // ANNEX:OFFSET,LENGTH
    const size_t colon = args.find(':');
    if (colon == std::string_view::npos || args.substr(0, colon) != "target.xml")
        return ERR_XFER;
    uint32_t offset, length;
    if (!parsePair(args.substr(colon + 1), offset, length))
        return ERR_XFER;
    const std::string &xml = targetXml();
    // An offset at or past the end is no error: "l" with no data tells the client it has
    // everything.
    if (offset >= xml.size())
        return "l";
    std::string data;
    // offset and length count bytes of the plain text, not of the escaped reply. If the text were
    // 3000 bytes and were asked for 1000 at a time, the first two replies would start with "m" and
    // the third, reaching the end, with "l".
    size_t i = offset;
    for (; i < xml.size() && i - offset < length; ++i) {
        // Bytes are escaped one by one so that the size limit never splits an escaped byte, and
        // the leading letter is counted in. A reply cut short by it starts with "m", and the
        // client goes on from there.
        const std::string one = escapeBinary(std::string_view(&xml[i], 1));
        if (1 + data.size() + one.size() > MAX_PACKET)
            break;
        data += one;
    }
    return (i == xml.size() ? "l" : "m") + data;
}

GdbServer::Action GdbServer::monitor(std::string_view hexCommand) {
    Action a;
    auto command = fromHex(hexCommand);
    if (!command) {
        a.reply = ERR_SYNTAX;
        return a;
    }
    const std::vector<std::string> w = words(*command);
    // Sets only the console text. The reply stays the OK assigned below, before any branch that
    // can fail.
    auto fail = [&a](const std::string &text) { a.console = text + "\n"; };
    a.reply = "OK";
    // A blank command shows the help. The word counts are part of each match, so "cycles now" ends
    // up as an unknown command.
    if (w.empty() || (w[0] == "help" && w.size() == 1)) {
        a.console = monitorHelp();
    } else if (w[0] == "cycles" && w.size() == 1) {
        a.console = target_.monitorCycles();
    } else if (w[0] == "verdict" && w.size() == 1) {
        a.console = target_.monitorVerdict();
    } else if (w[0] == "trace" && w.size() <= 2) {
        unsigned count = DEFAULT_TRACE_COUNT;
        if (w.size() == 2) {
            auto n = chip::parseNumber(w[1]);
            // A count of zero is turned down together with text that is no number.
            if (!n || *n == 0) {
                fail("monitor trace: \"" + w[1] + "\" is no count of accesses");
                return a;
            }
            count = *n;
        }
        a.console = target_.monitorTrace(count);
    } else if (w[0] == "chip" && (w.size() == 2 || w.size() == 3)) {
        auto addr = chip::parseNumber(w[1]);
        // Left empty for a two-word command, which reads the register; a third word fills it and
        // sets the register.
        std::optional<uint32_t> value;
        if (!addr) {
            fail("monitor chip: \"" + w[1] + "\" is no address");
            return a;
        }
        if (w.size() == 3) {
            value = chip::parseNumber(w[2]);
            if (!value) {
                fail("monitor chip: \"" + w[2] + "\" is no value");
                return a;
            }
        }
        a.console = target_.monitorChip(*addr, value);
    } else {
        fail("monitor: unknown command \"" + *command + "\"; monitor help lists them");
    }
    return a;
}

GdbServer::Action GdbServer::resumePacket(std::string_view packet) {
    // c [ADDR], s [ADDR], C SIG [;ADDR], S SIG [;ADDR]: no signal reaches the core.
    Action a;
    a.kind = Action::Kind::Resume;
    a.how = packet[0] == 'c' || packet[0] == 'C' ? Resume::Continue : Resume::Step;
    std::string_view rest = packet.substr(1);
    if (packet[0] == 'C' || packet[0] == 'S') {
        const size_t semi = rest.find(';');
        // Without a semicolon substr takes all the rest. In "C05;8000" the signal is "05", which
        // only has to be valid hex and is then dropped, and "8000" becomes the address.
        if (!parseHex32(rest.substr(0, semi))) {
            // The kind has to go back to Reply, or serve would start the core on a malformed
            // packet.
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

// vCont carries no address, so resumeAt stays empty and a step from here can take serve's shortcut
// after a watchpoint stop.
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
    // In ";s:1;c" the first item names this thread, so the core steps. In ";s:2;c" it names
    // another one, and the "c" without a thread applies.
    while (i <= actions.size()) {
        size_t j = actions.find(';', i);
        if (j == std::string_view::npos)
            j = actions.size();
        std::string_view item = actions.substr(i, j - i);
        // Moved on before the item is examined, because the continue below would otherwise come
        // back to the same item without end.
        i = j + 1;
        std::string_view thread;
        const size_t colon = item.find(':');
        if (colon != std::string_view::npos) {
            thread = item.substr(colon + 1);
            item = item.substr(0, colon);
        }
        bool valid = item == "c" || item == "s";
        // A signal action is the letter and two hex digits. The signal is checked but not passed
        // on.
        if ((item.size() == 3) && (item[0] == 'C' || item[0] == 'S'))
            valid = parseHex32(item.substr(1)).has_value();
        // Validity is tested before the thread, so a bad action for another thread rejects the
        // packet too, unless an earlier item has already applied.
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
