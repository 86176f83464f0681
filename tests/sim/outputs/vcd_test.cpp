// The value change dump: read back by gtkwave's own converters unchanged, the LED lines moving
// only when the LEDs are set, the AI PLL's start sequence with its 500 us between the two bits,
// added signals changing at the cycles of the writes that change them, and the signal
// specifications refused with their reasons.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <cmath>
#include <map>
#include <optional>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "output_run.h"
#include "outputs/vcd.h"

namespace {

using simtest::OutputRun;

// The text arguments and the trace filter in the AddedSignals test spell this same address out as
// a string, so the constant and those strings have to change together.
constexpr uint32_t AI_PLL_SETTINGS = 0x0D8001CC;

// The value changes of a dump: each signal's values with their times (in the dump's unit), the
// value at time 0 first; a repeated value is no change.
struct Dump {
    std::string timescale;
    // Keyed by the name with its bit range, such as led[23:16]. Each list holds (time, value)
    // pairs in file order, and no two neighbours have equal values because parseDump drops
    // repeats.
    std::map<std::string, std::vector<std::pair<uint64_t, uint64_t>>> changes;
    // The times of a signal's changes after its initial value.
    std::vector<std::pair<uint64_t, uint64_t>> after(const std::string &name) const {
        // A name the dump doesn't have gives the same empty result as a signal that never moves,
        // so an empty list alone doesn't show that the signal was dumped.
        auto it = changes.find(name);
        if (it == changes.end() || it->second.empty())
            return {};
        return {it->second.begin() + 1, it->second.end()};
    }
};

// Reads the dump as whitespace-separated tokens, so line layout has no effect on the result. A
// value for an identifier that no $var declared throws from names.at, and vector digits that don't
// start as binary, such as x, throw from std::stoull; both end the test as a failure.
Dump parseDump(const std::string &text) {
    Dump d;
    std::istringstream in(text);
    std::map<std::string, std::string> names; // identifier code -> name with its range
    std::vector<std::string> tokens;
    uint64_t now = 0;
    // Records a value at the current time only if it differs from the signal's last one. With 0 at
    // time 0, 1 at 50 and 1 again at 80, the list is (0,0), (50,1). Two dumps that differ only in
    // redundant values therefore compare equal.
    const auto set = [&](const std::string &id, uint64_t v) {
        auto &list = d.changes[names.at(id)];
        if (list.empty() || list.back().second != v)
            list.emplace_back(now, v);
    };
    for (std::string tok; in >> tok;) {
        if (tok == "$timescale" || tok == "$var" || tok == "$comment" || tok == "$date" ||
            tok == "$version" || tok == "$scope") {
            std::vector<std::string> body;
            // The body has to be consumed up to $end here, otherwise its words would reach the
            // value branches below and be taken for changes or unexpected tokens.
            for (std::string t; in >> t && t != "$end";)
                body.push_back(t);
            // The pieces are joined without spaces, so "1 ns" and "1ns" both become 1ns and can be
            // compared as text.
            if (tok == "$timescale")
                for (const std::string &t : body)
                    d.timescale += t;
            if (tok == "$var") {
                std::string name;
                // The body is type, width, identifier, name and perhaps a separate range. Joining
                // everything from the fourth word on makes "led [23:16]" and "led[23:16]" the same
                // key, whichever way a tool spaces them.
                for (size_t i = 3; i < body.size(); ++i)
                    name += body[i];
                names[body.at(2)] = name;
            }
        } else if (tok[0] == '#') {
            // The time holds for every change that follows until the next # token.
            now = std::stoull(tok.substr(1));
        } else if (tok[0] == 'b' || tok[0] == 'B') {
            // A vector change is two tokens, value then identifier (b1010 !), while a scalar
            // change is one (1!), which is why only this branch reads another token.
            std::string id;
            in >> id;
            set(id, std::stoull(tok.substr(1), nullptr, 2));
        } else if (tok[0] == '0' || tok[0] == '1') {
            set(tok.substr(1), tok[0] == '1');
        } else if (tok[0] != '$') {
            // Remaining $ words, such as $dumpvars and its closing $end, are passed over silently;
            // the values between them are read like other changes. Anything else, a scalar x or z
            // included, fails the test.
            ADD_FAILURE() << "unexpected token " << tok;
        }
    }
    return d;
}

// Both output streams of a run into one file.
test::Spawn outputTo(const std::string &path) {
    test::Spawn s;
    s.stdoutPath = path;
    s.stderrToStdout = true;
    return s;
}

// Converts the dump to FST and back, then compares the parsed changes rather than the bytes, since
// the converter may write identifiers, headers and spacing of its own.
TEST(BootDump, ReadsBackThroughFstTheSameChangeForChange) {
    if (std::string(VCD2FST).empty() || std::string(FST2VCD).empty())
        GTEST_SKIP() << "gtkwave's vcd2fst and fst2vcd are not installed (scripts/setup)";
    OutputRun run({simtest::bootImagePath(), "--vcd", "@boot.vcd"});
    ASSERT_EQ(run.command().status, 0) << run.command().err;
    EXPECT_EQ(test::runProgram({VCD2FST, "-v", run.path("boot.vcd"), "-f", run.path("boot.fst")},
                               outputTo(run.path("to.log")))
                  .status,
              0);
    // A converter can complain and still exit with 0, so its combined output must be empty too.
    EXPECT_EQ(run.file("to.log"), "");
    EXPECT_EQ(test::runProgram({FST2VCD, "-f", run.path("boot.fst"), "-o", run.path("back.vcd")},
                               outputTo(run.path("back.log")))
                  .status,
              0);
    EXPECT_EQ(run.file("back.log"), "");
    const Dump ours = parseDump(run.file("boot.vcd"));
    const Dump back = parseDump(run.file("back.vcd"));
    EXPECT_EQ(ours.timescale, "1ns");
    EXPECT_EQ(back.timescale, ours.timescale);
    EXPECT_EQ(back.changes, ours.changes);
    // The comparison above would also hold if a signal were absent from both dumps; the count ties
    // the dump to the default signal list.
    EXPECT_EQ(ours.changes.size(), sim::defaultVcdSignals().size());
    // The boot sets lines 2 and 3 and starts three PLLs, at least.
    size_t changed = 0;
    for (const auto &[name, list] : ours.changes)
        changed += list.size() > 1;
    EXPECT_GE(changed, 9u);
}

// A run and what it does to the LED byte (GPIO lines 16..23).
struct LedCase {
    const char *name;
    std::vector<std::string> args;   // IMAGE stands for the boot image
    std::vector<uint64_t> ledValues; // after the initial one
};

// GoogleTest finds this overload by argument-dependent lookup and prints the case name in failure
// messages in place of the struct's raw bytes.
void PrintTo(const LedCase &c, std::ostream *os) {
    *os << c.name;
}

class LedLines : public ::testing::TestWithParam<LedCase> {};

TEST_P(LedLines, ChangeOnlyWhenTheLedsAreSet) {
    std::vector<std::string> args;
    for (const std::string &a : GetParam().args)
        args.push_back(a == "IMAGE" ? simtest::bootImagePath() : a);
    args.insert(args.end(), {"--vcd", "@run.vcd"});
    OutputRun run(args);
    ASSERT_EQ(run.command().status, 0) << run.command().err;
    const Dump d = parseDump(run.file("run.vcd"));
    std::vector<uint64_t> led;
    for (const auto &[t, v] : d.after("led[23:16]"))
        led.push_back(v);
    EXPECT_EQ(led, GetParam().ledValues);
    const uint64_t last = led.empty() ? 0 : led.back();
    for (unsigned bit = 0; bit < 8; ++bit) {
        const auto line = d.after("gpio_out_" + std::to_string(16 + bit));
        EXPECT_EQ(line.size(), (last >> bit) & 1) << "line " << 16 + bit;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Runs, LedLines,
    ::testing::Values(LedCase{"boot", {"IMAGE"}, {}},
                      LedCase{"outputLed_A5", {"call", "IMAGE", "outputLed", "0xA5"}, {0xA5}},
                      LedCase{"outputLed_0", {"call", "IMAGE", "outputLed", "0"}, {}}),
    [](const ::testing::TestParamInfo<LedCase> &i) { return std::string(i.param.name); });

TEST(BootDump, RaisesAiPllBit30ThenBit31HalfAMillisecondLater) {
    OutputRun run({simtest::bootImagePath(), "--vcd", "@boot.vcd"});
    ASSERT_EQ(run.command().status, 0) << run.command().err;
    // The tolerance below is reckoned from the timer tick at this clock, so another clock has to
    // stop the test here.
    ASSERT_EQ(run.time().mhz, 162u);
    const Dump d = parseDump(run.file("boot.vcd"));
    ASSERT_EQ(d.timescale, "1ns");
    const auto bit30 = d.after("ai_pll_bit30"), bit31 = d.after("ai_pll_bit31");
    ASSERT_EQ(bit30.size(), 1u);
    ASSERT_EQ(bit31.size(), 1u);
    EXPECT_EQ(bit30[0].second, 1u);
    EXPECT_EQ(bit31[0].second, 1u);
    // The times are unsigned: in the wrong order, the subtraction below would wrap to a huge
    // number. The 2000 ns tolerance is about two and a half timer ticks.
    ASSERT_LT(bit30[0].first, bit31[0].first);
    // startPLL waits 500 us between them; the timer ticks every 0.79 us at 162 MHz.
    EXPECT_NEAR(static_cast<double>(bit31[0].first - bit30[0].first), 500000.0, 2000.0);
}

// A chip set-up and the clock its dump's times are counted at.
struct ClockCase {
    const char *name;
    std::vector<std::string> args;
    unsigned mhz; // 1: the clock is undefined, a cycle counts as a microsecond
};

void PrintTo(const ClockCase &c, std::ostream *os) {
    *os << c.name;
}

class AddedSignals : public ::testing::TestWithParam<ClockCase> {};

// Works out the expected changes from the writes in the JSON Lines trace of the same run, then
// compares them with the dump, so no cycle numbers are fixed in the test.
TEST_P(AddedSignals, StartAtTheResetValueAndChangeAtTheCycleOfTheWrite) {
    const uint32_t reset = 0x12345678;
    std::vector<std::string> args = {simtest::bootImagePath(),
                                     "--set",
                                     "0x0D8001CC=0x12345678",
                                     "--vcd",
                                     "@boot.vcd",
                                     "--vcd-signal",
                                     "cfg=0x0D8001CC",
                                     "--vcd-signal",
                                     "cfg_low=0x0D8001CC:15:0",
                                     "--vcd-signal",
                                     "cfg_bit6=0x0D8001CC:6",
                                     "--trace",
                                     "@boot.jsonl",
                                     "--trace-format",
                                     "jsonl"};
    args.insert(args.end(), GetParam().args.begin(), GetParam().args.end());
    OutputRun run(args);
    ASSERT_EQ(run.command().status, 0) << run.command().err;
    const unsigned mhz = GetParam().mhz;
    // With an undefined clock the run reports 0 MHz, while the time calculation below uses 1.
    EXPECT_EQ(run.time().mhz, mhz == 1 ? 0 : mhz);

    // What each signal should do, from the writes in the trace.
    struct Field {
        std::string name;
        unsigned hi, lo;
        std::vector<std::pair<uint64_t, uint64_t>> expected;
    };
    std::vector<Field> fields = {
        {"cfg[31:0]", 31, 0, {}}, {"cfg_low[15:0]", 15, 0, {}}, {"cfg_bit6", 6, 6, {}}};
    // The one is 64 bits wide because the full register shifts it by 32, which is undefined for a
    // 32-bit type. From the reset value 0x12345678, cfg_low gives 0x5678 and cfg_bit6 gives 1.
    const auto field = [](const Field &f, uint64_t v) {
        return (v >> f.lo) & ((uint64_t{1} << (f.hi - f.lo + 1)) - 1);
    };
    for (Field &f : fields)
        f.expected.emplace_back(0, field(f, reset));
    std::istringstream trace(run.file("boot.jsonl"));
    size_t writes = 0;
    for (std::string line; std::getline(trace, line);) {
        const nlohmann::json r = nlohmann::json::parse(line);
        if (r.at("dir") != "W" || r.at("addr") != "0x0D8001CC")
            continue;
        ++writes;
        const uint64_t cycle = r.at("cycle");
        // At 162 MHz, cycle 100 is 617.28 ns and rounds to 617; at 1 MHz, cycle 5 is 5000 ns. The
        // times are compared exactly, so this rounding must agree with the dump's.
        const uint64_t ns = static_cast<uint64_t>(std::llround(cycle * 1000.0 / mhz));
        const uint64_t v = std::stoull(r.at("value").get<std::string>(), nullptr, 16);
        // Each field is compared with its own last value: a write that alters only the upper half
        // adds an entry to cfg but none to cfg_low.
        for (Field &f : fields)
            if (f.expected.back().second != field(f, v))
                f.expected.emplace_back(ns, field(f, v));
    }
    // Without a write, the lists would hold only reset values and the comparison would show
    // nothing about changes.
    ASSERT_GT(writes, 0u);
    const Dump d = parseDump(run.file("boot.vcd"));
    for (const Field &f : fields) {
        ASSERT_EQ(d.changes.count(f.name), 1u) << f.name;
        EXPECT_EQ(d.changes.at(f.name), f.expected) << f.name;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Clocks, AddedSignals,
    ::testing::Values(ClockCase{"at_162_MHz", {}, 162},
                      ClockCase{"clock_undefined", {"--preset", "divider-0"}, 1}),
    [](const ::testing::TestParamInfo<ClockCase> &i) { return std::string(i.param.name); });

struct GoodSignal {
    const char *text;
    uint32_t addr;
    unsigned hi, lo;
};

void PrintTo(const GoodSignal &s, std::ostream *os) {
    *os << s.text;
}

class GoodVcdSignal : public ::testing::TestWithParam<GoodSignal> {};

TEST_P(GoodVcdSignal, IsTheFieldItNames) {
    std::string why;
    std::optional<sim::VcdSignal> s = sim::parseVcdSignal(GetParam().text, why);
    ASSERT_TRUE(s) << why;
    EXPECT_EQ(s->addr, GetParam().addr);
    EXPECT_EQ(s->hi, GetParam().hi);
    EXPECT_EQ(s->lo, GetParam().lo);
}

// Without bits the field is the whole register, 31..0 or 15..0 by its width; one number gives a
// single bit, with hi equal to lo. The tests are named by index because GoogleTest allows only
// letters, digits and underscores in these names.
INSTANTIATE_TEST_SUITE_P(
    Texts, GoodVcdSignal,
    ::testing::Values(GoodSignal{"cfg=0x0D8001CC", AI_PLL_SETTINGS, 31, 0},
                      GoodSignal{"cfg=0x0D8001CC:31", AI_PLL_SETTINGS, 31, 31},
                      GoodSignal{"c_2=0x0D8001CC:26:18", AI_PLL_SETTINGS, 26, 18},
                      GoodSignal{"ddr=0x0D8B4074", 0x0D8B4074, 15, 0}), // a 16-bit register
    [](const ::testing::TestParamInfo<GoodSignal> &i) { return "case" + std::to_string(i.index); });

struct BadSignal {
    const char *text;
    // A fragment that the reason must contain, not the whole message.
    const char *why;
};

void PrintTo(const BadSignal &s, std::ostream *os) {
    *os << s.text;
}

class BadVcdSignal : public ::testing::TestWithParam<BadSignal> {};

TEST_P(BadVcdSignal, IsRefusedWithTheReason) {
    std::string why;
    EXPECT_FALSE(sim::parseVcdSignal(GetParam().text, why));
    EXPECT_TRUE(simtest::contains(why, GetParam().why)) << why;
}

// The bit cases sit just outside the limits: 32 is one past the top of a 32-bit register, 16 one
// past that of a 16-bit one, and 3:4 has its high bit below its low bit.
INSTANTIATE_TEST_SUITE_P(
    Texts, BadVcdSignal,
    ::testing::Values(BadSignal{"x=0x0D8001CD", "0x0D8001CD is not a register of the chip model"},
                      BadSignal{"x=0x00100000", "0x00100000 is not a register of the chip model"},
                      BadSignal{"x=0x0D8001CC:32",
                                "bits 32..32 are not a field of the 32-bit register"},
                      BadSignal{"x=0x0D8001CC:3:4", "bits 3..4 are not a field"},
                      BadSignal{"x=0x0D8B4074:16:0", "of the 16-bit register 0x0D8B4074"},
                      BadSignal{"x=0x0D8001CC:1:0:0", "is not NAME=ADDR[:HI[:LO]]"},
                      BadSignal{"x=0x0D8001CC:", "is not NAME=ADDR[:HI[:LO]]"},
                      BadSignal{"x=gpio", "is not NAME=ADDR[:HI[:LO]]"},
                      BadSignal{"0x0D8001CC", "is not NAME=ADDR[:HI[:LO]]"},
                      BadSignal{"=0x0D8001CC", "the name must be"},
                      BadSignal{"9lives=0x0D8001CC", "the name must be"},
                      BadSignal{"a b=0x0D8001CC", "the name must be"}),
    [](const ::testing::TestParamInfo<BadSignal> &i) { return "case" + std::to_string(i.index); });

} // namespace
