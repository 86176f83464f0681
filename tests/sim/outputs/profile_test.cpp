// The profile: folded stacks whose cycles add up to the run's, udelay's share of a boot,
// recursion counted once in a function's total, and a polling loop that calls a function in
// every pass, whose calls must all be there whether idle passes are counted or not.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "output_run.h"
#include "outputs/profile.h"
#include "outputs/timeline.h"
#include "outputs/vcd.h"
#include "register_map.h"
#include "text.h"

namespace {

using simtest::OutputRun;

// The frames run from the outermost caller to the function that was running, so the last one is
// the function the cycles belong to: "a;b 5" becomes {a, b} with 5.
struct Stack {
    std::vector<std::string> frames;
    uint64_t cycles;
};

// "a;b;c 123" lines; a line that is not one fails the test.
std::vector<Stack> parseFolded(const std::string &text) {
    std::vector<Stack> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        // The count follows the last space, not the first, because a frame's name may hold spaces
        // itself: "recurse;[deeper calls] 14" has to split into the stack and 14.
        const size_t space = line.rfind(' ');
        EXPECT_NE(space, std::string::npos) << line;
        // EXPECT_NE records the failure and goes on, so the line is skipped here. Otherwise npos +
        // 1 would wrap to 0 and stoull would be given the whole line.
        if (space == std::string::npos)
            continue;
        Stack s{{}, std::stoull(line.substr(space + 1))};
        std::istringstream frames(line.substr(0, space));
        for (std::string f; std::getline(frames, f, ';');)
            s.frames.push_back(f);
        out.push_back(s);
    }
    return out;
}

uint64_t sum(const std::vector<Stack> &stacks) {
    uint64_t n = 0;
    for (const Stack &s : stacks)
        n += s.cycles;
    return n;
}

// Cycles each function spent itself: the stacks it ends.
std::map<std::string, uint64_t> selfCycles(const std::vector<Stack> &stacks) {
    // Stacks that end in the same function are added together: "recurse 6" and "recurse;recurse 6"
    // give recurse 12. Each stack must have a frame, since back() of an empty vector is undefined.
    std::map<std::string, uint64_t> out;
    for (const Stack &s : stacks)
        out[s.frames.back()] += s.cycles;
    return out;
}

// The function of the first row under a table heading of the summary.
std::string firstRow(const std::string &summary, const std::string &heading) {
    // For a heading that is not there find gives npos, and substr then throws std::out_of_range
    // instead of yielding a row. The name is what follows the last pair of spaces, so it has to be
    // the last column; single spaces inside it do no harm.
    std::istringstream in(summary.substr(summary.find(heading)));
    std::string line;
    std::getline(in, line); // the heading
    std::getline(in, line); // the columns
    std::getline(in, line);
    return line.substr(line.rfind("  ") + 2);
}

TEST(BootProfile, AddsUpToTheRunsCyclesAndUdelayTakesMostOfThem) {
    OutputRun run({simtest::bootImagePath(), "--profile", "@boot.folded", "--profile-summary"});
    ASSERT_EQ(run.command().status, 0) << run.command().err;
    const std::vector<Stack> stacks = parseFolded(run.file("boot.folded"));
    const uint64_t cycles = run.time().cycles;
    ASSERT_GT(cycles, 0u);
    // Equality rather than a bound: a cycle missing from the stacks and a cycle charged to two of
    // them both show here.
    EXPECT_EQ(sum(stacks), cycles);

    // Each stack is joined into one string and the strings are sorted, which puts equal stacks
    // side by side for adjacent_find. The sum above cannot tell, as a stack split over two lines
    // still adds up.
    std::vector<std::string> seen;
    for (const Stack &s : stacks) {
        std::string joined;
        for (const std::string &f : s.frames)
            joined += f + ";";
        seen.push_back(joined);
    }
    std::sort(seen.begin(), seen.end());
    EXPECT_EQ(std::adjacent_find(seen.begin(), seen.end()), seen.end()) << "a stack twice";

    // The map is not const because operator[] does the lookups below. Without a udelay in the
    // profile it would insert one with 0 cycles, and the comparisons would fail; inserting into a
    // std::map leaves the loop's iterators valid.
    std::map<std::string, uint64_t> self = selfCycles(stacks);
    for (const auto &[name, n] : self) {
        if (name != "udelay") {
            EXPECT_LT(n, self["udelay"]) << name;
        }
    }
    // More than nine tenths of the run, tested without a division that would round: of 1000
    // cycles, 900 are not enough (9000 > 9000 is false) and 901 are.
    EXPECT_GT(self["udelay"] * 10, cycles * 9);

    const std::string &summary = run.command().out;
    EXPECT_EQ(firstRow(summary, "profile        by self cycles"), "udelay") << summary;
    EXPECT_EQ(firstRow(summary, "profile        by total cycles"), "_user_start") << summary;
}

