// A GDB remote protocol server for one ARM core: answers the debugger's packets from a
// DebugTarget (registers, memory, breakpoints and watchpoints, running, monitor commands) over a
// Channel (the connection). It knows nothing of the emulator; the target does.
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "gdb/packet.h"

namespace sim::gdb {

// The core registers as the target holds them and the 'g' packet carries them: r0..r12, sp,
// lr, pc, then the CPSR.
constexpr int REGISTER_COUNT = 17;
constexpr int PC_INDEX = 15;
constexpr int CPSR_INDEX = 16;
using Registers = std::array<uint32_t, REGISTER_COUNT>;
// gdb's number for the CPSR ('p', 'P' and stop replies): r0..pc are 0..15, then come the
// numbers of the old floating-point registers, which this target does not have.
constexpr uint32_t CPSR_REGNUM = 25;
// Further registers, read with 'p' and written with 'P' only, numbered from EXTRA_REGNUM in the
// order of extraRegisterNames(): the banked registers of the other modes, their SPSRs and the
// CP15 control register.
constexpr uint32_t EXTRA_REGNUM = 26;
const std::vector<std::string> &extraRegisterNames();

// Signals in stop replies, as gdb numbers them.
enum class Signal : uint8_t {
    Interrupt = 2, // the debugger's interrupt
    Illegal = 4,   // an undefined instruction
    Trap = 5,      // a breakpoint, a step, the hand-off
    Segv = 11,     // an abort
    CpuLimit = 24, // the cycle budget ran out
};

enum class BreakType { Software, Hardware }; // Z0 / Z1
// The instruction a breakpoint is on, by its size (the 'kind' of Z0 / Z1).
enum class BreakKind : uint8_t { Thumb = 2, Thumb32 = 3, Arm = 4 };
enum class WatchKind { Write, Read, Access }; // Z2 / Z3 / Z4

// Forward, or back through the run's history ('bc', 'bs').
enum class Resume { Continue, Step, ReverseContinue, ReverseStep };

// Why the target stopped (or ended).
struct StopReason {
    Signal signal = Signal::Trap;
    std::optional<BreakType> breakpoint; // stopped at one of the breakpoints
    struct Watch {
        WatchKind kind;
        uint32_t addr; // the address of the access that hit it
    };
    std::optional<Watch> watch;
    std::optional<int> exitStatus; // the program ended (W): nothing more to debug
    // Going back, the core reached the start of the run (the replaylog:begin stop reason).
    bool historyBegin = false;
    // Text for the debugger's console, sent with the stop (the verdict, say).
    std::string console;

    static StopReason trap() { return {}; }
    static StopReason interrupted() { return signalled(Signal::Interrupt); }
    static StopReason signalled(Signal s) {
        StopReason r;
        r.signal = s;
        return r;
    }
    static StopReason atBreakpoint(BreakType type) {
        StopReason r;
        r.breakpoint = type;
        return r;
    }
    static StopReason atWatchpoint(WatchKind kind, uint32_t addr) {
        StopReason r;
        r.watch = Watch{kind, addr};
        return r;
    }
    static StopReason exited(int status) {
        StopReason r;
        r.exitStatus = status;
        return r;
    }
    static StopReason atHistoryBegin() {
        StopReason r;
        r.historyBegin = true;
        return r;
    }
};

// A part of the address space as the debugger's memory map shows it.
struct MemoryRegion {
    enum class Kind { Ram, Rom, Io } kind;
    uint32_t base, size;
};

class InterruptPoll;

// What the server asks of the core it debugs. Every call comes while the core is halted, except
// the polls of the InterruptPoll handed to resume().
class DebugTarget {
  public:
    virtual ~DebugTarget() = default;

    virtual Registers readRegisters() = 0;
    // false: refused (the registers stay as they were), with why set to the reason when the
    // target gives one (the debugger shows it).
    virtual bool writeRegisters(const Registers &regs, std::string &why) = 0;
    // All of [addr, addr + len) or nothing (false). A debugger read has no side effect.
    virtual bool readMemory(uint32_t addr, uint8_t *dst, uint32_t len) = 0;
    // false: refused (nothing written).
    virtual bool writeMemory(uint32_t addr, const uint8_t *src, uint32_t len) = 0;

