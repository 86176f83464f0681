// The cost of a debugger on a run: the default chip's boot from reset to the hand-off, plain and
// with gdb's remote protocol attached but no breakpoint set, in the same rounds, interleaved.
// The debugger's fixed set-up is timed apart: listening, connecting and the handshake (the
// features, then the stop the core is halted in at its first instruction). The debugged run is
// timed from the moment the debugger lets the core go (its first continue) to the session's end
// (the stop at the hand-off, a second continue, the exit), against the plain boot from its first
// instruction on; the plain boot's whole time is printed beside it.
//
//   bench_gdb_speed [boot.elf] [runs]
//
// Exit status 1 when a run does not end as expected; the goal is printed, not enforced.

#include <cstdio>
#include <string>
#include <vector>

#include "bench_support.h"
#include "gdb/session.h"
#include "gdb_client.h"

namespace {

using bench::Clock;
using bench::seconds;

constexpr char TOOL[] = "bench_gdb_speed";
constexpr double COST_GOAL = 1.5;
constexpr int DEFAULT_RUNS = 15;

// The moments of one debugged boot, as the debugger sees them.
struct Moments {
    Clock::time_point go; // the first continue is sent
    Clock::time_point exited;
    bool ok = false;
};

// Connects, asks for the features and the stop the core is halted in, then continues at each
// stop until the program exits.
void debugToExit(uint16_t port, Moments &m) {
    bench::GdbClient c;
    std::string reply;
    if (!c.connect(port) || !c.send("qSupported:swbreak+;hwbreak+") || !c.receive(reply) ||
        !c.send("?") || !c.receive(reply) || (reply[0] != 'S' && reply[0] != 'T'))
        return;
    m.go = Clock::now();
    if (!c.send("c"))
        return;
    while (c.receive(reply)) {
        if (reply[0] == 'W') {
            m.exited = Clock::now();
            m.ok = true;
            return;
        }
        if (!c.send("c"))
            return;
    }
}

// Takes the moment the run starts its first instruction.
class StartClock final : public sim::RunObserver {
  public:
    void started(sim::RunContext &) override { at = Clock::now(); }
    Clock::time_point at;
};

struct Debugged {
    double listen;    // the session's socket set up
    double handshake; // connecting to the go, the core set up and halted at reset meanwhile
    double run;       // from the go to the end of the session
};

} // namespace

int main(int argc, char **argv) {
    const std::optional<bench::Setup> setup = bench::setUp(TOOL, argc, argv, DEFAULT_RUNS);
    if (!setup)
        return 1;
    const sim::ElfImage &image = setup->image;
    const int runs = setup->runs;

    std::vector<double> plainRuns;
    const auto plain = [&]() {
        StartClock clock;
        sim::SimConfig config;
        config.observers.push_back(&clock);
        if (!bench::boot(TOOL, image, config))
            return false;
        plainRuns.push_back(seconds(Clock::now() - clock.at));
        return true;
    };
    std::vector<Debugged> debugged;
    const auto debug = [&]() {
        const auto start = Clock::now();
        Moments m;
        const bench::DebuggedBoot b =
            bench::debuggedBoot(image, [&](uint16_t port) { debugToExit(port, m); });
        if (!b.passed || !m.ok) {
            std::fprintf(stderr, "%s: the debugged boot did not %s\n", TOOL,
                         b.passed ? "exit for the debugger" : "pass");
            return false;
        }
        debugged.push_back(Debugged{seconds(b.listening - start), seconds(m.go - b.listening),
                                    seconds(b.ended - m.go)});
        return true;
    };
    const std::vector<double> whole = bench::timeInterleaved(runs, {plain, debug});
    if (whole.empty())
        return 1;

    // The rounds after the warm-up.
    const auto timed = [&](auto field) {
        std::vector<double> v;
        for (size_t i = debugged.size() - runs; i < debugged.size(); ++i)
            v.push_back(debugged[i].*field);
        return bench::median(v);
    };
    const double p = bench::median(std::vector<double>(plainRuns.end() - runs, plainRuns.end()));
    const double listen = timed(&Debugged::listen);
    const double handshake = timed(&Debugged::handshake);
    const double run = timed(&Debugged::run);
    const double ratio = run / p;
    std::printf("Debugger cost, median of %d rounds of the default chip's boot, interleaved\n",
                runs);
    std::printf("%-62s %10s\n", "", "wall ms");
    std::printf("%-62s %10.3f\n", "plain boot, whole", whole[0] * 1e3);
    std::printf("%-62s %10.3f\n", "plain boot, from its first instruction", p * 1e3);
    std::printf("%-62s %10.3f\n", "debugged boot, whole", whole[1] * 1e3);
    std::printf("%-62s %10.3f\n", "  set-up: listening", listen * 1e3);
    std::printf("%-62s %10.3f\n", "  set-up: connect, handshake (the core set up, halted)",
                handshake * 1e3);
    std::printf("%-62s %10.3f\n", "  run: from the first continue to the exit", run * 1e3);
    // The core's own set-up, to its first instruction, happens during the handshake.
    const double ownSetUp = whole[0] - p;
    std::printf("the debugged run takes %.2f times the plain one from its first instruction (goal "
                "<= %.2f: %s)\n",
                ratio, COST_GOAL, ratio <= COST_GOAL ? "met" : "missed");
    std::printf("the debugger's set-up adds %.3f ms beyond the core's own set-up (%.3f ms in the "
                "plain boot)\n",
                (listen + handshake - ownSetUp) * 1e3, ownSetUp * 1e3);
    return 0;
}
