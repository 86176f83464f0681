// A debugged run writes the same outputs as the run without a debugger, whatever breakpoints and
// watchpoints are set, as long as the debugger only lets it go on: bootsim --gdb driven through
// its packets, its instruction trace, trace and timeline compared byte for byte with those of
// bootsim alone. Breakpoints make the run emulate every pass of a polling loop that it would
// otherwise count; the outputs must not see the difference.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "gdb/wire.h"
#include "image/symbols.h"
#include "sim_support.h"

namespace {

using gdbtest::Client;
using gdbtest::framed;

std::string readFile(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// A port on the loopback interface that nothing listens on now.
uint16_t freePort() {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (::bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr *>(&a), &len) != 0) {
        ::close(fd);
        return 0;
    }
    ::close(fd);
    return ntohs(a.sin_port);
}

// The debugger's side: packets without acknowledgements, console output ('O' packets) skipped.
class Debugger {
  public:
    explicit Debugger(uint16_t port) {
        // bootsim listens once it has loaded the image.
        for (int i = 0; i < 500; ++i) {
            client_ = std::make_unique<Client>(port);
            if (client_->connected)
                break;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }
    bool connected() const { return client_ && client_->connected; }
    std::string ask(const std::string &payload) {
        client_->send(framed(payload));
        return reply();
    }

  private:
    std::string reply() {
        for (;;) {
            if (std::optional<std::string> payload = gdbtest::takePacket(input_)) {
                if (payload->size() > 1 && (*payload)[0] == 'O' && *payload != "OK")
                    continue;
                return *payload;
            }
            pollfd p{client_->fd, POLLIN, 0};
            if (::poll(&p, 1, 60000) <= 0)
                return "<none>";
            char buf[4096];
            const ssize_t n = ::recv(client_->fd, buf, sizeof buf, 0);
            if (n <= 0)
                return "<closed>";
            input_.append(buf, static_cast<size_t>(n));
        }
    }

    std::unique_ptr<Client> client_;
    std::string input_;
};

struct Outputs {
    int status = -1;
    std::string execTrace, trace, timeline, summary;
};

const char *const OUTPUT_NAMES[] = {"exec.txt", "trace.txt", "timeline.json"};

std::vector<std::string> outputArgs(const test::TempDir &dir) {
    return {"--exec-trace", dir.path() + "/exec.txt",     "--trace", dir.path() + "/trace.txt",
            "--timeline",   dir.path() + "/timeline.json"};
}

Outputs collect(const test::TempDir &dir, const simtest::Command &c) {
    Outputs o;
    o.status = c.status;
    o.execTrace = readFile(dir.path() + "/" + OUTPUT_NAMES[0]);
    o.trace = readFile(dir.path() + "/" + OUTPUT_NAMES[1]);
    o.timeline = readFile(dir.path() + "/" + OUTPUT_NAMES[2]);
    const size_t verdict = c.out.find("verdict ");
    o.summary = verdict == std::string::npos ? c.out : c.out.substr(verdict);
    return o;
}

struct DebuggedCase {
    const char *name;
    std::vector<std::string> run; // bootsim's arguments after the outputs
    // The packets that set breakpoints and watchpoints, each answered OK; "@F" stands for the
    // address of function F.
    std::vector<std::string> set;
    unsigned stops; // the stops before the run ends: at breakpoints, then at the verdict
};

void PrintTo(const DebuggedCase &c, std::ostream *os) {
    *os << c.name;
}

std::string withAddresses(std::string packet, const sim::SymbolTable &symbols) {
    const size_t at = packet.find('@');
    if (at == std::string::npos)
        return packet;
    const size_t end = packet.find(',', at);
    const std::string name = packet.substr(at + 1, end - at - 1);
    const std::optional<sim::FunctionEntry> f = symbols.function(name);
    EXPECT_TRUE(f) << name;
    char hex[16];
    std::snprintf(hex, sizeof hex, "%x", f ? f->addr : 0);
    return packet.replace(at, end - at, hex);
}

class DebuggedRun : public ::testing::TestWithParam<DebuggedCase> {};

TEST_P(DebuggedRun, WritesTheOutputsOfTheRunWithoutADebugger) {
    const sim::ElfImage *image = simtest::bootImage();
    ASSERT_NE(image, nullptr);
    const sim::SymbolTable symbols(image->symbols);
    const DebuggedCase &c = GetParam();

    test::TempDir alone;
    std::vector<std::string> args = outputArgs(alone);
    args.insert(args.end(), c.run.begin(), c.run.end());
    const Outputs want = collect(alone, simtest::runBootsim(args));
    ASSERT_NE(want.execTrace.find("idle polling loop: "), std::string::npos)
        << "the run counts no polling passes";

    test::TempDir debugged;
    const uint16_t port = freePort();
    ASSERT_NE(port, 0);
    args = outputArgs(debugged);
    args.insert(args.end(), {"--gdb", "127.0.0.1:" + std::to_string(port)});
    args.insert(args.end(), c.run.begin(), c.run.end());
    simtest::BootsimProcess process(args, false);
    {
        Debugger gdb(port);
        ASSERT_TRUE(gdb.connected());
        ASSERT_EQ(gdb.ask("QStartNoAckMode"), "OK");
        for (const std::string &p : c.set)
            ASSERT_EQ(gdb.ask(withAddresses(p, symbols)), "OK") << p;
        unsigned stops = 0;
        std::string reply;
        for (;;) {
            reply = gdb.ask("c");
            if (reply.empty() || reply[0] == 'W' || reply[0] == 'X' || reply[0] == '<')
                break;
            ASSERT_EQ(reply[0], 'T') << reply;
            ASSERT_LT(++stops, 1000u) << "the run does not end";
        }
        EXPECT_EQ(stops, c.stops) << reply;
    }
    const Outputs got = collect(debugged, process.finish());

    EXPECT_EQ(got.status, want.status);
    EXPECT_EQ(got.summary, want.summary);
    // Compared as wholes, but told apart by output.
    EXPECT_TRUE(got.execTrace == want.execTrace) << "the instruction traces differ";
    EXPECT_TRUE(got.trace == want.trace) << "the traces differ";
    EXPECT_TRUE(got.timeline == want.timeline) << "the timelines differ";
}

INSTANTIATE_TEST_SUITE_P(
    Runs, DebuggedRun,
    ::testing::Values(
        // A breakpoint that is never reached and a watchpoint on RAM nothing writes: every
        // polling pass is emulated.
        DebuggedCase{"call_with_unreached_breakpoint_and_watchpoint",
                     {"call", simtest::bootImagePath(), "udelay", "300"},
                     {"Z0,@initChip,2", "Z2,1000,4"},
                     1},
        // No breakpoint, but a stuck timer: with a debugger the run counts the passes in
        // stretches short enough for an interrupt to stop them.
        DebuggedCase{"stuck_timer_counted_in_stretches",
                     {"--timer-stuck", "--max-cycles", "5000000", "call", simtest::bootImagePath(),
                      "udelay", "10"},
                     {},
                     1},
        // A breakpoint in each udelay call of the boot, hit and continued from.
        DebuggedCase{
            "boot_stopping_in_every_udelay", {simtest::bootImagePath()}, {"Z0,@udelay,2"}, 25}),
    [](const ::testing::TestParamInfo<DebuggedCase> &i) { return std::string(i.param.name); });

} // namespace
