// The machine state at the end of a failed run: the registers as the run left them, the CPSR
// decoded, the instruction the verdict names disassembled, the call stack by function+offset,
// and the last bus accesses; for the stuck timer in the real image and for every way the test
// program goes wrong.
#include <gtest/gtest.h>

#include <regex>

#include "code_outputs_support.h"
#include "image/memory_map.h"
#include "outputs/failure_state.h"
#include "sim_support.h"
#include "text.h"

namespace {

using simtest::contains;

// Everything is held by value, because the simulator and its observer are locals of runFailing and
// are gone once it returns.
struct Failed {
    sim::RunResult result;
    std::string state;
    std::vector<sim::FailureState::Location> stack;
};

// The config is taken by value, so the observer pointer added here never reaches the caller's
// copy. The observer is declared before the simulator and so is destroyed after it; swapping the
// two would leave the simulator with a dangling pointer during its own teardown.
Failed runFailing(const sim::ElfImage &image, sim::SimConfig c) {
    sim::FailureState f(image);
    c.observers.push_back(&f);
    sim::Simulator s(image, c);
    // The run happens inside this initializer. The text and the stack are filled in afterwards,
    // since both describe how the run ended.
    Failed out{s.boot(), "", {}};
    out.state = f.format();
    out.stack = f.callStack();
    return out;
}

// The value each register has in the state's text: r0..r15 and the CPSR.
std::map<std::string, uint32_t> registersIn(const std::string &state) {
    std::map<std::string, uint32_t> out;
    // The space after the name stops r1 from matching the start of r10, and \b stops a match in
    // the middle of a word. Only values of eight upper-case digits count, which keeps lower-case
    // operands of a disassembled instruction out.
    static const std::regex reg(R"(\b(r\d+|sp|lr|pc|cpsr) +0x([0-9A-F]{8}))");
    // Names are assigned through operator[], so if a name appears twice in the text the later
    // value wins.
    for (auto it = std::sregex_iterator(state.begin(), state.end(), reg);
         it != std::sregex_iterator(); ++it)
        out[(*it)[1]] = static_cast<uint32_t>(std::stoul((*it)[2], nullptr, 16));
    return out;
}

// An ASSERT here leaves only this helper, not the test that called it, and it needs the void
// return type. A missing register therefore ends the comparison while the calling test goes on.
void expectRegistersOf(const sim::RunResult &r, const std::string &state) {
    const std::map<std::string, uint32_t> regs = registersIn(state);
    // The order is the index order of RunResult::regs, and the loop reads one name for each index
    // below REG_COUNT. A register added to the simulator needs its name added here at the same
    // index.
    const char *names[] = {"r0", "r1",  "r2",  "r3",  "r4", "r5", "r6", "r7",  "r8",
                           "r9", "r10", "r11", "r12", "sp", "lr", "pc", "cpsr"};
    for (int i = 0; i < sim::REG_COUNT; ++i) {
        auto it = regs.find(names[i]);
        ASSERT_NE(it, regs.end()) << names[i] << " missing in\n" << state;
        EXPECT_EQ(it->second, r.regs[static_cast<size_t>(i)]) << names[i];
    }
}

// Returns the first line that begins with the label; rfind with position 0 tests the prefix
// without searching the rest. Lines that continue a section are not included, so for "call stack"
// only the innermost frame comes back. With no such line the result is empty.
std::string lineOf(const std::string &text, const std::string &label) {
    for (const std::string &l : test::splitLines(text))
        if (l.rfind(label, 0) == 0)
            return l;
    return "";
}

// ---- the CPSR

struct Cpsr {
    uint32_t value;
    const char *text;
};

class CpsrText : public ::testing::TestWithParam<Cpsr> {};

TEST_P(CpsrText, DecodesFlagsModeStateMasksAndEndianness) {
    EXPECT_EQ(sim::describeCpsr(GetParam().value), GetParam().text);
}

// The first digits carry the flags, the last five bits the mode. 0x600003F3 has Z and C in its top
// digit 6; in 0x3F3, 0x200 is big-endian data, 0x80 and 0x40 mask IRQ and FIQ, 0x20 is Thumb and
// 0x13 supervisor mode. Bit 24 is the Jazelle bit, so 0x01000031 sets it together with Thumb. The
// last row has a mode field of 0x05, which names no mode and must be printed as a number.
INSTANTIATE_TEST_SUITE_P(
    Values, CpsrText,
    ::testing::Values(
        Cpsr{.value = 0x000003D3,
             .text = "flags none, supervisor mode, ARM state, IRQ and FIQ masked, big-endian data"},
        Cpsr{.value = 0x600003F3,
             .text = "flags Z C, supervisor mode, Thumb state, IRQ and FIQ masked, big-endian "
                     "data"},
        Cpsr{.value = 0xF8000010,
             .text = "flags N Z C V Q, user mode, ARM state, IRQ and FIQ enabled, little-endian "
                     "data"},
        Cpsr{.value = 0x00000297,
             .text = "flags none, abort mode, ARM state, IRQ masked, FIQ enabled, big-endian "
                     "data"},
        Cpsr{.value = 0x0100005B,
             .text = "flags none, undefined mode, Jazelle state, IRQ enabled, FIQ masked, "
                     "little-endian data"},
        Cpsr{.value = 0x01000031,
             .text = "flags none, FIQ mode, J and T both set (no state of this core), IRQ and "
                     "FIQ enabled, little-endian data"},
        Cpsr{.value = 0x000000D2,
             .text = "flags none, IRQ mode, ARM state, IRQ and FIQ masked, little-endian data"},
        Cpsr{.value = 0x0000001F,
             .text = "flags none, system mode, ARM state, IRQ and FIQ enabled, little-endian "
                     "data"},
        Cpsr{.value = 0x00000005,
             .text = "flags none, no valid mode (0x05), ARM state, IRQ and FIQ enabled, "
                     "little-endian data"}),
    [](const ::testing::TestParamInfo<Cpsr> &i) {
        // Test names may hold only letters, digits and underscores and must be unique, so each
        // value may be listed once. The "0x" is cut off, giving cpsr_000003D3 for the first row.
        return "cpsr_" + chip::hex(i.param.value).substr(2);
    });

// ---- the stuck timer in the real image

TEST(FailureState, TheStuckTimerShowsTheLoopInUdelayAndHowItWasReached) {
    const sim::ElfImage *image = simtest::bootImage();
    ASSERT_NE(image, nullptr);
    sim::SimConfig c;
    // The timer keeps reading 0, so the wait in udelay never sees time pass and only the cycle
    // budget can end the run.
    c.timerStuck = true;
    c.maxCycles = 500000;
    const Failed f = runFailing(*image, c);
    ASSERT_EQ(f.result.verdict.kind, sim::Verdict::Kind::Budget);
    expectRegistersOf(f.result, f.state);
    EXPECT_TRUE(contains(lineOf(f.state, "cpsr"), "supervisor mode, Thumb state")) << f.state;

    // The next instruction of the loop, disassembled.
    const auto udelay = outtest::functionRange(*image, "udelay");
    ASSERT_TRUE(udelay);
    // The budget ends the run between two instructions, so the pc register is the address of the
    // one that would run next. The function range is half open: its end is already outside.
    const uint32_t pc = f.result.regs[sim::REG_PC];
    EXPECT_GE(pc, udelay->start);
    EXPECT_LT(pc, udelay->end);
    const std::string insn = lineOf(f.state, "instruction");
    EXPECT_TRUE(
        contains(insn, chip::hex(pc) + "  udelay+" + chip::hex(pc - udelay->start, 1) + "  T  "))
        << insn;
    // The budget may run out at any of the loop's three instructions, so each is accepted.
    // Register numbers and the branch target are left open to let the compiler choose them, and
    // the $ makes the disassembly the last thing on the line.
    EXPECT_TRUE(std::regex_search(
        insn, std::regex(R"(  (ldr r\d, \[r\d\]|cmp r\d, r\d|bhi #0x[0-9a-f]+)$)")))
        << insn;

    // The calls that led there, innermost first, each frame inside the function it names.
    std::vector<std::string> names;
    for (const auto &l : f.stack) {
        // A location reads name+0xoffset. Cutting at the last plus leaves the bare name to look
        // up, so "udelay+0x4" becomes "udelay".
        const std::string name = l.where.substr(0, l.where.rfind('+'));
        names.push_back(name);
        const auto range = outtest::functionRange(*image, name);
        ASSERT_TRUE(range) << l.where;
        EXPECT_GE(l.addr, range->start) << l.where;
        EXPECT_LT(l.addr, range->end) << l.where;
        EXPECT_TRUE(contains(f.state, chip::hex(l.addr) + "  " + l.where)) << l.where;
    }
    // Guards the index names.size() - 2 below, which would wrap around on a shorter list. Only the
    // innermost and the two outermost frames are pinned; functions between udelay and initChip may
    // come and go.
    ASSERT_GE(names.size(), 3u) << f.state;
    EXPECT_EQ(names.front(), "udelay");
    EXPECT_EQ(names[names.size() - 2], "initChip");
    EXPECT_EQ(names.back(), "_user_start");

    // The last eight accesses: the loop's timer reads, a cycle of the pass apart.
    EXPECT_TRUE(contains(f.state, "last accesses  8 of the run's " +
                                      std::to_string(f.result.busAccesses) + ":"))
        << f.state;
    const std::vector<std::string> lines = test::splitLines(f.state);
    std::vector<uint64_t> cycles;
    // The cycle number starts in column 15, after the label column; stoull skips leading blanks
    // and stops at the first character that is no digit. A matching line is longer than 15
    // characters, so the substr cannot throw.
    for (const std::string &l : lines)
        if (contains(l, "R32 0x0D800010 0x00000000  udelay"))
            cycles.push_back(std::stoull(l.substr(15)));
    ASSERT_EQ(cycles.size(), 8u) << f.state;
    // A pass is the three instructions matched above and holds one read, so the reads stand at n,
    // n+3, n+6 and so on. The loop starts at 1 because the first read has no predecessor.
    for (size_t i = 1; i < cycles.size(); ++i)
        EXPECT_EQ(cycles[i] - cycles[i - 1], 3u);
    EXPECT_LT(cycles.back(), f.result.cycles);
}

// ---- the faults of the test program

struct Fault {
    // Becomes the test's name, so it is limited to letters, digits and underscores and must be
    // unique in the table.
    const char *name;
    uint32_t chipId; // selects the fault
    const char *function;
    // The disassembly of the instruction the verdict names; {start} stands for the function's
    // first address.
    const char *instruction;
    // The state of the instruction: it selects the letter T or A and whether two or four bytes are
    // compared.
    bool thumb;
};

// GoogleTest finds this by the argument's type, so it must stay in the namespace of Fault. Without
// it a failure would print the raw bytes of the struct.
void PrintTo(const Fault &f, std::ostream *os) {
    *os << f.name;
}

class ProgramFault : public ::testing::TestWithParam<Fault> {};

TEST_P(ProgramFault, ShowsTheInstructionAndTheFunction) {
    const Fault &p = GetParam();
    const sim::ElfImage &image = simtest::program("faults");
    sim::SimConfig c;
    c.chip.chipId = p.chipId;
    // Needed by spin_forever, which branches back to its own start and is ended only by the
    // budget.
    c.maxCycles = 1000;
    const Failed f = runFailing(image, c);
    ASSERT_FALSE(f.result.passed());
    expectRegistersOf(f.result, f.state);
    const auto fn = outtest::functionRange(image, p.function);
    ASSERT_TRUE(fn);
    // For the faulting jumps this is the address of the jump itself, inside the named function,
    // and not the target it went to.
    const uint32_t at = f.result.verdict.pc;
    ASSERT_GE(at, fn->start) << f.result.verdict.text;
    ASSERT_LT(at, fn->end) << f.result.verdict.text;
    const std::string where = std::string(p.function) + "+" + chip::hex(at - fn->start, 1);

    std::smatch m;
    // Has to be a named string that lives as long as m is used, since the match holds iterators
    // into it rather than copies.
    const std::string insn = lineOf(f.state, "instruction");
    // The groups are address, function+offset, state letter, instruction bytes and disassembly.
    // The bytes may contain single spaces, so that group is lazy and ends at the first double
    // space; a greedy one could run on into the disassembly. regex_match makes the pattern cover
    // the whole line.
    ASSERT_TRUE(std::regex_match(
        insn, m, std::regex(R"(instruction +(0x[0-9A-F]{8})  (\S+)  ([AT])  ([0-9a-f ]+?)  (.+))")))
        << insn;
    EXPECT_EQ(m[1], chip::hex(at));
    EXPECT_EQ(m[2], where);
    EXPECT_EQ(m[3], p.thumb ? "T" : "A");
    // The expected bytes come from the image and not from the state's text, so the line is checked
    // against an independent source.
    const auto bytes = outtest::imageBytes(image, at, p.thumb ? 2 : 4);
    ASSERT_TRUE(bytes);
    EXPECT_EQ(m[4], sim::instructionBytes(bytes->data(), p.thumb ? 2 : 4, p.thumb));
    // Written with printf because the disassembler prints addresses in lower case without leading
    // zeros, unlike chip::hex. "0x", eight digits and the terminator take 11 of the 16 characters.
    char start[16];
    std::snprintf(start, sizeof start, "0x%x", fn->start);
    // The placeholder has to be replaced before the text is compiled as a regex, where braces have
    // a meaning of their own.
    const std::string expected =
        std::regex_replace(p.instruction, std::regex(R"(\{start\})"), start);
    EXPECT_TRUE(std::regex_match(m[5].str(), std::regex(expected)))
        << m[5] << " is not " << expected;

    // The innermost frame must stand at the verdict's instruction, with the same offset, and not
    // merely in the same function.
    ASSERT_FALSE(f.stack.empty()) << f.state;
    EXPECT_EQ(f.stack.front().where, where);
    EXPECT_TRUE(contains(lineOf(f.state, "call stack"), chip::hex(at) + "  " + where));
    // The identity read that chose the fault is among the last accesses.
    EXPECT_TRUE(contains(f.state, "R32 0x0D800214 " + chip::hex(p.chipId))) << f.state;
}

// A jump to an address the assembler puts in a literal or, when it fits, in the instruction.
constexpr const char *PC_LOAD = R"(ldr pc, \[pc, #-?0x[0-9a-f]+\]|mov pc, #0x[0-9a-f]+)";

// The instruction column is a regular expression, so literal brackets are escaped. Each chipId is
// the value the test program reads and picks its fault by, so table and program must be changed
// together.
INSTANTIATE_TEST_SUITE_P(
    Faults, ProgramFault,
    ::testing::Values(Fault{.name = "byte_read",
                            .chipId = 0,
                            .function = "byteRead",
                            .instruction = R"(ldrb r1, \[r0\])",
                            .thumb = true},
                      Fault{.name = "unaligned_word",
                            .chipId = 2,
                            .function = "unalignedWord",
                            .instruction = R"(ldr r1, \[r0\])",
                            .thumb = false},
                      Fault{.name = "arm_undefined",
                            .chipId = 4,
                            .function = "armUndefined",
                            .instruction = "udf #0",
                            .thumb = false},
                      Fault{.name = "thumb_undefined",
                            .chipId = 5,
                            .function = "thumbUndefined",
                            .instruction = "udf #0",
                            .thumb = true},
                      Fault{.name = "arm_svc",
                            .chipId = 6,
                            .function = "armSvc",
                            .instruction = "svc #0x[0-9a-f]+",
                            .thumb = false},
                      Fault{.name = "thumb_svc",
                            .chipId = 7,
                            .function = "thumbSvc",
                            .instruction = "svc #0x12",
                            .thumb = true},
                      Fault{.name = "breakpoint",
                            .chipId = 8,
                            .function = "breakpoint",
                            .instruction = "bkpt #0x12",
                            .thumb = false},
                      Fault{.name = "fetch_unmapped",
                            .chipId = 9,
                            .function = "fetchUnmapped",
                            .instruction = PC_LOAD,
                            .thumb = false},
                      Fault{.name = "read_unmapped",
                            .chipId = 10,
                            .function = "readUnmapped",
                            .instruction = R"(ldr r1, \[r0\])",
                            .thumb = false},
                      Fault{.name = "write_unmapped",
                            .chipId = 11,
                            .function = "writeUnmapped",
                            .instruction = R"(strh r1, \[r0\])",
                            .thumb = false},
                      Fault{.name = "stray_jump",
                            .chipId = 12,
                            .function = "strayJump",
                            .instruction = PC_LOAD,
                            .thumb = false},
                      Fault{.name = "spin_forever",
                            .chipId = 13,
                            .function = "spinForever",
                            .instruction = "b #{start}",
                            .thumb = false},
                      // A refused access fails the run though the hand-off is correct.
                      Fault{.name = "wrong_width",
                            .chipId = 15,
                            .function = "handOff",
                            .instruction = PC_LOAD,
                            .thumb = false}),
    [](const ::testing::TestParamInfo<Fault> &i) { return std::string(i.param.name); });

TEST(FailureState, KeepsFewerAccessesWhenTheRunMadeFewer) {
    const sim::ElfImage &image = simtest::program("faults");
    sim::SimConfig c;
    // Selects the byte read. The single access counted is the identity read that chose the fault;
    // the refused byte read is not added to it.
    c.chip.chipId = 0;
    const Failed f = runFailing(image, c);
    EXPECT_TRUE(contains(f.state, "last accesses  1 of the run's 1:")) << f.state;
}

// ---- the state the verdict names, the frames still open

struct EndCase {
    const char *name;
    uint32_t chipId;
    // Compared as plain text, not as a pattern, so offset, state letter, bytes and spacing must
    // all match exactly.
    const char *instruction;        // the instruction line from the function+offset on
    std::vector<std::string> stack; // innermost first
};

void PrintTo(const EndCase &c, std::ostream *os) {
    *os << c.name;
}

class VerdictsEnd : public ::testing::TestWithParam<EndCase> {};

TEST_P(VerdictsEnd, ShowsTheInstructionInItsStateAndOnlyTheOpenFrames) {
    const EndCase &p = GetParam();
    sim::SimConfig c;
    c.chip.chipId = p.chipId;
    c.maxCycles = 1000;
    const Failed f = runFailing(simtest::program("verdicts"), c);
    ASSERT_FALSE(f.result.passed());
    const std::string insn = lineOf(f.state, "instruction");
    const std::string at = chip::hex(f.result.verdict.pc) + "  ";
    // The label column is 15 wide: the 11 letters of "instruction" and four blanks. What follows
    // is compared separately.
    EXPECT_EQ(insn.substr(0, 15), "instruction    ");
    EXPECT_EQ(insn.substr(15), at + p.instruction) << f.state;
    std::vector<std::string> where;
    for (const auto &l : f.stack)
        where.push_back(l.where);
    // The whole list is compared, so a frame too many fails just like a missing one.
    EXPECT_EQ(where, p.stack) << f.state;
}

// In the first row the T and the two bytes df12 can only come from the machine's state at the end,
// since the function was entered in ARM state, where an instruction takes four bytes. In the
// second, the caller's frame stands at +0xC, and finished must not show up between the two.
INSTANTIATE_TEST_SUITE_P(
    FailureState, VerdictsEnd,
    ::testing::Values(
        // An svc in Thumb state inside a function entered in ARM state.
        EndCase{"thumb_svc_in_arm_code",
                6,
                "thumbSvcInArm+0x8  T  df12  svc #0x12",
                {"thumbSvcInArm+0x8"}},
        // finished returned before faulting was called: it is no frame of the end.
        EndCase{"returned_callee_left_out",
                7,
                "faulting+0x4  A  e7f000f0  udf #0",
                {"faulting+0x4", "returnedThenFault+0xC"}}),
    [](const ::testing::TestParamInfo<EndCase> &i) { return std::string(i.param.name); });

// A machine that ended with every register 0 and no memory: what ended() asks of a run.
class EndedContext final : public sim::RunContext {
  public:
    // The answers are constant, so both observers in the test below see the same machine and their
    // texts can differ only through the accesses they were told of.
    uint64_t cycles() const override { return 0; }
    uint32_t reg(int) override { return 0; }
    void setReg(int, uint32_t) override {}
    // Every read fails, so the state has to be put together without memory and must still list the
    // accesses.
    bool readMemory(uint32_t, void *, uint32_t) override { return false; }
    bool writeMemory(uint32_t, const void *, uint32_t) override { return false; }
    chip::ChipModel &chip() override { return chip_; }
    const sim::SymbolTable &symbols() const override { return symbols_; }
    const std::vector<sim::Frame> &callStack() const override { return frames_; }
    uint32_t clockMhz() override { return 0; }
    void endRun(sim::Verdict::Kind, const std::string &) override {}