// A call of the program that calls and returns every way there is.
struct Profiled {
    sim::RunResult result;
    std::string folded;
    std::vector<sim::Profile::FunctionCost> functions;
};

// The configuration holds a plain pointer to the profile, so the profile and the stream behind it
// must outlive the call. The text and the function table are read only after the call, and every
// use also checks the profile's cycle count against the run's.
Profiled profileCall(const std::string &function, std::vector<uint32_t> args) {
    std::ostringstream out;
    sim::Profile profile(&out);
    sim::SimConfig c;
    c.observers.push_back(&profile);
    Profiled p;
    p.result = simtest::call(simtest::program("calltrack"), function, args, c);
    p.folded = out.str();
    p.functions = profile.functions();
    EXPECT_EQ(profile.cycles(), p.result.cycles);
    return p;
}

TEST(CallProfile, CountsARecursiveFunctionsTimeOnceInItsTotal) {
    Profiled p = profileCall("armCaller", {0});
    ASSERT_TRUE(p.result.passed()) << p.result.verdict.text;
    const std::vector<Stack> stacks = parseFolded(p.folded);
    EXPECT_EQ(sum(stacks), p.result.cycles);

    // A stack's cycles are added once however often thumbRecurse stands in it. Adding them per
    // occurrence would count the deepest stack four times, which is the very error that the
    // comparison with the table's total is there to catch.
    uint64_t underRecursion = 0, recursionDepth = 0;
    for (const Stack &s : stacks) {
        const auto n = std::count(s.frames.begin(), s.frames.end(), "thumbRecurse");
        if (n != 0)
            underRecursion += s.cycles;
        recursionDepth = std::max<uint64_t>(recursionDepth, static_cast<uint64_t>(n));
    }
    EXPECT_EQ(recursionDepth, 4u);
    auto fn = std::find_if(p.functions.begin(), p.functions.end(),
                           [](const auto &f) { return f.name == "thumbRecurse"; });
    ASSERT_NE(fn, p.functions.end());
    EXPECT_EQ(fn->calls, 4u);
    EXPECT_EQ(fn->total, underRecursion);
    EXPECT_EQ(selfCycles(stacks)["thumbRecurse"], fn->self);
}

// A polling loop that reads the timer through a call in every pass is no idle loop to an
// observer of calls: its passes are all run, so each call is seen; without such an observer
// they are counted as before.
struct PollRun {
    sim::RunResult result;
    std::string folded;
    std::string timeline;
    uint64_t timerReads = 0;
    // Taken from the profile's function table, while timerReads is counted from the bus accesses,
    // so the two are independent counts of the same passes. It stays 0 in a run that the profile
    // does not observe.
    uint64_t readTimerCalls = 0;
};

