// The debugger session on real runs of the functions of gdb_session.elf (session.S), driven
// through its packets over TCP as a debugger drives it: watchpoints at the edges of a range, the
// interrupt in a counted wait, stops and their reasons, register writes, the chip model's
// registers read as memory, the monitor commands and a debugger that hangs up.

#include <gtest/gtest.h>

#include <poll.h>
#include <sys/socket.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/simulator.h"
#include "gdb/packet.h"
#include "gdb/session.h"
#include "image/elf.h"
#include "wire.h"

namespace {

using gdbtest::Client;
using gdbtest::framed;

const sim::ElfImage &image() {
    static const sim::ElfImage loaded = sim::loadElfImage(GDB_SESSION_PROGRAM);
    return loaded;
}

uint32_t addressOf(const std::string &function) {
    static sim::Simulator simulator(image(), sim::SimConfig{});
    const std::optional<sim::FunctionEntry> f = simulator.symbols().function(function);
    EXPECT_TRUE(f) << function;
    return f ? f->addr : 0;
}

std::string hex8(uint32_t v) {
    char buf[12];
    std::snprintf(buf, sizeof buf, "%08x", static_cast<unsigned>(v));
    return buf;
}

// The value of register NN ("0f" the pc) in a stop reply.
std::optional<uint32_t> stopRegister(const std::string &reply, const std::string &nn) {
    const size_t at = reply.find(";" + nn + ":");
    if (at == std::string::npos)
        return std::nullopt;
    return static_cast<uint32_t>(std::stoul(reply.substr(at + 4, 8), nullptr, 16));
}

// A call of a function of the program under a debugger session on a free port, and the
// debugger's side of its connection.
class DebuggedCall {
  public:
    struct Options {
        std::vector<uint32_t> args;
        uint64_t maxCycles = 100000000;
        bool acks = false; // keep acknowledgements on (else QStartNoAckMode first)
        bool timerStuck = false;
    };

    DebuggedCall(const std::string &function, const Options &o)
        : session_(sim::gdb::Endpoint{"127.0.0.1", 0}), acks_(o.acks) {
        config_.maxCycles = o.maxCycles;
        config_.timerStuck = o.timerStuck;
        config_.warn = [this](const std::string &line) { said("warning: " + line); };
        config_.progress = [this](const sim::Progress &p) {
            said("progress: " + std::to_string(p.cycles) + " cycles");
        };
        session_.attachTo(config_);
        thread_ = std::thread([this, function, args = o.args] {
            status_ = session_.debug(
                [this, &function, &args] {
                    sim::Simulator simulator(image(), config_);
                    result_ = simulator.call(function, args);
                    return 0;
                },
                [this](const std::string &note) {
                    std::lock_guard<std::mutex> lock(notesMutex_);
                    notes_ += note + "\n";
                });
        });
        client_ = std::make_unique<Client>(session_.port());
        if (!acks_) {
            client_->send(framed("QStartNoAckMode"));
            EXPECT_EQ(reply(), "OK");
        }
        EXPECT_EQ(ask("qSupported:swbreak+;hwbreak+").substr(0, 11), "PacketSize=");
    }
    ~DebuggedCall() { finish(); }

    // The next packet the session sends that is no console output (which goes to console),
    // acknowledged when acknowledgements are on and `acknowledge`; "<none>" when nothing
    // comes within the time.
    std::string reply(bool acknowledge = true, int timeoutMs = 30000) {
        for (;;) {
            if (std::optional<std::string> packet = gdbtest::takePacket(input_)) {
                const std::string &payload = *packet;
                if (acks_ && acknowledge)
                    client_->send("+");
                if (payload.size() > 1 && payload[0] == 'O' && payload != "OK") {
                    console += sim::gdb::fromHex(payload.substr(1)).value_or("<not hex>");
                    if (!acknowledge)
                        return "O";
                    continue;
                }
                return payload;
            }
            pollfd p{client_->fd, POLLIN, 0};
            if (::poll(&p, 1, timeoutMs) <= 0)
                return "<none>";
            char buf[4096];
            const ssize_t n = ::recv(client_->fd, buf, sizeof buf, 0);
            if (n <= 0)
                return "<closed>";
            input_.append(buf, static_cast<size_t>(n));
        }
    }
    std::string ask(const std::string &payload) {
        client_->send(framed(payload));
        return reply();
    }
    // A monitor command: what it printed, then its reply (OK or an error).
    std::string monitor(const std::string &command, std::string *replied = nullptr) {
        console.clear();
        const std::string r = ask("qRcmd," + sim::gdb::toHex(command));
        if (replied)
            *replied = r;
        else
            EXPECT_EQ(r, "OK") << command;
        return console;
    }
    uint64_t cycles() {
        const std::string text = monitor("cycles");
        return std::stoull(text);
    }
    std::vector<uint32_t> registers() {
        const std::string g = ask("g");
        std::vector<uint32_t> regs;
        for (size_t i = 0; i + 8 <= g.size(); i += 8)
            regs.push_back(static_cast<uint32_t>(std::stoul(g.substr(i, 8), nullptr, 16)));
        EXPECT_EQ(regs.size(), 17u) << g;
        return regs;
    }
    void send(const std::string &bytes) { client_->send(bytes); }

    // Hangs up (when still connected) and waits for the run to end.
    void finish() {
        client_.reset();
        if (thread_.joinable())
            thread_.join();
    }
    std::string notes() {
        std::lock_guard<std::mutex> lock(notesMutex_);
        return notes_;
    }
    // The warnings and progress lines the run passed on, one a line, in order.
    std::string outputs() {
        std::lock_guard<std::mutex> lock(notesMutex_);
        return outputs_;
    }
    const sim::RunResult &result() const { return result_; }