  private:
    // These are handed out by reference above, so they have to live as long as the context.
    chip::ChipModel chip_;
    sim::SymbolTable symbols_{{}};
    std::vector<sim::Frame> frames_;
};

// One access (count 0) or a stretch of count reads, three cycles apart, from one function.
struct Kept {
    const char *function;
    // 0 is not an empty stretch: it selects the plain access() call instead of repeatedAccess().
    uint64_t count;
};

struct KeptCase {
    const char *name;
    std::vector<Kept> steps;
};

class LastAccesses : public ::testing::TestWithParam<KeptCase> {};

// The last accesses of a stretch are the same as of its reads told one by one, whatever the
// functions of the accesses before it.
TEST_P(LastAccesses, AStretchKeepsWhatItsReadsOneByOneKeep) {
    const sim::ElfImage &image = simtest::program("faults");
    // Both are driven by hand through started, the accesses and ended; no simulator runs. One is
    // told of stretches, the other of each read, and the second serves as the expected result.
    sim::FailureState stretches(image), single(image);
    EndedContext context;
    stretches.started(context);
    single.started(context);
    uint64_t cycle = 100;
    uint32_t pc = 0xFFF00000;
    for (const Kept &k : GetParam().steps) {
        const std::string function = k.function;
        // The value read is the step's first cycle, so it differs from step to step and an access
        // kept from the wrong step shows up in the text.
        const chip::Access a = chip::R32(chip::TIMER_ADDR, static_cast<uint32_t>(cycle));
        if (k.count == 0) {
            stretches.access(sim::BusRecord{cycle, pc, a, function});
            single.access(sim::BusRecord{cycle, pc, a, function});
        } else {
            // The record describes the first read, followed by the number of reads and their
            // distance in cycles. For 20 reads from cycle 100 the other observer is told of 100,
            // 103, up to 157.
            stretches.repeatedAccess(sim::BusRecord{cycle, pc, a, function}, k.count, 3);
            for (uint64_t i = 0; i < k.count; ++i)
                single.access(sim::BusRecord{cycle + 3 * i, pc, a, function});
        }
        // The step must be longer than the longest stretch, so that cycles keep rising: 20 reads
        // span 57 cycles, well below 1000.
        cycle += 1000;
        pc += 0x10;
    }
    stretches.ended(context, sim::Verdict());
    single.ended(context, sim::Verdict());
    const std::string expected = single.format();
    // Without this, two texts that both lack the list would compare equal and the test would prove
    // nothing.
    ASSERT_TRUE(contains(expected, "last accesses")) << expected;
    EXPECT_EQ(stretches.format(), expected);
}

// Eight accesses are kept, so the lengths lie on both sides of that. In accesses_around the last 7
// reads and the access from d fill the eight exactly, and c must already have dropped out. In
// short_stretch_between the final 8 reads push out everything before them, while in
// loop_access_loop the second loop alone is more than enough.
INSTANTIATE_TEST_SUITE_P(
    FailureState, LastAccesses,
    ::testing::Values(
        KeptCase{"one_loop_twice", {{"udelay", 20}, {"udelay", 20}}},
        KeptCase{"loop_access_loop", {{"udelay", 20}, {"init", 0}, {"udelay", 20}}},
        KeptCase{"two_loops", {{"udelay", 20}, {"wait", 20}}},
        KeptCase{"short_stretch_first", {{"udelay", 3}, {"udelay", 20}}},
        KeptCase{"short_stretch_between",
                 {{"udelay", 20}, {"init", 0}, {"udelay", 5}, {"udelay", 20}, {"udelay", 8}}},
        KeptCase{"accesses_around",
                 {{"a", 0}, {"udelay", 20}, {"b", 0}, {"c", 0}, {"udelay", 7}, {"d", 0}}},
        KeptCase{"no_function", {{"", 20}, {"udelay", 20}, {"", 9}}}),
    [](const ::testing::TestParamInfo<KeptCase> &i) { return std::string(i.param.name); });

} // namespace