// The profile and the timeline are always built but join the run only with followCalls, so without
// it their texts carry nothing of the run. The dump observes in both cases, which shows that an
// observer as such does not stop idle passes from being skipped.
PollRun pollRun(bool skipIdle, bool followCalls) {
    std::ostringstream folded, timeline, dump;
    sim::Profile profile(&folded);
    sim::Timeline tl(timeline, "poll");
    sim::VcdWriter vcd(dump, sim::defaultVcdSignals());
    PollRun p;
    sim::SimConfig c;
    c.skipIdlePolls = skipIdle;
    c.onAccess = [&p](const chip::Access &a, const std::string &) {
        // The comparison adds 1 for an access at the timer's address and 0 for any other.
        p.timerReads += a.addr == chip::TIMER_ADDR;
    };
    if (followCalls) {
        c.observers.push_back(&profile);
        c.observers.push_back(&tl);
    }
    c.observers.push_back(&vcd);
    p.result = simtest::call(simtest::program("calltrack"), "pollWithCalls", {40}, c);
    p.folded = folded.str();
    p.timeline = timeline.str();
    for (const auto &f : profile.functions())
        if (f.name == "readTimer")
            p.readTimerCalls = f.calls;
    return p;
}

TEST(PollingWithCalls, IsRunPassByPassForAnObserverOfCalls) {
    const PollRun counted = pollRun(true, true);
    const PollRun emulated = pollRun(false, true);
    ASSERT_TRUE(counted.result.passed()) << counted.result.verdict.text;
    // Skipping was allowed in this run, so a count of 0 means that the observers of calls kept it
    // from happening.
    EXPECT_EQ(counted.result.skippedPasses, 0u);
    EXPECT_EQ(counted.readTimerCalls, counted.timerReads);
    // The bound is 40 * 128 / 16 = 320 for the argument 40 that pollRun passes. It guards the
    // equality above, which would also hold if both counts were 0.
    EXPECT_GT(counted.timerReads, 40u * 128 / 16);
    EXPECT_EQ(counted.folded, emulated.folded);
    EXPECT_EQ(counted.timeline, emulated.timeline);
    EXPECT_EQ(counted.result.cycles, emulated.result.cycles);

    // With the same skipping setting but no observer of calls, passes are skipped again, and the
    // cycle count must not differ for it.
    const PollRun unobserved = pollRun(true, false);
    EXPECT_GT(unobserved.result.skippedPasses, 0u);
    EXPECT_EQ(unobserved.result.cycles, counted.result.cycles);
}

// ---- small programs that try the profile: recursion, call paths that never repeat, long names,
// names alike or with a ';', and the table's ten rows

struct ProgramProfile {
    sim::RunResult result;
    std::string folded;
    std::string note;
    uint64_t cycles = 0;
    std::vector<sim::Profile::FunctionCost> functions;
};

ProgramProfile profileProgram(const std::string &function, std::vector<uint32_t> args,
                              sim::ProfileLimits limits = {},
                              const std::map<std::string, std::string> &renames = {}) {
    sim::ElfImage image = simtest::program("callpaths");
    // The names are changed in this local image before the simulator is built from it, so one case
    // can give two functions the same name without touching the program on disk.
    for (sim::Symbol &sym : image.symbols)
        if (renames.count(sym.name))
            sym.name = renames.at(sym.name);
    std::ostringstream out;
    sim::Profile profile(&out, limits);
    sim::SimConfig c;
    c.observers.push_back(&profile);
    sim::Simulator s(image, c);
    ProgramProfile p;
    p.result = s.call(function, args);
    p.folded = out.str();
    p.note = profile.cutNote();
    p.cycles = profile.cycles();
    p.functions = profile.functions();
    return p;
}

std::string address(const std::string &function) {
    // Bit 0 of an ARM function symbol's value marks Thumb code and is no part of the address, so
    // it is cleared: 0x101 would give the address 0x100. An unknown function fails the test and
    // yields an empty string.
    for (const sim::Symbol &sym : simtest::program("callpaths").symbols)
        if (sym.name == function)
            return chip::hex(sym.value & ~1u);
    ADD_FAILURE() << function;
    return "";
}

// recurse's name as the profile shows it: 16384 r, cut at 256.
const std::string LONG_R = std::string(256, 'r') + "...(16384 bytes)";

