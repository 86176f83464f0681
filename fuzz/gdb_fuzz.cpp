// Fuzz target: bootsim's GDB server (packet decoder and dispatcher) serving a fuzzed debugger
// over a scripted connection, with the fake core of the server's tests behind it.
//
// Input: one byte for the size of the pieces the connection delivers (1 to 64 bytes), one byte
// for how many looks without waiting each piece stays away (0 to 3: while the core runs, the
// bytes arrive a little later) and, in its bit 2, whether the core keeps a history to go back
// through (bc, bs, monitor goto); then the bytes the debugger sends. The connection hangs up
// when they are all delivered.
//
// Checked after every input, besides the sanitizers and the fuzzer's timeout (a session that
// never ends):
// - everything sent is '+', '-' or a packet with the right checksum, no longer than MAX_PACKET,
//   with no '$' or '#' inside;
// - guest memory changed only through memory writes the core accepted, registers only through
//   register writes and running: breakpoints and watchpoints stay inside the core;
// - a session that ended with the core's exit ended with a W packet.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "gdb/fake_target.h"
#include "gdb/packet.h"
#include "gdb/server.h"

namespace {

using namespace gdbtest;

[[noreturn]] void fail(const std::string &what) {
    std::fprintf(stderr, "gdb_fuzz: %s\n", what.c_str());
    std::abort();
}

// The fake core, counting what may change it.
class Target : public FakeTarget {
  public:
    bool writeRegisters(const Registers &r, std::string &why) override {
        const bool ok = FakeTarget::writeRegisters(r, why);
        registerWrites += ok;
        return ok;
    }
    bool writeMemory(uint32_t addr, const uint8_t *src, uint32_t len) override {
        const bool ok = FakeTarget::writeMemory(addr, src, len);
        memoryWrites += ok;
        return ok;
    }
    std::vector<sim::gdb::MemoryRegion> memoryMap() override {
        using Kind = sim::gdb::MemoryRegion::Kind;
        return {{Kind::Ram, RAM_BASE, RAM_SIZE},
                {Kind::Io, 0x0D800000, 0x00100000},
                {Kind::Rom, ROM_BASE, ROM_SIZE}};
    }
    unsigned registerWrites = 0;
    unsigned memoryWrites = 0;
};

// The last packet's payload in what was sent; fails on anything malformed.
std::string checkSent(const std::string &sent) {
    std::string last;
    size_t i = 0;
    while (i < sent.size()) {
        if (sent[i] == '+' || sent[i] == '-') {
            ++i;
            continue;
        }
        if (sent[i] != '$')
            fail("a byte outside any packet: " + std::to_string(uint8_t(sent[i])));
        const size_t hash = sent.find('#', i + 1);
        if (hash == std::string::npos || hash + 3 > sent.size())
            fail("a packet without its end");
        const std::string payload = sent.substr(i + 1, hash - i - 1);
        if (payload.find('$') != std::string::npos)
            fail("a '$' inside a packet");
        if (payload.size() > sim::gdb::MAX_PACKET)
            fail("a packet of " + std::to_string(payload.size()) + " bytes");
        if (sent.compare(i, hash + 3 - i, sim::gdb::framePacket(payload)) != 0)
            fail("a wrong checksum on \"" + payload.substr(0, 40) + "\"");
        last = payload;
        i = hash + 3;
    }
    return last;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 2)
        return 0;
    const size_t piece = 1 + data[0] % 64;
    const unsigned after = data[1] % 4;
    const std::string stream(reinterpret_cast<const char *>(data) + 2, size - 2);

    Target target;
    target.keepsHistory = (data[1] & 4) != 0;
    target.budget = 2000;
    target.endAt = ROM_BASE + 0x400;
    target.verdict = StopReason::signalled(Signal::Segv);
    target.verdict.console = "verdict  data abort\n";
    target.exitStatus = 1;
    target.accesses[ROM_BASE + 0x10] = {WatchKind::Read, 0x100, 4, 0};
    target.accesses[ROM_BASE + 0x20] = {WatchKind::Read, RAM_BASE + 0x200, 2, 0};
    const FakeTarget before = target;

    ScriptedChannel channel;
    for (size_t i = 0; i < stream.size(); i += piece)
        channel.add(stream.substr(i, piece), after);
    GdbServer server(target, channel);
    server.interruptPoll().setInterval(1);
    const GdbServer::End end = server.serve();

    const std::string last = checkSent(channel.sent);
    if (end == GdbServer::End::Exited && (last.empty() || last[0] != 'W'))
        fail("the exit was not the last packet");
    if (target.memoryWrites == 0)
        for (size_t i = 0; i < target.memory.size(); ++i)
            if (target.memory[i].bytes != before.memory[i].bytes)
                fail("guest memory changed without a memory write");
    if (target.registerWrites == 0 && target.resumes == 0 && target.gotoCalls.empty() &&
        target.regs != before.regs)
        fail("registers changed without a register write, a run or a goto");
    if (!target.keepsHistory &&
        (target.lastResume == Resume::ReverseStep || target.lastResume == Resume::ReverseContinue))
        fail("a core without history was sent back");
    if (target.keepsHistory && target.history.size() != target.instructions)
        fail("the history lost an instruction");
    return 0;
}