    // Kept by the target, never written into guest memory. false: refused.
    virtual bool insertBreakpoint(BreakType type, uint32_t addr, BreakKind kind) = 0;
    virtual bool removeBreakpoint(BreakType type, uint32_t addr, BreakKind kind) = 0;
    virtual bool insertWatchpoint(WatchKind kind, uint32_t addr, uint32_t len) = 0;
    virtual bool removeWatchpoint(WatchKind kind, uint32_t addr, uint32_t len) = 0;

    // Runs the core (one instruction for Step) until it stops. While it runs it calls
    // interrupt.poll() often (say before every instruction): once that returns true, it stops
    // and returns StopReason::interrupted() (or any reason it stopped for at that instruction).
    // A breakpoint stops the core before the instruction at its address runs, except for the
    // first instruction of a resume (gdb resumes from a breakpoint it stopped at). A watchpoint
    // stops it once the instruction that made the access has completed, the PC past it: gdb
    // expects an ARM core to stop before that instruction and steps over it itself, a step the
    // server then answers without running the core.
    virtual StopReason resume(Resume how, InterruptPoll &interrupt) = 0;

    // What the monitor commands print in the debugger's console (lines that end with a
    // newline): "monitor cycles", "monitor trace [N]" (the last count bus accesses), "monitor
    // chip ADDR [VALUE]" (a register of the chip model read, or set, without a bus access; or why
    // not), "monitor verdict". The server has checked the arguments.
    virtual std::string monitorCycles() = 0;
    virtual std::string monitorTrace(unsigned count) = 0;
    virtual std::string monitorChip(uint32_t addr, std::optional<uint32_t> value) = 0;
    virtual std::string monitorVerdict() = 0;

    // The memory the core has (none: the server announces no memory map).
    virtual std::vector<MemoryRegion> memoryMap() { return {}; }

    // A register of extraRegisterNames() by its index there (nothing: unavailable), and a write
    // of one (false: refused, with why).
    virtual std::optional<uint32_t> readExtraRegister(unsigned index) {
        (void)index;
        return std::nullopt;
    }
    virtual bool writeExtraRegister(unsigned index, uint32_t value, std::string &why) {
        (void)index;
        (void)value;
        why = "this target cannot write that register";
        return false;
    }

    // Whether resume() also goes back through the run (Resume::ReverseContinue: to the latest
    // earlier breakpoint or watchpoint hit, or the start; ReverseStep: one instruction).
    virtual bool reversible() { return false; }
    // "monitor goto CYCLE": true when the target takes the cycle (it may move there at once, or
    // at the next resume, which then stops there), text saying so; false with text saying why
    // it cannot.
    virtual bool monitorGoto(uint64_t cycle, std::string &text) {
        (void)cycle;
        text = "this target cannot move to a cycle";
        return false;
    }
};

// The memory map gdb reads with qXfer:memory-map:read.
std::string memoryMapXml(const std::vector<MemoryRegion> &regions);

// The connection to the debugger.
class Channel {
  public:
    virtual ~Channel() = default;
    // Appends what has arrived to bytes; with wait, waits until something has. false: the
    // connection is closed or failed (bytes may still have been appended).
    virtual bool receive(std::string &bytes, bool wait) = 0;
    // false: the connection is closed or failed.
    virtual bool send(std::string_view bytes) = 0;
};

class GdbServer;

// Whether the debugger wants the running core to stop: the interrupt byte arrived, or the
// connection is gone. poll() is cheap enough for an instruction hook: it counts down and looks
// at the connection once every interval calls.
class InterruptPoll {
  public:
    static constexpr uint32_t DEFAULT_INTERVAL = 4096;

    bool poll() {
        if (countdown_ > 1) {
            --countdown_;
            return false;
        }
        return check();
    }
    // Looks at the connection now (before a long step that would not poll, say).
    bool check();
    bool requested() const { return requested_; }
    void setInterval(uint32_t interval) { countdown_ = interval_ = interval == 0 ? 1 : interval; }