// The folded stacks of a recursion `depth` frames deep (of 6 cycles, the last of 2) under
// deepLongRecursion (3 cycles), `shown` of them as frames of their own, the rest in one
// [deeper calls] frame.
std::string longRecursion(size_t depth, size_t shown) {
    // For depth 3 and shown 127 the recursive lines carry 6, 6 and 2 cycles. The 2 belongs to the
    // innermost call alone, so it appears in this loop only if the recursion ends within the shown
    // frames.
    std::string out = "deepLongRecursion 3\n", stack = "deepLongRecursion";
    for (size_t i = 1; i <= std::min(depth, shown); ++i) {
        stack += ";" + LONG_R;
        out += stack + " " + (i == depth ? "2" : "6") + "\n";
    }
    // The folded calls are depth - shown, all of 6 cycles but the last of 2. For 4001 deep with
    // 127 shown, that is 3874 calls and 6 * 3873 + 2 = 23240 cycles.
    if (depth > shown)
        out += stack + ";[deeper calls] " + std::to_string(6 * (depth - 1 - shown) + 2) + "\n";
    return out;
}

struct Folding {
    const char *name;
    const char *function;
    std::vector<uint32_t> args;
    sim::ProfileLimits limits;
    std::map<std::string, std::string> renames;
    // A function instead of a string, so the expected text is built when the test runs; the case
    // with names alike has to look up addresses in the program's symbols for it.
    std::function<std::string()> folded;
    std::string note;
};

// GoogleTest finds this overload by the argument's type and prints a case by its name; without it
// a failure would show the bytes of the struct.
void PrintTo(const Folding &f, std::ostream *os) {
    *os << f.name;
}

class FoldedStacks : public ::testing::TestWithParam<Folding> {};

TEST_P(FoldedStacks, AreAsWrittenOut) {
    const Folding &p = GetParam();
    const ProgramProfile r = profileProgram(p.function, p.args, p.limits, p.renames);
    ASSERT_TRUE(r.result.passed()) << r.result.verdict.text;
    EXPECT_EQ(r.folded, p.folded());
    EXPECT_EQ(r.note, p.note);
    const std::vector<Stack> stacks = parseFolded(r.folded);
    // This has to hold for the cut profiles too: folding moves cycles into a bracketed frame and
    // must not lose them.
    EXPECT_EQ(sum(stacks), r.result.cycles);
    EXPECT_EQ(r.cycles, r.result.cycles);
    for (const Stack &s : stacks)
        EXPECT_NE(s.cycles, 0u) << s.frames.back();
    // The table tells the functions apart as the stacks do.
    std::map<std::string, uint64_t> names;
    // The increment yields 1 only the first time a name is seen, so a second function with the
    // same name fails at its own row.
    for (const auto &f : r.functions)
        EXPECT_EQ(++names[f.name], 1u) << f.name;
}

const sim::ProfileLimits DEFAULT_LIMITS;

// The arguments fill the struct in the order of its members: limits(3, 100, 1 << 20) allows stacks
// 3 frames deep, 100 frames in all and 1048576 bytes.
sim::ProfileLimits limits(size_t depth, size_t nodes, uint64_t bytes) {
    return sim::ProfileLimits{depth, nodes, bytes};
}

