// The GDB server's session: the debugger's input and acknowledgements, what is sent back, the
// loop that serves packets, runs the target and reports where it stopped.
#include "gdb/server.h"

#include <cstdio>

#include "gdb/fields.h"

namespace sim::gdb {

namespace {

// A client that sends '-' for every copy of a packet gets it this often, then the next one.
constexpr int MAX_RETRANSMITS = 8;
// Inputs waiting to be handled; a client that floods past this while the core runs is dropped.
constexpr size_t MAX_PENDING = 1024;

std::string hex8(uint32_t v) {
    char buf[12];
    std::snprintf(buf, sizeof buf, "%08x", static_cast<unsigned>(v));
    return buf;
}

} // namespace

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
        if (!server_.connected_)
            requested_ = true;
    }
    // Once asked, every poll says so.
    countdown_ = requested_ ? 1 : interval_;
    return requested_;
}

GdbServer::GdbServer(DebugTarget &target, Channel &channel)
    : target_(target), channel_(channel), interrupt_(*this) {}

bool GdbServer::pump(bool wait) {
    if (!connected_)
        return false;
    std::string bytes;
    const bool open = channel_.receive(bytes, wait);
    scratch_.clear();
    decoder_.feed(bytes, scratch_);
    for (Input &in : scratch_)
        pending_.push_back(std::move(in));
    if (!open || pending_.size() > MAX_PENDING)
        connected_ = false;
    return connected_;
}

bool GdbServer::nextInput(Input &input) {
    while (pending_.empty()) {
        if (!connected_)
            return false;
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

bool GdbServer::sendPacket(std::string_view payload) {
    const std::string frame = framePacket(payload);
    if (noAck_)
        return sendRaw(frame);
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
                found = true;
                if (it->kind == Input::Kind::Ack || it->kind == Input::Kind::Nak) {
                    nak = it->kind == Input::Kind::Nak;
                    pending_.erase(it);
                    break;
                }
            }
            if (!found && !pump(true))
                return false;
        }
        if (!nak)
            return true;
    }
    return true;
}

bool GdbServer::sendConsole(std::string_view text) {
    constexpr size_t chunk = (MAX_PACKET - 1) / 2;
    for (size_t i = 0; i < text.size(); i += chunk)
        if (!sendPacket("O" + toHex(text.substr(i, chunk))))
            return false;
    return true;
}

GdbServer::End GdbServer::serve(const StopReason &initial) {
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
        if (!action.console.empty())
            sendConsole(action.console);
        switch (action.kind) {
        case Action::Kind::Reply:
            sendPacket(action.reply);
            if (action.endAcks)
                noAck_ = true;
            break;
        case Action::Kind::Detach:
            sendPacket(action.reply);
            return End::Detached;
        case Action::Kind::Kill:
            if (action.answer)
                sendPacket(action.reply);
            return End::Killed;
        case Action::Kind::Resume: {
            StopReason stop;
            if (watchStepPending_ && action.how == Resume::Step && !action.resumeAt) {
                // gdb steps over the access it was stopped at; the core has made it already.
                watchStepPending_ = false;
                last_ = StopReason::trap();
                sendPacket(stopReply(last_));
                break;
            }
            watchStepPending_ = false;
            if (!run(action, stop))
                return End::Disconnected;
            if (!stop.console.empty())
                sendConsole(stop.console);
            if (stop.exitStatus) {
                sendPacket(stopReply(stop));
                return connected_ ? End::Exited : End::Disconnected;
            }
            last_ = stop;
            watchStepPending_ = stop.watch.has_value() &&
                                (action.how == Resume::Continue || action.how == Resume::Step);
            sendPacket(stopReply(stop));
            break;
        }
        }
    }
    return End::Disconnected;
}

bool GdbServer::run(const Action &action, StopReason &stop) {
    if (action.resumeAt) {
        Registers regs = target_.readRegisters();
        regs[PC_INDEX] = *action.resumeAt;
        std::string why;
        target_.writeRegisters(regs, why);
    }
    interrupt_.reset();
    // An interrupt that came with the packet stops the core before its first instruction.
    interrupt_.check();
    stop = target_.resume(action.how, interrupt_);
    return connected_;
}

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
    if (stop.breakpoint == BreakType::Software && clientSwbreak_)
        r += "swbreak:;";
    if (stop.breakpoint == BreakType::Hardware && clientHwbreak_)
        r += "hwbreak:;";
    if (stop.historyBegin)
        r += "replaylog:begin;";
    r += "thread:" + hex2(THREAD_ID) + ";";
    // The registers gdb looks at first on every stop, so that it need not ask.
    const Registers regs = target_.readRegisters();
    for (uint32_t n : {13u, 14u, 15u})
        r += hex2(n) + ":" + hexBe32(regs[n]) + ";";
    r += hex2(CPSR_REGNUM) + ":" + hexBe32(regs[CPSR_INDEX]) + ";";
    return r;
}

} // namespace sim::gdb