  private:
    friend class GdbServer;
    explicit InterruptPoll(GdbServer &server) : server_(server) {}
    void reset() {
        requested_ = false;
        countdown_ = interval_;
    }

    GdbServer &server_;
    uint32_t interval_ = DEFAULT_INTERVAL;
    uint32_t countdown_ = DEFAULT_INTERVAL;
    bool requested_ = false;
};

// The target description gdb reads as target.xml.
const std::string &targetXml();
// What "monitor help" prints.
const std::string &monitorHelp();

class GdbServer {
  public:
    enum class End {
        Detached,     // 'D': the run goes on without the debugger
        Killed,       // 'k'
        Exited,       // the target ended and the debugger was told (W)
        Disconnected, // the connection closed or failed
    };

    GdbServer(DebugTarget &target, Channel &channel);
    GdbServer(const GdbServer &) = delete;
    GdbServer &operator=(const GdbServer &) = delete;

    // Serves the debugger, the core halted (it stopped with `initial`), until the session ends.
    End serve(const StopReason &initial = StopReason::trap());

    // What the target's resume() polls (its interval may be set before serving).
    InterruptPoll &interruptPoll() { return interrupt_; }

    // What a packet asks of the session.
    struct Action {
        enum class Kind { Reply, Resume, Detach, Kill } kind = Kind::Reply;
        std::string reply;
        bool answer = true;  // send the reply ('k' has none)
        std::string console; // sent as console output before the reply
        Resume how = Resume::Continue;
        std::optional<uint32_t> resumeAt; // 'c ADDR', 's ADDR'
        bool endAcks = false;             // no acknowledgements once the reply has gone
    };

    // A packet's handler: the server it serves and what follows the row's prefix in the packet.
    using Handler = Action (*)(GdbServer &server, std::string_view args);
    // A row of the packet table: the packets it takes, by a prefix, and their handler.
    struct PacketRow {
        enum class Match {
            Whole,  // the packet is the prefix, nothing more
            Prefix, // the packet starts with the prefix (or is it)
        };
        std::string_view prefix;
        Match match;
        Handler handle;

        bool matches(std::string_view packet) const;
        // Whether this row takes every packet that `later` takes: after this one, `later` is
        // never reached.
        bool shadows(const PacketRow &later) const;
    };
    // The packets the server answers (dispatch.cpp), in the order it tries them: a packet goes to
    // the first row that matches it. No row shadows a row after it, so that is also the row with
    // the longest prefix that matches, a whole match before a prefix one of the same text.
    static const std::vector<PacketRow> &packetTable();
    // The row a packet goes to; nullptr for a packet the server does not know (it answers with
    // the empty reply).
    static const PacketRow *findPacket(std::string_view packet);

  private:
    friend class InterruptPoll;

    Action dispatch(std::string_view packet);
    std::string stopReply(const StopReason &stop);
    std::string querySupported(std::string_view features);
    std::string readFeatures(std::string_view args);
    std::string readMemoryMap(std::string_view args);
    static std::string xferPart(const std::string &object, std::string_view range);
    Action monitor(std::string_view hexCommand);

    // The next input, waiting for it when there is none; false when the connection is gone.
    bool nextInput(Input &input);
    // Decodes what has arrived (with wait, once something has); false when the connection is
    // gone.
    bool pump(bool wait);
    bool sendPacket(std::string_view payload);
    bool sendConsole(std::string_view text);
    bool sendRaw(std::string_view bytes);
    // Runs the target; false when the connection went away meanwhile.
    bool run(const Action &action, StopReason &stop);

    DebugTarget &target_;
    Channel &channel_;
    PacketDecoder decoder_;
    std::deque<Input> pending_;
    std::vector<Input> scratch_;
    InterruptPoll interrupt_;
    StopReason last_;
    bool noAck_ = false;
    bool connected_ = true;
    bool clientSwbreak_ = false; // gdb understands swbreak: / hwbreak: in stop replies
    bool clientHwbreak_ = false;
    // The last stop was at a watchpoint, going forward: gdb's next step only steps over the
    // access.
    bool watchStepPending_ = false;
};

} // namespace sim::gdb
