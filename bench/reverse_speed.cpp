// The cost of going back in the debugger: the default chip's boot under the GDB server with a
// write watchpoint on ACR 0x194 (block reset, written once, early in the boot). The debugger
// continues to the write, then times a forward continue from there to the hand-off, and a
// reverse continue from the hand-off back to the write (bc, then the step back over the write
// gdb makes at a watchpoint), each in the server's own packet framing over its socket, in the
// same session. The two cover the same stretch of the run with the same watchpoint.
//
//   bench_reverse_speed [boot.elf] [runs]
//
// Exit status 1 when a run does not stop or end as expected; the goal is printed, not enforced.

#include <cstdio>
#include <string>
#include <vector>

#include "bench_support.h"
#include "gdb/session.h"
#include "gdb_client.h"

namespace {

using bench::Clock;
using bench::seconds;

constexpr char TOOL[] = "bench_reverse_speed";
constexpr double COST_GOAL = 3.0;
constexpr int DEFAULT_RUNS = 9;
constexpr char WATCH_ACR_194[] = "Z2,0d800194,4";

bool isWatchStop(const std::string &reply) {
    return reply.rfind("T05watch:0d800194;", 0) == 0;
}

struct Timed {
    double forward = 0; // continue from the write to the hand-off
    double reverse = 0; // bc and bs from the hand-off back to the write
    std::string failure;
};

void debug(uint16_t port, Timed &t) {
    bench::GdbClient c;
    std::string r;
    const auto fail = [&t, &r](const char *what) { t.failure = what + (": " + r.substr(0, 60)); };
    if (!c.connect(port) || !c.ask("qSupported:swbreak+;hwbreak+", r) || !c.ask("?", r) ||
        !c.ask(WATCH_ACR_194, r) || r != "OK")
        return fail("the handshake and the watchpoint");
    if (!c.ask("c", r) || !isWatchStop(r))
        return fail("the continue to the write");
    // gdb steps over the access it stopped at: answered without running.
    if (!c.ask("s", r))
        return fail("the step over the write");
    auto start = Clock::now();
    if (!c.ask("c", r) || r.rfind("T05", 0) != 0)
        return fail("the continue to the hand-off");
    t.forward = seconds(Clock::now() - start);
    start = Clock::now();
    if (!c.ask("bc", r) || !isWatchStop(r))
        return fail("the reverse continue to the write");
    if (!c.ask("bs", r) || r.rfind("T05", 0) != 0)
        return fail("the step back over the write");
    t.reverse = seconds(Clock::now() - start);
    if (!c.ask("z" + std::string(WATCH_ACR_194).substr(1), r) || !c.ask("c", r) ||
        r.rfind("T05", 0) != 0 || !c.ask("c", r) || r.rfind("W", 0) != 0)
        return fail("the run on to its exit");
}

} // namespace

int main(int argc, char **argv) {
    const std::optional<bench::Setup> setup = bench::setUp(TOOL, argc, argv, DEFAULT_RUNS);
    if (!setup)
        return 1;
    const sim::ElfImage &image = setup->image;
    std::vector<Timed> rounds;
    const auto round = [&]() {
        Timed t;
        const bench::DebuggedBoot b =
            bench::debuggedBoot(image, [&](uint16_t port) { debug(port, t); });
        if (!t.failure.empty() || !b.passed) {
            std::fprintf(stderr, "%s: %s\n", TOOL,
                         t.failure.empty() ? "the debugged boot did not pass" : t.failure.c_str());
            return false;
        }
        rounds.push_back(t);
        return true;
    };
    if (bench::timeRuns(setup->runs, round, 1) < 0)
        return 1;

    std::vector<double> forward, reverse;
    for (size_t i = rounds.size() - static_cast<size_t>(setup->runs); i < rounds.size(); ++i) {
        forward.push_back(rounds[i].forward);
        reverse.push_back(rounds[i].reverse);
    }
    const double f = bench::median(forward), b = bench::median(reverse);
    const double ratio = b / f;
    std::printf("Going back, median of %d debugged boots of the default chip, a write watchpoint "
                "on ACR 0x194\n",
                setup->runs);
    std::printf("%-62s %10s\n", "", "wall ms");
    std::printf("%-62s %10.3f\n", "continue from the write to the hand-off", f * 1e3);
    std::printf("%-62s %10.3f\n", "reverse-continue from the hand-off back to the write", b * 1e3);
    std::printf("going back takes %.2f times going forward over the same stretch (goal <= %.2f: "
                "%s)\n",
                ratio, COST_GOAL, ratio <= COST_GOAL ? "met" : "missed");
    return 0;
}
