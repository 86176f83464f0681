// The cost of a debugger on a run: the default chip's boot from reset to the hand-off, plain and
// with gdb's remote protocol attached but no breakpoint set (a client that only continues: to
// the hand-off, then to the exit), as medians of several runs.
//
//   bench_gdb_speed [boot.elf] [runs]
//
// Exit status 1 when a run does not end as expected; the goal is printed, not enforced.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "bench_support.h"
#include "gdb/packet.h"
#include "gdb/session.h"

namespace {

using bench::Clock;
using bench::seconds;

constexpr char TOOL[] = "bench_gdb_speed";
constexpr double COST_GOAL = 1.5;
constexpr int DEFAULT_RUNS = 15;

// A debugger that continues until the program exits: acknowledges each packet, sends 'c' after
// each stop reply. Returns whether it saw the exit.
bool continueToExit(uint16_t port) {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0)
        return false;
    // As gdb does: each packet goes out at once.
    const int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    const std::string c = sim::gdb::framePacket("c");
    bool exited = false;
    std::string in;
    bool ok = ::send(fd, c.data(), c.size(), 0) == static_cast<ssize_t>(c.size());
    while (ok && !exited) {
        char buf[4096];
        ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n <= 0)
            break;
        in.append(buf, static_cast<size_t>(n));
        for (size_t start; (start = in.find('$')) != std::string::npos;) {
            size_t hash = in.find('#', start);
            if (hash == std::string::npos || hash + 3 > in.size())
                break;
            const std::string payload = in.substr(start + 1, hash - start - 1);
            in.erase(0, hash + 3);
            ok = ::send(fd, "+", 1, 0) == 1;
            if (payload.empty() || payload[0] == 'O')
                continue;
            if (payload[0] == 'W') {
                exited = true;
                break;
            }
            ok = ok && ::send(fd, c.data(), c.size(), 0) == static_cast<ssize_t>(c.size());
        }
    }
    ::close(fd);
    return exited;
}

} // namespace

int main(int argc, char **argv) {
    const std::optional<bench::Setup> setup = bench::setUp(TOOL, argc, argv, DEFAULT_RUNS);
    if (!setup)
        return 1;
    const sim::ElfImage &image = setup->image;
    const int runs = setup->runs;

    const double p = bench::timeRuns(runs, [&] { return bench::boot(TOOL, image); });
    if (p < 0)
        return 1;
    // The session and the client are set up outside the time: what is timed is the debugged run.
    std::vector<double> debugged;
    for (int i = 0; i < runs; ++i) {
        sim::GdbSession session(sim::gdb::Endpoint{"127.0.0.1", 0});
        sim::SimConfig config;
        config.observers.push_back(&session);
        const uint16_t port = static_cast<uint16_t>(
            std::stoi(session.address().substr(session.address().rfind(':') + 1)));
        bool exited = false;
        std::thread client([&]() { exited = continueToExit(port); });
        bool passed = false;
        const auto start = Clock::now();
        session.debug(
            [&]() {
                passed = sim::Simulator(image, config).boot().passed();
                return passed ? 0 : 1;
            },
            [](const std::string &) {});
        debugged.push_back(seconds(Clock::now() - start));
        client.join();
        if (!passed || !exited) {
            std::fprintf(stderr, "%s: the debugged boot did not %s\n", TOOL,
                         passed ? "exit for the debugger" : "pass");
            return 1;
        }
    }

    const double d = bench::median(debugged);
    std::printf("Debugger cost, median of %d boots of the default chip\n", runs);
    std::printf("%-44s %10.3f ms\n", "plain boot", p * 1e3);
    std::printf("%-44s %10.3f ms\n", "with gdb attached, continue to hand-off", d * 1e3);
    std::printf("the debugged boot takes %.2f times the plain one (goal <= %.2f: %s)\n", d / p,
                COST_GOAL, d / p <= COST_GOAL ? "met" : "missed");
    return 0;
}