// spread's calls: work1 to work12, 16k + 2 cycles each, under spread's 14.
INSTANTIATE_TEST_SUITE_P(
    Programs, FoldedStacks,
    ::testing::Values(
        Folding{"recursion",
                "recurse",
                {3},
                DEFAULT_LIMITS,
                {},
                [] {
                    return "recurse 6\nrecurse;recurse 6\nrecurse;recurse;recurse 6\n"
                           "recurse;recurse;recurse;recurse 2\n";
                },
                ""},
        Folding{"recursion_past_the_depth",
                "recurse",
                {5},
                limits(3, 100, 1 << 20),
                {},
                [] {
                    // The argument 5 makes six calls, of 6 cycles each but the last of 2. Three
                    // keep frames of their own, and the other three fold into 6 + 6 + 2 = 14.
                    return "recurse 6\nrecurse;recurse 6\nrecurse;recurse;recurse 6\n"
                           "recurse;recurse;recurse;[deeper calls] 14\n";
                },
                "the profile folds 3 calls deeper than 3 frames into [deeper calls]"},
        Folding{"calls_past_the_frames",
                "spread",
                {},
                limits(10, 5, 1 << 20),
                {},
                [] {
                    // The five frames allowed are spread and work1 to work4. The eight calls left,
                    // work5 to work12, cost 16 * 68 + 8 * 2 = 1104. Under the next case's 120
                    // bytes, 39 + 56 = 95 fit and a third frame does not, so eleven calls fold
                    // there.
                    return "spread 14\nspread;work1 18\nspread;work2 34\nspread;work3 50\n"
                           "spread;work4 66\nspread;[more call paths] 1104\n";
                },
                "the profile folds 8 calls on call paths past its bound of 5 frames or 1048576 "
                "bytes into [more call paths]"},
        // Each frame's line is reserved as its stack's names, 11 bytes of address for each and
        // 22 for the cycles: spread 39, spread;work1 56.
        Folding{"calls_past_the_bytes",
                "spread",
                {},
                limits(10, 100, 120),
                {},
                [] { return "spread 14\nspread;work1 18\nspread;[more call paths] 1254\n"; },
                "the profile folds 11 calls on call paths past its bound of 100 frames or 120 "
                "bytes into [more call paths]"},
        Folding{"names_alike_and_a_semicolon",
                "names",
                {},
                DEFAULT_LIMITS,
                {{"twinA", "twin"}, {"twinB", "twin"}},
                [] {
                    // Two functions called twin are kept apart by adding their addresses. A
                    // semicolon in a name is written as \x3B, since a bare one would read as the
                    // border between two frames.
                    return "names 6\nnames;twin@" + address("twinA") + " 6\nnames;twin@" +
                           address("twinB") + " 11\nnames;semi\\x3Bcolon 4\n";
                },
                ""},
        Folding{"a_long_name",
                "deepLongRecursion",
                {2},
                DEFAULT_LIMITS,
                {},
                [] { return longRecursion(3, 127); },
                ""},
        Folding{"a_long_name_4000_deep",
                "deepLongRecursion",
                {4000},
                DEFAULT_LIMITS,
                {},
                [] { return longRecursion(4001, 127); },
                "the profile folds 3874 calls deeper than 128 frames into [deeper calls]"}),
    [](const ::testing::TestParamInfo<Folding> &i) { return std::string(i.param.name); });

// The profile is driven by hand here, with no simulator. Both returns carry 5 and b's call takes
// up all of it, so a has 0 cycles of its own and the line "a 0" must not be written.
TEST(ProfileFrames, AStackWithoutCyclesOfItsOwnHasNoLine) {
    std::ostringstream out;
    sim::Profile p(&out);
    const std::string a = "a", b = "b";
    p.called(sim::Frame{0xFFF00000, 0, 0x80000, 0, &a}, 1);
    p.called(sim::Frame{0xFFF00100, 0xFFF00004, 0x80000, 0, &b}, 2);
    p.returned(sim::Frame{0xFFF00100, 0xFFF00004, 0x80000, 0, &b}, 5, 2);
    p.returned(sim::Frame{0xFFF00000, 0, 0x80000, 0, &a}, 5, 1);
    EXPECT_EQ(p.folded(), "a;b 5\n");
    EXPECT_EQ(p.cycles(), 5u);
}

