// The timeline as exact text, at 162 MHz, at 16 MHz (3888 / 243: times of half a unit), at
// 1944 MHz and at the undefined clock: the times and their rounding, frames left open at the end,
// the register track after each write, reads and timer reads, the bounds on events and on bytes
// with the cycle of the first event left out, and names with quotes, controls or a length past
// the bound.
#include <gtest/gtest.h>

#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "outputs/timeline.h"
#include "register_map.h"
#include "scripted_run.h"

namespace {

using chip::R32;
using chip::W32;
using simtest::ScriptedRun;

constexpr uint32_t GPIO = chip::GPIO_OUT_ADDR;
constexpr uint32_t FUNCTION = 0xFFF00200;

// One step of a run: a call (depth: the stack's size with it), a return, or an access.
struct Step {
    enum class Kind { Call, Return, Access } kind;
    uint64_t cycle;
    size_t depth;
    std::string name;    // Call: the function's
    chip::Access access; // Access
};

Step call(uint64_t cycle, size_t depth, const std::string &name = "f") {
    return Step{Step::Kind::Call, cycle, depth, name, {}};
}
Step ret(uint64_t cycle, size_t depth) {
    return Step{Step::Kind::Return, cycle, depth, "", {}};
}
Step bus(uint64_t cycle, const chip::Access &a, const std::string &function = "f") {
    return Step{Step::Kind::Access, cycle, 0, function, a};
}

struct Played {
    std::string text;
    std::string cut;
};

constexpr sim::Timeline::Bounds WHOLE{sim::Timeline::MAX_EVENTS, sim::Timeline::MAX_BYTES};

Played play(uint32_t mhz, const std::vector<Step> &steps, uint64_t end,
            sim::Timeline::Bounds bounds = WHOLE, const std::string &process = "p") {
    std::ostringstream out;
    sim::Timeline timeline(out, process, bounds);
    ScriptedRun run(mhz);
    timeline.started(run);
    std::vector<sim::Frame> frames;
    for (const Step &s : steps) {
        switch (s.kind) {
        case Step::Kind::Call:
            frames.resize(s.depth - 1);
            frames.push_back(sim::Frame{FUNCTION + 0x10 * static_cast<uint32_t>(s.depth), 0, 0,
                                        s.cycle, &s.name});
            timeline.called(frames.back(), s.depth);
            break;
        case Step::Kind::Return:
            timeline.returned(frames.at(s.depth - 1), s.cycle, s.depth);
            frames.resize(s.depth - 1);
            break;
        case Step::Kind::Access:
            run.access(timeline, s.cycle, s.access, s.name);
            break;
        }
    }
    run.end(timeline, end);
    return {out.str(), timeline.cutNote()};
}

const std::string HEAD_END = "\"args\":{\"name\":\"IOP (ARM926EJ-S)\"}}";
const std::string TAIL_START = "\n],\n";

// The events of a timeline: the text between the thread's name and the end of the list.
std::string events(const std::string &text) {
    const size_t from = text.find(HEAD_END), to = text.find(TAIL_START);
    if (from == std::string::npos || to == std::string::npos)
        return "(no list of events in " + text + ")";
    return text.substr(from + HEAD_END.size(), to - from - HEAD_END.size());
}

// A call's begin event and the instant after it with its figures (cycle and cycles, and a wait's
// us and ticks in `more`), and its end event; `shared`: the name is that of more than one
// function, and the two events carry the address.
std::string begin(const std::string &name, const std::string &ts, const std::string &addr,
                  uint64_t cycle, uint64_t cycles, bool shared = false,
                  const std::string &more = "") {
    const std::string head = ",\n{\"name\":\"" + name + "\",\"cat\":\"call\",\"ph\":";
    const std::string at = ",\"pid\":1,\"tid\":1,\"ts\":" + ts;
    return head + "\"B\"" + at + (shared ? ",\"args\":{\"address\":\"" + addr + "\"}}" : "}") +
           head + "\"i\",\"s\":\"t\"" + at + ",\"args\":{\"address\":\"" + addr +
           "\",\"cycle\":" + std::to_string(cycle) + ",\"cycles\":" + std::to_string(cycles) +
           more + "}}";
}
std::string end(const std::string &name, const std::string &ts, const std::string &addr = "") {
    return ",\n{\"name\":\"" + name +
           "\",\"cat\":\"call\",\"ph\":\"E\",\"pid\":1,\"tid\":1,\"ts\":" + ts +
           (addr.empty() ? "}" : ",\"args\":{\"address\":\"" + addr + "\"}}");
}

const std::string GPIO_NAME = "ACR 0x0E0 IOP GPIO output";

std::string read(const std::string &ts, const std::string &value, uint64_t cycle,
                 const std::string &function = "f") {
    return ",\n{\"name\":\"" + GPIO_NAME +
           "\",\"cat\":\"bus\",\"ph\":\"i\",\"s\":\"t\",\"pid\":1,\"tid\":1,\"ts\":" + ts +
           ",\"args\":{\"address\":\"0x0D8000E0\",\"value\":\"" + value +
           "\",\"direction\":\"read\",\"function\":\"" + function +
           "\",\"cycle\":" + std::to_string(cycle) + "}}";
}

// A write's instant and its counter with the register's value after it.
std::string write(const std::string &ts, const std::string &value, uint64_t cycle,
                  const std::string &after) {
    return ",\n{\"name\":\"" + GPIO_NAME +
           "\",\"cat\":\"bus\",\"ph\":\"i\",\"s\":\"t\",\"pid\":1,\"tid\":1,\"ts\":" + ts +
           ",\"args\":{\"address\":\"0x0D8000E0\",\"value\":\"" + value +
           "\",\"direction\":\"write\",\"function\":\"f\",\"cycle\":" + std::to_string(cycle) +
           "}},\n{\"name\":\"" + GPIO_NAME +
           "\",\"cat\":\"register\",\"ph\":\"C\",\"pid\":1,\"tid\":1,\"ts\":" + ts +
           ",\"args\":{\"value\":" + after + "}}";
}

// The functions at depths 1 and 2.
const std::string F = "0xFFF00210", G = "0xFFF00220";

struct EventCase {
    const char *name;
    uint32_t mhz;
    std::vector<Step> steps;
    uint64_t end;
    std::string events;
};

void PrintTo(const EventCase &c, std::ostream *os) {
    *os << c.name;
}

class Events : public ::testing::TestWithParam<EventCase> {};

TEST_P(Events, AreTheTextWrittenOut) {
    const Played p = play(GetParam().mhz, GetParam().steps, GetParam().end);
    EXPECT_EQ(events(p.text), GetParam().events);
    EXPECT_EQ(p.cut, "");
}

const std::string LONG(300, 'x'), LONG_TOO = std::string(299, 'x') + "y";
const std::string CUT = std::string(256, 'x') + "...(300 bytes)";
const std::string QUOTED = "a\\\"b\\\\c\\u0001\\u001F";

INSTANTIATE_TEST_SUITE_P(
    Timelines, Events,
    ::testing::Values(
        // 5 cycles are 0.03086 us, 86 cycles 0.53086.
        EventCase{"at_162_MHz",
                  162,
                  {call(5, 1), ret(86, 1)},
                  90,
                  begin("f", "0.031", F, 5, 81) + end("f", "0.531")},
        // Halves up: 2 cycles are 0.125 us, 5 cycles 0.3125.
        EventCase{"halves_up_at_16_MHz",
                  16,
                  {call(2, 1), ret(5, 1)},
                  9,
                  begin("f", "0.13", F, 2, 3) + end("f", "0.31")},
        EventCase{"clock_undefined",
                  0,
                  {call(7, 1), ret(10, 1)},
                  12,
                  begin("f", "7", F, 7, 3) + end("f", "10")},
        // 1 cycle is 0.000514 us, 3 cycles 0.001543.
        EventCase{"at_1944_MHz",
                  1944,
                  {call(1, 1), ret(3, 1)},
                  5,
                  begin("f", "0.0005", F, 1, 2) + end("f", "0.0015")},
        // Times of cycles up to the largest: at 1944 MHz, cycle * 20000 + 1944 fits in 64 bits
        // up to cycle 922337203685477, not from the next one on.
        EventCase{
            "cycles_past_64_bits_of_time_at_1944_MHz",
            1944,
            {call(922337203685477, 1), call(922337203685478, 2, "g"), ret(uint64_t{1} << 63, 2)},
            UINT64_MAX,
            begin("f", "474453294076.8915", F, 922337203685477, UINT64_MAX - 922337203685477) +
                begin("g", "474453294076.8920", G, 922337203685478,
                      (uint64_t{1} << 63) - 922337203685478) +
                end("g", "4744532940768917.5967") + end("f", "9489065881537835.1929")},
        // Frames the run left open last to its end.
        EventCase{"open_frames",
                  0,
                  {call(0, 1), call(10, 2, "g")},
                  100,
                  begin("f", "0", F, 0, 100) + begin("g", "10", G, 10, 90) + end("g", "100") +
                      end("f", "100")},
        EventCase{"open_frame_under_a_closed_one",
                  0,
                  {call(0, 1), call(10, 2, "g"), ret(20, 2)},
                  100,
                  begin("f", "0", F, 0, 100) + begin("g", "10", G, 10, 10) + end("g", "20") +
                      end("f", "100")},
        // A counter after each write, with the register's value then, also when the value
        // stays; reads have none, timer reads no event at all.
        EventCase{"register_track",
                  0,
                  {bus(3, W32(GPIO, 5)), bus(4, W32(GPIO, 5)), bus(5, R32(GPIO, 9)),
                   bus(6, R32(chip::TIMER_ADDR, 100)), bus(7, W32(GPIO, 0xFFFFFFFF))},
                  10,
                  write("3", "0x00000005", 3, "5") + write("4", "0x00000005", 4, "5") +
                      read("5", "0x00000009", 5) + write("7", "0xFFFFFFFF", 7, "4294967295")},
        // Names as JSON strings, cut past 256 bytes.
        EventCase{"quotes_and_controls",
                  0,
                  {call(0, 1, "a\"b\\c\x01\x1F"), ret(1, 1)},
                  1,
                  begin(QUOTED, "0", F, 0, 1) + end(QUOTED, "1")},
        // Calls of one function carry no address; calls of two functions of one name do, at
        // both their events, and so do names cut to one.
        EventCase{"one_function_called_twice",
                  0,
                  {call(0, 1), ret(3, 1), call(5, 1), ret(8, 1)},
                  9,
                  begin("f", "0", F, 0, 3) + end("f", "3") + begin("f", "5", F, 5, 3) +
                      end("f", "8")},
        EventCase{"two_functions_of_one_name",
                  0,
                  {call(0, 1), call(2, 2, "f"), ret(5, 2), ret(9, 1), call(10, 1), ret(11, 1)},
                  12,
                  begin("f", "0", F, 0, 9, true) + begin("f", "2", G, 2, 3, true) +
                      end("f", "5", G) + end("f", "9", F) + begin("f", "10", F, 10, 1, true) +
                      end("f", "11", F)},
        EventCase{"long_names_cut_to_one",
                  0,
                  {call(0, 1, LONG), call(1, 2, LONG_TOO), ret(2, 2), ret(3, 1)},
                  3,
                  begin(CUT, "0", F, 0, 3, true) + begin(CUT, "1", G, 1, 1, true) +
                      end(CUT, "2", G) + end(CUT, "3", F)},
        EventCase{"long_names",
                  0,
                  {call(0, 1, LONG), bus(1, R32(GPIO, 0), LONG), ret(2, 1)},
                  2,
                  begin(CUT, "0", F, 0, 2) + read("1", "0x00000000", 1, CUT) + end(CUT, "2")}),
    [](const ::testing::TestParamInfo<EventCase> &i) { return std::string(i.param.name); });

struct TailCase {
    const char *name;
    uint32_t mhz;
    std::string tail;
};

void PrintTo(const TailCase &c, std::ostream *os) {
    *os << c.name;
}

class Tail : public ::testing::TestWithParam<TailCase> {};

TEST_P(Tail, GivesTheRunsCyclesAndClock) {
    const Played p = play(GetParam().mhz, {}, 1234);
    const size_t at = p.text.find(TAIL_START);
    ASSERT_NE(at, std::string::npos) << p.text;
    EXPECT_EQ(p.text.substr(at), GetParam().tail);
}

INSTANTIATE_TEST_SUITE_P(
    Timelines, Tail,
    ::testing::Values(
        TailCase{"at_162_MHz", 162,
                 "\n],\n\"displayTimeUnit\":\"ns\",\n\"otherData\":{\"cycles\":1234,"
                 "\"clock_mhz\":162,\"clock\":\"162 MHz from 3888 / 0 (ACR 0x1B0)\","
                 "\"verdict\":\"done\"}}\n"},
        TailCase{"clock_undefined", 0,
                 "\n],\n\"displayTimeUnit\":\"ns\",\n\"otherData\":{\"cycles\":1234,"
                 "\"clock_mhz\":0,\"clock\":\"undefined: 3888 / 0 (ACR 0x1B0); times are cycles, "
                 "one microsecond each (1 MHz)\",\"verdict\":\"done\"}}\n"}),
    [](const ::testing::TestParamInfo<TailCase> &i) { return std::string(i.param.name); });

TEST(ProcessName, IsShownPrintable) {
    const Played p = play(0, {}, 1, WHOLE, "bootsim boot: a\nb\x7F\"c.elf");
    EXPECT_EQ(p.text.substr(0, p.text.find("\n{\"name\":\"thread_name\"")),
              "{\"traceEvents\":[\n{\"name\":\"process_name\",\"ph\":\"M\",\"pid\":1,\"tid\":1,"
              "\"args\":{\"name\":\"bootsim boot: a\\\\x0Ab\\\\x7F\\\"c.elf\"}},");
}

// Four reads, at cycles 1 to 4, under a bound.
struct BoundCase {
    const char *name;
    sim::Timeline::Bounds bounds;
    std::string events;
    std::string cut; // the note, and otherData's account after the verdict
    std::string account;
};

void PrintTo(const BoundCase &c, std::ostream *os) {
    *os << c.name;
}

class Bounded : public ::testing::TestWithParam<BoundCase> {};

TEST_P(Bounded, KeepsTheFirstEventsAndNamesTheCycleOfTheFirstLeftOut) {
    const Played p = play(
        0,
        {bus(1, R32(GPIO, 1)), bus(2, R32(GPIO, 2)), call(3, 1), ret(4, 1), bus(4, R32(GPIO, 4))},
        5, GetParam().bounds);
    EXPECT_EQ(events(p.text), GetParam().events);
    EXPECT_EQ(p.cut, GetParam().cut);
    const size_t at = p.text.find("\"verdict\":\"done\"");
    ASSERT_NE(at, std::string::npos);
    EXPECT_EQ(p.text.substr(at + 16), GetParam().account + "}}\n");
}

const std::string R1 = read("1", "0x00000001", 1), R2 = read("2", "0x00000002", 2),
                  R4 = read("4", "0x00000004", 4);
const std::string B3 = begin("f", "3", F, 3, 1), E3 = end("f", "4");
constexpr uint64_t BIG = sim::Timeline::MAX_BYTES;

std::string account(uint64_t n, uint64_t cycle, const std::string &note) {
    return ",\"dropped_events\":" + std::to_string(n) +
           ",\"first_dropped_cycle\":" + std::to_string(cycle) + ",\"note\":\"" + note + "\"";
}

const std::string BY_NUMBER_2 =
    "the timeline holds the run's first 2 events (at most 2 events); 2 more from cycle 3 on are "
    "left out";
const std::string BY_BYTES_3 = "the timeline holds the run's first 3 events (at most " +
                               std::to_string(R1.size() + R2.size() + B3.size()) +
                               " bytes of events); 1 more from cycle 4 on are left out";
const std::string BY_BYTES_2 = "the timeline holds the run's first 2 events (at most " +
                               std::to_string(R1.size() + R2.size() + B3.size() - 1) +
                               " bytes of events); 2 more from cycle 3 on are left out";

INSTANTIATE_TEST_SUITE_P(
    Timelines, Bounded,
    ::testing::Values(BoundCase{"events_just_enough", {4, BIG}, R1 + R2 + B3 + E3 + R4, "", ""},
                      // The call at cycle 3 is the first left out; its return changes nothing.
                      BoundCase{
                          "events_two", {2, BIG}, R1 + R2, BY_NUMBER_2, account(2, 3, BY_NUMBER_2)},
                      BoundCase{"bytes_just_enough",
                                {100, R1.size() + R2.size() + B3.size() + E3.size() + R4.size()},
                                R1 + R2 + B3 + E3 + R4,
                                "",
                                ""},
                      BoundCase{"bytes_of_three",
                                // The call that ended before the first event left out ends.
                                {100, R1.size() + R2.size() + B3.size()},
                                R1 + R2 + B3 + E3,
                                BY_BYTES_3,
                                account(1, 4, BY_BYTES_3)},
                      BoundCase{"bytes_one_short_of_three",
                                {100, R1.size() + R2.size() + B3.size() - 1},
                                R1 + R2,
                                BY_BYTES_2,
                                account(2, 3, BY_BYTES_2)}),
    [](const ::testing::TestParamInfo<BoundCase> &i) { return std::string(i.param.name); });

// The bound on bytes cuts the events inside a call: the call still ends, when it ended.
TEST(BoundedInACall, EndsTheCallOpenAtTheCut) {
    const std::string b1 = begin("f", "1", F, 1, 3), r2 = read("2", "0x00000002", 2);
    const Played p = play(0, {call(1, 1), bus(2, R32(GPIO, 2)), bus(3, R32(GPIO, 3)), ret(4, 1)}, 5,
                          {100, b1.size() + r2.size()});
    EXPECT_EQ(events(p.text), b1 + r2 + end("f", "4"));
    EXPECT_EQ(p.cut, "the timeline holds the run's first 2 events (at most " +
                         std::to_string(b1.size() + r2.size()) +
                         " bytes of events); 1 more from cycle 3 on are left out");
}

} // namespace