// ---- the call stack rebuilt by a run made again

struct RebuiltCase {
    const char *name;
    const char *program; // nullptr: the boot image
    uint32_t chipId;
    bool timerStuck;
    uint64_t maxCycles;
    const char *call; // a call of the image in place of a boot (nullptr: a boot)
    // Used only when call is set; a boot takes no arguments.
    std::vector<uint32_t> args;
};

void PrintTo(const RebuiltCase &c, std::ostream *os) {
    *os << c.name;
}

class RebuiltStack : public ::testing::TestWithParam<RebuiltCase> {};

// The state of a failed run whose calls were not followed, its call stack rebuilt, is the state
// of the same run with its calls followed, line for line.
TEST_P(RebuiltStack, IsTheStackTheRunFollowed) {
    const RebuiltCase &p = GetParam();
    // Only the boot image can come back as a null pointer; program() yields a reference, whose
    // address is taken.
    const sim::ElfImage *image = p.program ? &simtest::program(p.program) : simtest::bootImage();
    ASSERT_NE(image, nullptr);
    sim::SimConfig c;
    c.chip.chipId = p.chipId;
    c.timerStuck = p.timerStuck;
    c.maxCycles = p.maxCycles;
    // The same callable makes the first run and is handed to rebuildCallStack for the second, so
    // both start the image in the same way. Capturing p by reference is fine as the parameter
    // outlives the test body.
    const std::function<sim::RunResult(sim::Simulator &)> run = [&p](sim::Simulator &s) {
        return p.call ? s.call(p.call, p.args) : s.boot();
    };
    std::string states[2];
    sim::RunResult results[2];
    // Index 0 is the run with its calls followed and gives the expected state; index 1 is the one
    // whose stack is rebuilt.
    for (int rebuilt = 0; rebuilt < 2; ++rebuilt) {
        sim::FailureState f(*image, rebuilt ? sim::FailureState::Calls::Rebuilt
                                            : sim::FailureState::Calls::Followed);
        // A fresh copy for each round, so the list holds only this round's observer. Adding to c
        // itself would leave the second run with a pointer to the first round's destroyed one.
        sim::SimConfig config = c;
        config.observers.push_back(&f);
        sim::Simulator s(*image, config);
        results[rebuilt] = run(s);
        ASSERT_FALSE(results[rebuilt].passed()) << results[rebuilt].verdict.text;
        EXPECT_EQ(f.needsCallStack(), rebuilt == 1);
        // Called in both rounds: where the calls were followed there is nothing left to rebuild.
        // The cycle count passed in is where the failed run ended, the moment the stack has to
        // describe.
        sim::rebuildCallStack(f, *image, config, results[rebuilt].cycles, run);
        EXPECT_FALSE(f.needsCallStack());
        states[rebuilt] = f.format();
    }
    // Whether calls are followed must not influence the run itself, so length and verdict have to
    // agree before the texts are worth comparing.
    EXPECT_EQ(results[1].cycles, results[0].cycles);
    EXPECT_EQ(results[1].verdict.text, results[0].verdict.text);
    // Frames are numbered from 0, so "#1" after the 15 blanks of the label column proves there are
    // at least two. With a single frame the comparison would say little about the rebuilding.
    ASSERT_TRUE(contains(states[0], "\n               #1 ")) << "one frame or none:\n" << states[0];
    EXPECT_EQ(states[1], states[0]);
}

// 65536 * 3 is 196608, a whole multiple of 65536, while 500000 leaves 41248 over and 70001 leaves
// 4465. The "verdicts" row is the fault used above, whose stack has exactly two frames, enough for
// the "#1" check.
INSTANTIATE_TEST_SUITE_P(
    FailureState, RebuiltStack,
    ::testing::Values(
        // The budget ends the run inside a wait, at a tick of the progress check and not.
        RebuiltCase{"stuck_timer", nullptr, 0x10, true, 500000, nullptr, {}},
        RebuiltCase{"stuck_timer_at_a_check", nullptr, 0x10, true, 65536 * 3, nullptr, {}},
        RebuiltCase{"budget_in_a_call", nullptr, 0x10, true, 70001, "initChip", {}},
        // Ends inside an instruction (an undefined one) after a callee returned.
        RebuiltCase{"undefined_after_a_return", "verdicts", 7, false, 1000, nullptr, {}}),
    [](const ::testing::TestParamInfo<RebuiltCase> &i) { return std::string(i.param.name); });