    std::string console;

  private:
    sim::SimConfig config_;
    sim::GdbSession session_;
    bool acks_;
    std::thread thread_;
    std::unique_ptr<Client> client_;
    std::string input_;
    sim::RunResult result_;
    int status_ = -1;
    std::mutex notesMutex_;
    std::string notes_;
    std::string outputs_;

    void said(const std::string &line) {
        std::lock_guard<std::mutex> lock(notesMutex_);
        outputs_ += line + "\n";
    }
};

DebuggedCall::Options noOptions() {
    return {};
}

// ---- watchpoints, on edges(): bytes at 0x2003 and 0x2008 written and read, then 0x2006
// written and 0x2005 read.

constexpr uint32_t AFTER_WRITE_INSIDE = 28; // the pc past the store to 0x2006
constexpr uint32_t AFTER_READ_INSIDE = 32;  // past the load from 0x2005

struct WatchCase {
    const char *name;
    std::vector<std::string> packets; // each answered OK
    std::string stop;                 // the stop reply up to the thread
    uint32_t pcOffset;                // from edges
};

const WatchCase WATCH_CASES[] = {
    {.name = "WriteWatchSkipsTheBytesJustOutsideAndNamesTheByteWritten",
     .packets = {"Z2,2004,4"},
     .stop = "T05watch:00002006;",
     .pcOffset = AFTER_WRITE_INSIDE},
    {.name = "ReadWatchSkipsTheWriteInside",
     .packets = {"Z3,2004,4"},
     .stop = "T05rwatch:00002005;",
     .pcOffset = AFTER_READ_INSIDE},
    {.name = "AccessWatchStopsAtTheFirstAccessInside",
     .packets = {"Z4,2004,4"},
     .stop = "T05awatch:00002006;",
     .pcOffset = AFTER_WRITE_INSIDE},
    {.name = "TheByteJustBelowIsInsideARangeEndingThere",
     .packets = {"Z2,2000,4"},
     .stop = "T05watch:00002003;",
     .pcOffset = 12},
    {.name = "TheByteJustAboveIsInsideARangeStartingThere",
     .packets = {"Z3,2008,1"},
     .stop = "T05rwatch:00002008;",
     .pcOffset = 24},
    // Each kind removed both when it was set first and when it was set last.
    {.name = "RemovingTheWriteWatchSetFirstKeepsTheReadWatch",
     .packets = {"Z2,2004,4", "Z3,2004,4", "z2,2004,4"},
     .stop = "T05rwatch:00002005;",
     .pcOffset = AFTER_READ_INSIDE},
    {.name = "RemovingTheWriteWatchSetLastKeepsTheReadWatch",
     .packets = {"Z3,2004,4", "Z2,2004,4", "z2,2004,4"},
     .stop = "T05rwatch:00002005;",
     .pcOffset = AFTER_READ_INSIDE},
    {.name = "RemovingTheReadWatchSetFirstKeepsTheWriteWatch",
     .packets = {"Z3,2004,4", "Z2,2004,4", "z3,2004,4"},
     .stop = "T05watch:00002006;",
     .pcOffset = AFTER_WRITE_INSIDE},
    {.name = "RemovingTheReadWatchSetLastKeepsTheWriteWatch",
     .packets = {"Z2,2004,4", "Z3,2004,4", "z3,2004,4"},
     .stop = "T05watch:00002006;",
     .pcOffset = AFTER_WRITE_INSIDE},
    {.name = "RemovingTheAccessWatchKeepsTheWriteWatch",
     .packets = {"Z2,2004,4", "Z4,2004,4", "z4,2004,4"},
     .stop = "T05watch:00002006;",
     .pcOffset = AFTER_WRITE_INSIDE},
};

class GdbSessionWatch : public testing::TestWithParam<WatchCase> {};

TEST_P(GdbSessionWatch, StopsAtTheAccessItCovers) {
    const WatchCase &c = GetParam();
    DebuggedCall run("edges", noOptions());
    for (const std::string &p : c.packets)
        EXPECT_EQ(run.ask(p), "OK") << p;
    const std::string stop = run.ask("c");
    EXPECT_EQ(stop.substr(0, c.stop.size()), c.stop) << stop;
    EXPECT_EQ(stopRegister(stop, "0f"), addressOf("edges") + c.pcOffset) << stop;
}

INSTANTIATE_TEST_SUITE_P(Edges, GdbSessionWatch, testing::ValuesIn(WATCH_CASES),
                         [](const testing::TestParamInfo<WatchCase> &i) { return i.param.name; });

// wait(1000) polls the timer in a loop that idle counting counts without a debugger: a read
// watchpoint on the timer stops after every read all the same, at the cycle it ran.
TEST(GdbSessionIdle, AWatchedTimerReadStopsInsideACountedWait) {
    DebuggedCall run("wait", {.args = {1000}, .maxCycles = 100000000, .acks = false});
    EXPECT_EQ(run.ask("Z3,d800010,4"), "OK");
    const uint32_t wait = addressOf("wait");
    // {pc past the read, cycles}: the read before the loop, then two passes of it.
    const std::pair<uint32_t, uint64_t> stops[] = {{wait + 8, 2}, {wait + 16, 4}, {wait + 16, 7}};
    for (const auto &[pc, cycles] : stops) {
        const std::string stop = run.ask("c");
        EXPECT_EQ(stop.substr(0, 19), "T05rwatch:0d800010;") << stop;
        EXPECT_EQ(stopRegister(stop, "0f"), pc) << stop;
        EXPECT_EQ(run.cycles(), cycles);
    }
}

// A wait for 0xF0000000 ticks with idle counting on, longer than the budget of 2^30 cycles,
// which takes the run seconds to count: Ctrl-C stops it within a counted stretch, long before
// the budget ends it.
TEST(GdbSessionIdle, TheInterruptStopsALongCountedWait) {
    constexpr uint64_t BUDGET = uint64_t{1} << 30;
    DebuggedCall run("wait", {.args = {0xF0000000u}, .maxCycles = BUDGET, .acks = false});
    run.send(framed("c"));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    run.send("\x03");
    const std::string stop = run.reply(true, 20000);
    EXPECT_EQ(stop.substr(0, 13), "T02thread:01;") << stop;
    const uint64_t at = run.cycles();
    EXPECT_GT(at, 0u);
    EXPECT_LT(at, BUDGET);
    run.send(framed("k"));
    run.finish();
    EXPECT_GT(run.result().skippedPasses, 0u);
    EXPECT_EQ(run.result().verdict.text, "killed by the debugger");
}

// "monitor goto" far past a long counted wait, with no budget to end it: the continue that
// makes the move stops at Ctrl-C with its stop reply, short of the cycle, and says so.
TEST(GdbSessionIdle, TheInterruptStopsALongGoto) {
    DebuggedCall run("wait", {.args = {0xF0000000u}, .maxCycles = UINT64_MAX, .acks = false});
    run.monitor("goto 1000000000000");
    run.send(framed("c"));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    run.send("\x03");
    const std::string stop = run.reply(true, 20000);
    EXPECT_EQ(stop.substr(0, 13), "T02thread:01;") << stop;
    const uint64_t at = run.cycles();
    EXPECT_GT(at, 0u);
    EXPECT_LT(at, uint64_t{1000000000000});
    run.send(framed("k"));
    run.finish();
    EXPECT_EQ(run.result().verdict.text, "killed by the debugger");
}

// ---- stops and breakpoints

struct StopCase {
    const char *name;
    const char *function;
    // Breakpoints at offsets from the function, with bit 0 of the address as given.
    std::vector<uint32_t> breakAt;
    std::string resume;
    std::string stop; // the stop reply up to its registers
    std::optional<uint32_t> pcOffset;
    std::string console; // how the console text begins
};

const StopCase STOP_CASES[] = {
    {.name = "ASupervisorCallVerdictIsATrap",
     .function = "trap",
     .breakAt = {},
     .resume = "c",
     .stop = "T05thread:01;",
     .pcOffset = std::nullopt,
     .console = "bootsim: verdict FAILED: software interrupt exception: svc 0x00000012 at "},
    {.name = "AStepOntoABreakpointIsASoftwareBreak",
     .function = "thumbCount",
     .breakAt = {2},
     .resume = "s",
     .stop = "T05swbreak:;thread:01;",
     .pcOffset = 2,
     .console = ""},
    {.name = "AStepElsewhereIsAPlainTrap",
     .function = "thumbCount",
     .breakAt = {4},
     .resume = "s",
     .stop = "T05thread:01;",
     .pcOffset = 2,
     .console = ""},
    {.name = "ABreakpointWithTheThumbBitSetMatches",
     .function = "thumbCount",
     .breakAt = {4 | 1},
     .resume = "c",
     .stop = "T05swbreak:;thread:01;",
     .pcOffset = 4,
     .console = ""},
};

class GdbSessionStop : public testing::TestWithParam<StopCase> {};

TEST_P(GdbSessionStop, ReportsWhyTheCoreStopped) {
    const StopCase &c = GetParam();
    DebuggedCall run(c.function, noOptions());
    const uint32_t base = addressOf(c.function);
    for (uint32_t offset : c.breakAt) {
        char packet[32];
        std::snprintf(packet, sizeof packet, "Z0,%x,2", static_cast<unsigned>(base + offset));
        EXPECT_EQ(run.ask(packet), "OK") << packet;
    }
    const std::string stop = run.ask(c.resume);
    EXPECT_EQ(stop.substr(0, c.stop.size()), c.stop) << stop;
    EXPECT_EQ(stop.substr(c.stop.size(), 3), "0d:") << stop;
    if (c.pcOffset) {
        EXPECT_EQ(stopRegister(stop, "0f"), base + *c.pcOffset) << stop;
    }
    EXPECT_EQ(run.console.substr(0, c.console.size()), c.console) << run.console;
}

INSTANTIATE_TEST_SUITE_P(Stops, GdbSessionStop, testing::ValuesIn(STOP_CASES),
                         [](const testing::TestParamInfo<StopCase> &i) { return i.param.name; });

// ---- steps over a bl, its halves on either side of a page's end or inside one page: one step
// each way, never stopping between its halves.

struct PairStep {
    const char *move;  // a packet that resumes the core
    const char *stop;  // the stop reply up to its registers
    uint32_t pcOffset; // where it stops: from the caller, or from thumbCount when inCallee
    bool inCallee;
    uint64_t cycle;
};

struct PairStepCase {
    const char *name;
    const char *function;
    std::vector<PairStep> steps;
};

constexpr const char *TRAP = "T05thread:01;";
const std::vector<PairStep> STEPS_OVER_A_BL = {
    {"s", TRAP, 2, false, 1},                             // onto the bl
    {"s", TRAP, 0, true, 2},                              // over it, into thumbCount
    {"bs", TRAP, 2, false, 1},                            // back onto the bl
    {"s", TRAP, 0, true, 2},                              // over it again
    {"s", TRAP, 2, true, 3},                              // on in thumbCount
    {"bc", "T05replaylog:begin;thread:01;", 0, false, 0}, // back to the start
    {"s", TRAP, 2, false, 1},                             // onto the bl again
    {"s", TRAP, 0, true, 2},                              // and over it
};

const PairStepCase PAIR_STEP_CASES[] = {
    {.name = "BlStraddlingAPageEnd", .function = "straddledCall", .steps = STEPS_OVER_A_BL},
    {.name = "BlInsideAPage", .function = "inPageCall", .steps = STEPS_OVER_A_BL},
};

class GdbSessionPairStep : public testing::TestWithParam<PairStepCase> {};

TEST_P(GdbSessionPairStep, StepsOverTheWholeBl) {
    const PairStepCase &c = GetParam();
    DebuggedCall run(c.function, noOptions());
    const uint32_t caller = addressOf(c.function), callee = addressOf("thumbCount");
    for (const PairStep &step : c.steps) {
        const std::string stop = run.ask(step.move);
        EXPECT_EQ(stop.substr(0, std::strlen(step.stop) + 3), std::string(step.stop) + "0d:")
            << step.move << ": " << stop;
        EXPECT_EQ(stopRegister(stop, "0f"), (step.inCallee ? callee : caller) + step.pcOffset)
            << step.move << " to cycle " << step.cycle << ": " << stop;
        EXPECT_EQ(run.cycles(), step.cycle) << step.move;
    }
    // Push, bl, thumbCount's five instructions and pop.
    EXPECT_EQ(run.ask("c").substr(0, 13), TRAP);
    EXPECT_EQ(run.cycles(), 8u);
    EXPECT_EQ(run.ask("c"), "W00");
    run.finish();
    EXPECT_EQ(run.result().r0, 6u);
    EXPECT_EQ(run.result().cycles, 8u);
}

INSTANTIATE_TEST_SUITE_P(Steps, GdbSessionPairStep, testing::ValuesIn(PAIR_STEP_CASES),
                         [](const testing::TestParamInfo<PairStepCase> &i) {
                             return i.param.name;
                         });

// ---- register writes at the first instruction of trap() (ARM, supervisor mode)

constexpr uint32_t CPSR_T = 1u << 5, CPSR_E = 1u << 9, CPSR_J = 1u << 24, CPSR_N = 1u << 31;

struct CpsrCase {
    const char *name;
    bool whole;       // all registers in a G packet, else the CPSR alone in a P packet
    uint32_t flip;    // bits of the CPSR changed
    uint32_t mode;    // a mode put in its place, or 0
    std::string said; // what the error reply says, or empty: written
};

const CpsrCase CPSR_CASES[] = {
    {.name = "TheEBitAlone", .whole = false, .flip = CPSR_E, .mode = 0, .said = "the E bit"},
    {.name = "TheEBitInAllRegisters",
     .whole = true,
     .flip = CPSR_E,
     .mode = 0,
     .said = "the E bit"},
    {.name = "TheEBitWithTheTBit",
     .whole = false,
     .flip = CPSR_E | CPSR_T,
     .mode = 0,
     .said = "the E bit"},
    {.name = "TheJBit", .whole = false, .flip = CPSR_J, .mode = 0, .said = "Java state"},
    {.name = "NoModeOfTheCore", .whole = false, .flip = 0, .mode = 0x15, .said = "no mode"},
    {.name = "AFlag", .whole = false, .flip = CPSR_N, .mode = 0, .said = ""},
    {.name = "AnotherMode", .whole = true, .flip = 0, .mode = 0x1F, .said = ""},
};

class GdbSessionCpsr : public testing::TestWithParam<CpsrCase> {};

TEST_P(GdbSessionCpsr, WrittenAsACoreWouldOrRefusedWithTheReason) {
    const CpsrCase &c = GetParam();
    DebuggedCall run("trap", noOptions());
    std::vector<uint32_t> regs = run.registers();
    ASSERT_EQ(regs.size(), 17u);
    const uint32_t before = regs[16];
    uint32_t cpsr = before ^ c.flip;
    if (c.mode)
        cpsr = (cpsr & ~0x1Fu) | c.mode;
    std::string reply;
    if (c.whole) {
        regs[16] = cpsr;
        std::string g = "G";
        for (uint32_t v : regs)
            g += hex8(v);
        reply = run.ask(g);
    } else {
        reply = run.ask("P19=" + hex8(cpsr));
    }
    const uint32_t after = run.registers().at(16);
    if (c.said.empty()) {
        EXPECT_EQ(reply, "OK");
        EXPECT_EQ(after, cpsr);
    } else {
        EXPECT_EQ(reply.substr(0, 2), "E.") << reply;
        EXPECT_NE(reply.find(c.said), std::string::npos) << reply;
        EXPECT_EQ(after, before);
    }
}

INSTANTIATE_TEST_SUITE_P(Writes, GdbSessionCpsr, testing::ValuesIn(CPSR_CASES),
                         [](const testing::TestParamInfo<CpsrCase> &i) { return i.param.name; });

// ---- the chip model's registers read as memory: 16-bit ones as two bytes each, most
// significant first, like the 32-bit ones; holes and unmapped memory answer E03.

struct MemoryCase {
    const char *name;
    std::string request;
    std::string reply;
};

const MemoryCase MEMORY_CASES[] = {
    {.name = "TwoSixteenBitRegistersAsOneWord", .request = "md8b4074,4", .reply = "1234abcd"},
    {.name = "TheFirstSixteenBitRegister", .request = "md8b4074,2", .reply = "1234"},
    {.name = "TheLowByteOfTheFirst", .request = "md8b4075,1", .reply = "34"},
    {.name = "TheSecondSixteenBitRegister", .request = "md8b4076,2", .reply = "abcd"},
    {.name = "TheHighByteOfTheSecond", .request = "md8b4076,1", .reply = "ab"},
    {.name = "TheMiddleOfAThirtyTwoBitRegister", .request = "md8000e1,2", .reply = "2233"},
    {.name = "AHoleBeforeTheSixteenBitRegisters", .request = "md8b4072,4", .reply = "E03"},
    {.name = "UnmappedMemory", .request = "m40000000,4", .reply = "E03"},
};

class GdbSessionMemory : public testing::TestWithParam<MemoryCase> {};

TEST_P(GdbSessionMemory, ReadsWhatTheModelHolds) {
    const MemoryCase &c = GetParam();
    DebuggedCall run("trap", noOptions());
    run.monitor("chip 0x0D8B4074 0x1234");
    run.monitor("chip 0x0D8B4076 0xABCD");
    run.monitor("chip 0x0D8000E0 0x11223344");
    EXPECT_EQ(run.ask(c.request), c.reply);
}

INSTANTIATE_TEST_SUITE_P(Reads, GdbSessionMemory, testing::ValuesIn(MEMORY_CASES),
                         [](const testing::TestParamInfo<MemoryCase> &i) { return i.param.name; });

// ---- monitor commands, after twoReaders() returned: its accesses are R32 0x0D800214 twice,
// once in readOnce, once more.

struct MonitorCase {
    const char *name;
    std::string command;
    std::string console;
    std::string reply = "OK";
};

const std::string CHIP_ID = "R32 0x0D800214 0x00000010  ";
const std::string IDENTITY = "  ACR 0x214 chip identity\n";

const MonitorCase MONITOR_CASES[] = {
    {.name = "TraceShowsRepeatedAccessesAndTheirFunctions",
     .command = "trace 4",
     .console = CHIP_ID + "twoReaders" + IDENTITY + CHIP_ID + "twoReaders" + IDENTITY + CHIP_ID +
                "readOnce" + IDENTITY + CHIP_ID + "twoReaders" + IDENTITY},
    {.name = "TraceOfTheLastTwo",
     .command = "trace 2",
     .console = CHIP_ID + "readOnce" + IDENTITY + CHIP_ID + "twoReaders" + IDENTITY},
    {.name = "TraceOfMoreThanThereAre",
     .command = "trace 5",
     .console = CHIP_ID + "twoReaders" + IDENTITY + CHIP_ID + "twoReaders" + IDENTITY + CHIP_ID +
                "readOnce" + IDENTITY + CHIP_ID + "twoReaders" + IDENTITY +
                "(the last 4 bus accesses: fewer than the 5 asked for are kept)\n"},
    {.name = "ChipRefusesAnAddressInsideARegister",
     .command = "chip 0x0D800195",
     .console = "0x0D800195 is no register of the chip model\n"},
    {.name = "ChipRefusesAnAddressInsideASixteenBitRegister",
     .command = "chip 0x0D8B4075",
     .console = "0x0D8B4075 is no register of the chip model\n"},
    {.name = "ChipRefusesAnAddressInsideARegisterOutsideTheAcr",
     .command = "chip 0x0D0400A6 1",
     .console = "0x0D0400A6 is no register of the chip model\n"},
    {.name = "ChipRefusesAValueTooWideForASixteenBitRegister",
     .command = "chip 0x0D8B4074 0x10000",
     .console = "0x00010000 is wider than the 16-bit register 0x0D8B4074 (memory controller DDR "
                "index)\n"},
    {.name = "ChipRefusesExtraWords",
     .command = "chip 0x0D800194 1 2",
     .console = "monitor: unknown command \"chip 0x0D800194 1 2\"; monitor help lists them\n"},
    {.name = "ChipPrintsASixteenBitRegisterWithFourDigits",
     .command = "chip 0x0D8B4074",
     .console = "0x0D8B4074 (memory controller DDR index) = 0x0000\n"},
    {.name = "ChipPrintsAThirtyTwoBitRegisterWithEightDigits",
     .command = "chip 0x0D8000E0",
     .console = "0x0D8000E0 (ACR 0x0E0 IOP GPIO output) = 0x00000000\n"},
};

class GdbSessionMonitor : public testing::TestWithParam<MonitorCase> {};

TEST_P(GdbSessionMonitor, PrintsExactly) {
    const MonitorCase &c = GetParam();
    DebuggedCall run("twoReaders", noOptions());
    const std::string end = run.ask("c");
    EXPECT_EQ(end.substr(0, 3), "T05") << end;
    std::string reply;
    EXPECT_EQ(run.monitor(c.command, &reply), c.console);
    EXPECT_EQ(reply, c.reply);
}

INSTANTIATE_TEST_SUITE_P(Commands, GdbSessionMonitor, testing::ValuesIn(MONITOR_CASES),
                         [](const testing::TestParamInfo<MonitorCase> &i) { return i.param.name; });

// "monitor cycles" once the function has returned: the time is cycles / MHz, to two places.
struct CyclesCase {
    const char *name;
    const char *function;
    uint32_t arg;
    std::string console;
};

const CyclesCase CYCLES_CASES[] = {
    {.name = "AFewCycles",
     .function = "twoReaders",
     .arg = 0,
     .console = "10 cycles, 0.06 us at 162 MHz\n"},
    {.name = "AWaitOfAThousandTicks",
     .function = "wait",
     .arg = 1000,
     .console = "128005 cycles, 790.15 us at 162 MHz\n"},
};

class GdbSessionCycles : public testing::TestWithParam<CyclesCase> {};

TEST_P(GdbSessionCycles, TellTheTimeAtTheChipClock) {
    const CyclesCase &c = GetParam();
    DebuggedCall run(c.function, {.args = {c.arg}, .maxCycles = 100000000, .acks = false});
    EXPECT_EQ(run.ask("c").substr(0, 3), "T05");
    EXPECT_EQ(run.monitor("cycles"), c.console);
}

INSTANTIATE_TEST_SUITE_P(Commands, GdbSessionCycles, testing::ValuesIn(CYCLES_CASES),
                         [](const testing::TestParamInfo<CyclesCase> &i) { return i.param.name; });

// What "monitor trace" prints is bounded in bytes: at most the accesses its ring keeps, however
// many are asked for, each naming its function cut at 256 bytes with the name's length.
TEST(GdbSessionTrace, AHugeCountOnAStuckTimerGivesTheRingsAccesses) {
    DebuggedCall run("wait",
                     {.args = {10}, .maxCycles = 2000000, .acks = false, .timerStuck = true});
    EXPECT_EQ(run.ask("c").substr(0, 3), "T18");
    std::string expected;
    for (int i = 0; i < 256; ++i)
        expected += "R32 0x0D800010 0x00000000  wait  ACR 0x010 timer\n";
    expected += "(the last 256 bus accesses: fewer than the 4294967295 asked for are kept)\n";
    EXPECT_EQ(run.monitor("trace 4294967295"), expected);
}

TEST(GdbSessionTrace, ALongFunctionNameIsCut) {
    const std::string name = "reader_" + std::string(293, 'x');
    DebuggedCall run(name, noOptions());
    EXPECT_EQ(run.ask("c").substr(0, 3), "T05");
    EXPECT_EQ(run.monitor("trace 1"), CHIP_ID + name.substr(0, 256) + "...(300 bytes)" + IDENTITY);
}

// ---- going back in the run's history

// What the core shows: its registers, a word of RAM and a register of the chip model.
std::string coreState(DebuggedCall &run) {
    return run.ask("g") + "\n" + run.ask("m2000,4") + "\n" + run.monitor("chip 0x0D8000E0");
}

// Moves through the run: "monitor ..." commands, else packets that resume the core, each
// answered with a stop.
void move(DebuggedCall &run, const std::vector<std::string> &moves) {
    for (const std::string &m : moves) {
        if (m.rfind("monitor goto ", 0) == 0) {
            // The goto is made by the continue after it, which stops at the cycle.
            run.monitor(m.substr(8));
            const std::string stop = run.ask("c");
            EXPECT_EQ(stop.substr(0, 1), "T") << m << ": " << stop;
        } else if (m.rfind("monitor ", 0) == 0) {
            run.monitor(m.substr(8));
        } else {
            const std::string stop = run.ask(m);
            EXPECT_EQ(stop.substr(0, 1), "T") << m << ": " << stop;
        }
    }
}

// thumbCount() (r0 = 0, 1, 3, 6 at cycles 1..4) stepped to cycle 2, where the debugger sets
// r0, a word of RAM and a register of the chip model, then on to cycle 4; what it showed at
// each cycle is kept.
class ChangedRun {
  public:
    static constexpr uint32_t SET_R0 = 0x64;