TEST(ProfileTable, AloneKeepsNoStacksAndIsNeverCut) {
    // Limits of 1 would cut almost any profile that keeps stacks. With no stream to write them to
    // none are kept, so there is nothing to cut and no note.
    sim::Profile profile(nullptr, limits(1, 1, 1));
    sim::SimConfig c;
    c.observers.push_back(&profile);
    sim::Simulator s(simtest::program("callpaths"), c);
    const sim::RunResult r = s.call("spread", {});
    ASSERT_TRUE(r.passed()) << r.verdict.text;
    EXPECT_EQ(profile.folded(), "");
    EXPECT_EQ(profile.cutNote(), "");
    const auto functions = profile.functions();
    ASSERT_EQ(functions.size(), 13u);
    // The functions come in falling order of their own cycles: work12 leads with 194, and spread,
    // with 14, comes after work1 with 18. The total of spread is still the whole run, because it
    // includes the calls.
    EXPECT_EQ(functions.front().name, "work12");
    EXPECT_EQ(functions.front().self, 16u * 12 + 2);
    EXPECT_EQ(functions.back().name, "spread");
    EXPECT_EQ(functions.back().self, 14u);
    EXPECT_EQ(functions.back().total, r.cycles);
}

// The rows of one of the summary's tables, by function.
std::vector<std::string> tableRows(const std::string &summary, const std::string &heading) {
    std::vector<std::string> rows;
    const size_t at = summary.find(heading);
    if (at == std::string::npos)
        return rows;
    std::istringstream in(summary.substr(at));
    std::string line;
    std::getline(in, line); // the heading
    std::getline(in, line); // the columns
    // A row starts with two spaces, and rfind with position 0 tests just that. The first line
    // without them, or the end of the text, closes the table, so rows of a later table are not
    // taken in.
    while (std::getline(in, line) && line.rfind("  ", 0) == 0)
        rows.push_back(line.substr(line.rfind("  ") + 2));
    return rows;
}

TEST(ProfileSummary, ShowsTheTopTen) {
    OutputRun run({"call", "--profile-summary", simtest::programPath("callpaths"), "spread"});
    ASSERT_EQ(run.command().status, 0) << run.command().err;
    const std::string &out = run.command().out;
    EXPECT_TRUE(
        simtest::contains(out, "profile        by self cycles (10 of 13 functions, 1286 cycles)\n"))
        << out;
    EXPECT_TRUE(simtest::contains(
        out, "profile        by total cycles (10 of 13 functions, 1286 cycles)\n"))
        << out;
    // 1286 cycles are spread's 14 plus 16 * 78 + 12 * 2 for the twelve calls. Ten rows by self
    // cycles leave out work2, work1 and spread; by total cycles spread comes first and pushes out
    // work3.
    EXPECT_EQ(tableRows(out, "by self cycles"),
              (std::vector<std::string>{"work12", "work11", "work10", "work9", "work8", "work7",
                                        "work6", "work5", "work4", "work3"}));
    EXPECT_EQ(tableRows(out, "by total cycles"),
              (std::vector<std::string>{"spread", "work12", "work11", "work10", "work9", "work8",
                                        "work7", "work6", "work5", "work4"}));
}

// bootsim runs that would take gigabytes without the bounds: the stacks are cut where the note
// says, the table is whole, and the run's memory stays small.
struct Hostile {
    const char *name;
    std::vector<std::string> args; // before the image, function and argument
    const char *function;
    const char *arg;
    int status;
    // The note begins and ends so ("" for no note; its count of calls lies between).
    std::string noteStart, noteEnd;
};

// What follows `label` on its line of text ("" when no line has it).
std::string afterLabel(const std::string &text, const std::string &label) {
    const size_t at = text.find(label);
    if (at == std::string::npos)
        return "";
    // On a last line without a newline find gives npos; the length is then still larger than what
    // remains, and substr stops at the end of the text.
    return text.substr(at + label.size(), text.find('\n', at) - at - label.size());
}

void PrintTo(const Hostile &h, std::ostream *os) {
    *os << h.name;
}

class HostileProfile : public ::testing::TestWithParam<Hostile> {};

constexpr long PROFILE_PEAK_LIMIT_KIB = 160 * 1024;
constexpr uint64_t FOLDED_LIMIT = 2 * sim::ProfileLimits::DEFAULT_BYTES;