    ChangedRun() : run("thumbCount", noOptions()) {
        for (int cycle = 0; cycle <= 4; ++cycle) {
            if (cycle > 0) {
                EXPECT_EQ(run.ask("s").substr(0, 3), "T05");
            }
            EXPECT_EQ(run.cycles(), uint64_t(cycle));
            if (cycle == 2) {
                EXPECT_EQ(run.ask("P0=" + hex8(SET_R0)), "OK");
                EXPECT_EQ(run.ask("M2000,4:11223344"), "OK");
                run.monitor("chip 0x0D8000E0 0x5");
            }
            shown.push_back(coreState(run));
        }
    }

    DebuggedCall run;
    std::vector<std::string> shown; // by cycle: at 2 as the debugger changed it
};

struct ChangeCase {
    const char *name;
    std::vector<std::string> moves; // from cycle 4
    uint64_t cycle;                 // where the core is then
};

const ChangeCase CHANGE_CASES[] = {
    {.name = "BackOntoTheChange", .moves = {"bs", "bs"}, .cycle = 2},
    {.name = "BackBeforeTheChange", .moves = {"bs", "bs", "bs"}, .cycle = 1},
    {.name = "BackToTheStart", .moves = {"bc"}, .cycle = 0},
    {.name = "StepOntoTheChangeAgain", .moves = {"bs", "bs", "bs", "s"}, .cycle = 2},
    {.name = "StepPastTheChangeAgain", .moves = {"bs", "bs", "bs", "s", "s"}, .cycle = 3},
    {.name = "GotoTheStartThenStepPastTheChange",
     .moves = {"monitor goto 0", "s", "s", "s"},
     .cycle = 3},
    {.name = "GotoBeforeTheChangeThenGotoPastIt",
     .moves = {"monitor goto 1", "monitor goto 4"},
     .cycle = 4},
    {.name = "GotoTheChangeFromTheStart",
     .moves = {"monitor goto 0", "monitor goto 2"},
     .cycle = 2},
};

class GdbSessionChange : public testing::TestWithParam<ChangeCase> {};

TEST_P(GdbSessionChange, TheCoreShowsWhatItHeldAtThatCycle) {
    const ChangeCase &c = GetParam();
    ChangedRun changed;
    move(changed.run, c.moves);
    EXPECT_EQ(changed.run.cycles(), c.cycle);
    EXPECT_EQ(coreState(changed.run), changed.shown.at(c.cycle));
}

INSTANTIATE_TEST_SUITE_P(GoingBack, GdbSessionChange, testing::ValuesIn(CHANGE_CASES),
                         [](const testing::TestParamInfo<ChangeCase> &i) { return i.param.name; });

// How the run of ChangedRun ends after going back: where, with what in r0 and why.
struct EndCase {
    const char *name;
    std::vector<std::string> moves; // from cycle 4
    std::string last;               // the packet that lets the run go on or ends it
    std::string answer;             // how its answer begins (none awaited for a kill)
    uint64_t cycles;
    uint32_t r0;
    std::string verdict;
};

const std::string RETURNED = "returned from thumbCount";

const EndCase END_CASES[] = {
    {.name = "KilledBackBeforeTheChangeEndsAtTheFurthestCycle",
     .moves = {"bs", "bs", "bs"},
     .last = "k",
     .answer = "",
     .cycles = 4,
     .r0 = ChangedRun::SET_R0 + 2 + 3,
     .verdict = "killed by the debugger"},
    {.name = "KilledAfterSteppingPastTheChangeAgainEndsAtTheFurthestCycle",
     .moves = {"monitor goto 0", "s", "s", "s"},
     .last = "k",
     .answer = "",
     .cycles = 4,
     .r0 = ChangedRun::SET_R0 + 2 + 3,
     .verdict = "killed by the debugger"},
    {.name = "ContinuedFromTheStartReturnsWhatTheChangeMade",
     .moves = {"monitor goto 0"},
     .last = "c",
     .answer = "T05",
     .cycles = 5,
     .r0 = ChangedRun::SET_R0 + 2 + 3,
     .verdict = RETURNED},
    {.name = "DetachedFromTheStartReturnsWhatTheChangeMade",
     .moves = {"bc"},
     .last = "D",
     .answer = "OK",
     .cycles = 5,
     .r0 = ChangedRun::SET_R0 + 2 + 3,
     .verdict = RETURNED},
};

class GdbSessionEndAfterGoingBack : public testing::TestWithParam<EndCase> {};

TEST_P(GdbSessionEndAfterGoingBack, EndsWhereTheDebuggerLeftTheRun) {
    const EndCase &c = GetParam();
    ChangedRun changed;
    move(changed.run, c.moves);
    if (c.answer.empty()) {
        changed.run.send(framed(c.last));
    } else {
        const std::string answer = changed.run.ask(c.last);
        EXPECT_EQ(answer.substr(0, c.answer.size()), c.answer) << answer;
    }
    changed.run.finish();
    const sim::RunResult &r = changed.run.result();
    EXPECT_EQ(r.cycles, c.cycles);
    EXPECT_EQ(r.r0, c.r0);
    EXPECT_EQ(r.verdict.text, c.verdict);
}

INSTANTIATE_TEST_SUITE_P(GoingBack, GdbSessionEndAfterGoingBack, testing::ValuesIn(END_CASES),
                         [](const testing::TestParamInfo<EndCase> &i) { return i.param.name; });

// twoReaders() (its reads at cycles 2, 3, 6 and 8) with a debugger's change at cycle 3, between
// its first two reads, then continued to its end at cycle 10: "monitor trace" where the core is
// taken back shows the accesses before that cycle, each once.
struct TraceCase {
    const char *name;
    std::vector<std::string> moves; // from the end
    std::string console;            // of "monitor trace 10"
};

const std::string TWO_READERS = CHIP_ID + "twoReaders" + IDENTITY;
const std::string READ_ONCE = CHIP_ID + "readOnce" + IDENTITY;

std::string fewerKept(int kept) {
    return "(the last " + std::to_string(kept) +
           " bus accesses: fewer than the 10 asked for are kept)\n";
}

const TraceCase TRACE_CASES[] = {
    {.name = "AtTheChangesCycle",
     .moves = {"monitor goto 3"},
     .console = TWO_READERS + fewerKept(1)},
    {.name = "BeforeTheFirstAccess", .moves = {"monitor goto 2"}, .console = "no bus access yet\n"},
    {.name = "OneInstructionBackFromTheEnd",
     .moves = {"bs"},
     .console = TWO_READERS + TWO_READERS + READ_ONCE + TWO_READERS + fewerKept(4)},
    {.name = "TwoInstructionsBackFromTheEnd",
     .moves = {"bs", "bs"},
     .console = TWO_READERS + TWO_READERS + READ_ONCE + fewerKept(3)},
    {.name = "BackToTheChangeThenForwardToTheEnd",
     .moves = {"monitor goto 3", "monitor goto 10"},
     .console = TWO_READERS + TWO_READERS + READ_ONCE + TWO_READERS + fewerKept(4)},
};

class GdbSessionTraceBack : public testing::TestWithParam<TraceCase> {};

TEST_P(GdbSessionTraceBack, ShowsTheAccessesBeforeTheCycleOnce) {
    const TraceCase &c = GetParam();
    DebuggedCall run("twoReaders", noOptions());
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(run.ask("s").substr(0, 3), "T05");
    EXPECT_EQ(run.ask("P5=00000001"), "OK");
    EXPECT_EQ(run.ask("c").substr(0, 3), "T05");
    move(run, c.moves);
    EXPECT_EQ(run.monitor("trace 10"), c.console);
}

INSTANTIATE_TEST_SUITE_P(GoingBack, GdbSessionTraceBack, testing::ValuesIn(TRACE_CASES),
                         [](const testing::TestParamInfo<TraceCase> &i) { return i.param.name; });

// "monitor goto" once twoReaders() has ended at cycle 10 and the core is back at its start,
// then a continue: where the goto is taken, the continue stops at its cycle with a stop reply
// (gdb reads the registers again); where it is refused, the continue runs to the end.
struct GotoCase {
    const char *name;
    std::string command;
    std::string console;
    std::string stop;    // the continue's stop reply, its first three characters
    std::string arrived; // "monitor cycles" after the continue
};

const GotoCase GOTO_CASES[] = {
    {.name = "Back",
     .command = "goto 5",
     .console = "the next continue or reverse-continue goes to cycle 5 and stops there (now at "
                "cycle 0)\n",
     .stop = "T05",
     .arrived = "5 cycles, 0.03 us at 162 MHz; back from cycle 10, the furthest the run has "
                "reached\n"},
    {.name = "TheEndCycle",
     .command = "goto 10",
     .console = "the next continue or reverse-continue goes to cycle 10 and stops there (now at "
                "cycle 0)\n",
     .stop = "T05",
     .arrived = "10 cycles, 0.06 us at 162 MHz\n"},
    {.name = "PastTheEnd",
     .command = "goto 11",
     .console = "monitor goto: the run ends at cycle 10, before cycle 11\n",
     .stop = "T05",
     .arrived = "10 cycles, 0.06 us at 162 MHz\n"},
    {.name = "PastTheBudget",
     .command = "goto 100000001",
     .console = "monitor goto: cycle 100000001 is past the run's budget of 100000000 cycles\n",
     .stop = "T05",
     .arrived = "10 cycles, 0.06 us at 162 MHz\n"},
    {.name = "NoCycle",
     .command = "goto abc",
     .console = "monitor goto: \"abc\" is no cycle (a count of instructions from 0)\n",
     .stop = "T05",
     .arrived = "10 cycles, 0.06 us at 162 MHz\n"},
};

class GdbSessionGoto : public testing::TestWithParam<GotoCase> {};

TEST_P(GdbSessionGoto, ArmsTheNextContinueOrSaysWhyNot) {
    const GotoCase &c = GetParam();
    DebuggedCall run("twoReaders", noOptions());
    EXPECT_EQ(run.ask("c").substr(0, 3), "T05");
    move(run, {"monitor goto 0"});
    EXPECT_EQ(run.cycles(), 0u);
    EXPECT_EQ(run.monitor(c.command), c.console);
    EXPECT_EQ(run.ask("c").substr(0, 3), c.stop);
    EXPECT_EQ(run.monitor("cycles"), c.arrived);
}

INSTANTIATE_TEST_SUITE_P(GoingBack, GdbSessionGoto, testing::ValuesIn(GOTO_CASES),
                         [](const testing::TestParamInfo<GotoCase> &i) { return i.param.name; });

// The run is continued to its end, taken back and continued again: the warnings and the
// progress lines it passed on the first time are not passed on again.
struct RepeatCase {
    const char *name;
    const char *function;
    uint32_t arg;
    std::vector<std::string> back; // from the end
    std::string outputs;
};

const std::string REFUSED_READ =
    "warning: chip model: 32-bit read of 0x0D8B4074 (memory controller "
    "DDR index): the register is 16 bits wide at 0xFFF0009C "
    "(refusedRead)\n";

const RepeatCase REPEAT_CASES[] = {
    {.name = "AWarningFromTheStart",
     .function = "refusedRead",
     .arg = 0,
     .back = {"monitor goto 0"},
     .outputs = REFUSED_READ},
    {.name = "AWarningOneInstructionBack",
     .function = "refusedRead",
     .arg = 0,
     .back = {"bs", "bs"},
     .outputs = REFUSED_READ},
    {.name = "AProgressLineFromTheStart",
     .function = "wait",
     .arg = 1000,
     .back = {"monitor goto 0"},
     .outputs = "progress: 65536 cycles\n"},
    {.name = "AProgressLineFromJustBeforeIt",
     .function = "wait",
     .arg = 1000,
     .back = {"monitor goto 65535"},
     .outputs = "progress: 65536 cycles\n"},
};

class GdbSessionRepeat : public testing::TestWithParam<RepeatCase> {};

TEST_P(GdbSessionRepeat, GoingForwardAgainRepeatsNoOutput) {
    const RepeatCase &c = GetParam();
    DebuggedCall run(c.function, {.args = {c.arg}, .maxCycles = 100000000, .acks = false});
    const std::string end = run.ask("c");
    EXPECT_EQ(end.substr(0, 3), "T05") << end;
    move(run, c.back);
    EXPECT_EQ(run.ask("c"), end);
    run.finish();
    EXPECT_EQ(run.outputs(), c.outputs);
}

INSTANTIATE_TEST_SUITE_P(GoingBack, GdbSessionRepeat, testing::ValuesIn(REPEAT_CASES),
                         [](const testing::TestParamInfo<RepeatCase> &i) { return i.param.name; });

// ---- the end of a session

// The run has ended; the debugger reads the exit reply and hangs up before acknowledging it:
// the session ends as a disconnection all the same.
TEST(GdbSessionEnd, ADebuggerThatHangsUpBeforeTheExitReplyIsDisconnected) {
    DebuggedCall run("edges", {.args = {}, .maxCycles = 100000000, .acks = true});
    EXPECT_EQ(run.ask("c").substr(0, 3), "T05");
    run.send(framed("c"));
    EXPECT_EQ(run.reply(false), "W00");
    run.finish();
    EXPECT_NE(run.notes().find("debugger disconnected"), std::string::npos) << run.notes();
}

} // namespace