TEST_P(HostileProfile, StaysBounded) {
    const Hostile &h = GetParam();
    test::TempDir dir;
    std::vector<std::string> args = {"call"};
    args.insert(args.end(), h.args.begin(), h.args.end());
    // "@folded" is a placeholder for a file in this test's temporary folder, whose path is not
    // known when the cases are written down.
    for (std::string &a : args)
        if (a == "@folded")
            a = dir.path() + "/folded";
    args.insert(args.end(), {simtest::programPath("callpaths"), h.function, h.arg});
    // getenv returns null when the variable is unset. Options that are set are kept in front,
    // separated by a colon as the sanitizer expects, so only the quarantine is changed.
    const char *asan = std::getenv("ASAN_OPTIONS");
    simtest::Spawn spawn;
    // The sanitizer's quarantine of freed memory would hide what the run holds.
    spawn.env = {std::string("ASAN_OPTIONS=") + (asan ? std::string(asan) + ":" : "") +
                 "quarantine_size_mb=0"};
    spawn.measurePeak = true;
    const simtest::Command c = simtest::runBootsim(args, spawn);
    EXPECT_EQ(c.status, h.status) << c.err;
    EXPECT_LT(c.peakKib, PROFILE_PEAK_LIMIT_KIB);
    if (h.noteStart.empty()) {
        EXPECT_FALSE(simtest::contains(c.out, "incomplete")) << c.out;
        EXPECT_FALSE(simtest::contains(c.err, "warning")) << c.err;
    } else {
        // The note is expected twice, as a warning on standard error and on the summary's line.
        // afterLabel gives "" for a missing one, which then fails the comparison with noteStart.
        for (const std::string &line :
             {afterLabel(c.err, "bootsim: warning: "), afterLabel(c.out, "incomplete     ")}) {
            EXPECT_EQ(line.rfind(h.noteStart, 0), 0u) << c.out << c.err;
            // This has to stop the test: for a line shorter than noteEnd the unsigned subtraction
            // below would wrap and substr would throw. An empty noteEnd passes for any line.
            ASSERT_GE(line.size(), h.noteEnd.size()) << c.out << c.err;
            EXPECT_EQ(line.substr(line.size() - h.noteEnd.size()), h.noteEnd);
        }
    }
    // The case with the table alone asks for no folded file, so there is none to read.
    if (std::find(h.args.begin(), h.args.end(), "@folded") == h.args.end())
        return;
    const std::string folded = test::readFile(dir.path() + "/folded");
    EXPECT_LT(folded.size(), FOLDED_LIMIT);
    // Even a cut profile has to account for the whole run, here measured against the time that the
    // program printed itself.
    EXPECT_EQ(sum(parseFolded(folded)), simtest::runTime(c.out).cycles);
}

// The depth of the recursion fixes its count of folded calls, so that note is given whole. For the
// paths that never repeat, only the text around the count is compared. Both runs with a cycle
// limit expect status 1.
INSTANTIATE_TEST_SUITE_P(
    Guests, HostileProfile,
    ::testing::Values(
        Hostile{"deep_recursion_with_a_long_name",
                {"--profile", "@folded"},
                "deepLongRecursion",
                "4000",
                0,
                "the profile folds 3874 calls deeper than 128 frames into [deeper calls]",
                ""},
        Hostile{"paths_that_never_repeat",
                {"--max-cycles", "10000000", "--profile", "@folded", "--profile-summary"},
                "distinctPaths",
                "0",
                1,
                "the profile folds ",
                " calls on call paths past its bound of 100000 frames or 67108864 bytes into "
                "[more call paths]"},
        Hostile{"paths_that_never_repeat_for_the_table_alone",
                {"--max-cycles", "10000000", "--profile-summary"},
                "distinctPaths",
                "0",
                1,
                "",
                ""}),
    [](const ::testing::TestParamInfo<Hostile> &i) { return std::string(i.param.name); });

} // namespace
