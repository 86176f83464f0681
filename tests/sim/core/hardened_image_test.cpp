// The hardened image run by bootsim: its boot makes the default image's accesses and then reads
// the security setting back, at a small cost in cycles; a read-back without bit 3 ends in the
// fail-closed routine (its message on the console, the core asleep there for good), and so does
// the hand-off routine given any values but the ones its checks expect.

#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "image/symbols.h"
#include "model_bus.h"
#include "sim_support.h"

namespace {

using Kind = sim::Verdict::Kind;

constexpr uint32_t SECURITY_ADDR = 0x0D800060;
constexpr char FAIL_CLOSED_LINE[] = "boot: a bring-up check failed: no hand-off\n";

class HardenedImage : public ::testing::Test {
  protected:
    void SetUp() override {
        image = simtest::hardenedImage();
        base = simtest::bootImage();
        if (image == nullptr || base == nullptr)
            GTEST_SKIP() << "no image to run";
        symbols = std::make_unique<sim::SymbolTable>(image->symbols);
    }

    uint32_t symbol(const std::string &name) const {
        std::optional<uint32_t> v = symbols->value(name);
        EXPECT_TRUE(v.has_value()) << name;
        return v.value_or(0);
    }

    // A boot in which the k-th read of ACR 0x060 (from 1) returns value instead of the model's.
    sim::RunResult bootWithSecurityRead(unsigned k, uint32_t value) const {
        sim::SimConfig config;
        unsigned reads = 0;
        config.readOverride = [&reads, k, value](uint32_t addr, uint32_t &v) {
            if (addr != SECURITY_ADDR || ++reads != k)
                return false;
            v = value;
            return true;
        };
        return simtest::boot(*image, config);
    }

    const sim::ElfImage *image = nullptr;
    const sim::ElfImage *base = nullptr;
    std::unique_ptr<sim::SymbolTable> symbols;
};

TEST_F(HardenedImage, BootsWithTheDefaultImagesAccessesThenTheReadBackAtAtMostHalfAPercentMore) {
    const sim::RunResult golden = simtest::boot(*base);
    const sim::RunResult r = simtest::boot(*image);
    ASSERT_TRUE(golden.passed()) << golden.verdict.line();
    EXPECT_TRUE(r.passed()) << r.verdict.line();
    EXPECT_EQ(Kind::HandOff, r.verdict.kind);
    // The jump is handOff's own, beside its checks.
    EXPECT_EQ("handOff", r.verdict.function);
    char from[16];
    std::snprintf(from, sizeof from, "0x%08X", r.verdict.pc);
    EXPECT_EQ(std::string("hand-off to 0x00100000 from ") + from +
                  " (handOff): ARM state, sp 0x00103800, supervisor mode, IRQ and FIQ masked",
              r.verdict.text);
    EXPECT_EQ("", r.console);

    std::vector<chip::Event> expected = golden.events;
    expected.push_back(test::acc(chip::R32(SECURITY_ADDR, 0x00000008)));
    EXPECT_TRUE(test::sameEvents(expected, r.events));
    // The cost: at most 0.5 % more cycles than the default image's boot.
    EXPECT_LE(r.cycles * 1000, golden.cycles * 1005)
        << r.cycles << " cycles against " << golden.cycles;
}

TEST_F(HardenedImage, FailClosedIsAnArmRoutineUnderBothItsNames) {
    EXPECT_EQ(symbol("failClosed"), symbol("__fail_closed"));
    EXPECT_EQ(0u, symbol("__fail_closed") & 1u) << "a Thumb address";
}

// The read-back (the second read of ACR 0x060; the first is initSecuritySettings' own) as a
// glitch or a chip might return it, and how the boot ends.
struct ReadBackCase {
    const char *name;
    uint32_t value;
    bool handsOff;
};

void PrintTo(const ReadBackCase &c, std::ostream *os) {
    *os << c.name;
}

const ReadBackCase READ_BACKS[] = {
    {"AllOnes", 0xFFFFFFFF, true},
    {"Zero", 0x00000000, false},
    {"AllButBit3", 0xFFFFFFF7, false},
    {"Bit2", 0x00000004, false},
};

class HardenedImageReadBack : public HardenedImage,
                              public ::testing::WithParamInterface<ReadBackCase> {};

TEST_P(HardenedImageReadBack, HandsOffOnlyWhenItShowsBit3) {
    const ReadBackCase &c = GetParam();
    const sim::RunResult golden = simtest::boot(*base);
    const sim::RunResult r = bootWithSecurityRead(2, c.value);
    std::vector<chip::Event> expected = golden.events;
    expected.push_back(test::acc(chip::R32(SECURITY_ADDR, c.value)));
    EXPECT_TRUE(test::sameEvents(expected, r.events));
    if (c.handsOff) {
        EXPECT_EQ(Kind::HandOff, r.verdict.kind) << r.verdict.line();
        EXPECT_EQ("", r.console);
    } else {
        EXPECT_EQ(Kind::Sleep, r.verdict.kind) << r.verdict.line();
        EXPECT_EQ("failClosed", r.verdict.function);
        EXPECT_EQ(FAIL_CLOSED_LINE, r.console);
    }
}

INSTANTIATE_TEST_SUITE_P(Values, HardenedImageReadBack, ::testing::ValuesIn(READ_BACKS),
                         [](const auto &info) { return std::string(info.param.name); });

// handOff called directly with three values: only the expected ones reach the next image.
struct HandOffCase {
    const char *name;
    uint32_t flow;
    uint32_t complement;
    uint32_t verdict;
    bool handsOff;
};

void PrintTo(const HandOffCase &c, std::ostream *os) {
    *os << c.name;
}

constexpr uint32_t DONE = 0x09633CF3, DONE_COMPLEMENT = 0xF69CC30C, HELD = 0xA5C3694B;

const HandOffCase HAND_OFFS[] = {
    {"Expected", DONE, DONE_COMPLEMENT, HELD, true},
    {"FlowOneBitOff", DONE ^ 0x00010000, DONE_COMPLEMENT, HELD, false},
    {"ComplementOneBitOff", DONE, DONE_COMPLEMENT ^ 0x00000001, HELD, false},
    {"VerdictOneBitOff", DONE, DONE_COMPLEMENT, HELD ^ 0x80000000, false},
    {"AllZero", 0, 0, 0, false},
    {"AllOnes", 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, false},
};

class HardenedImageHandOff : public HardenedImage,
                             public ::testing::WithParamInterface<HandOffCase> {};

TEST_P(HardenedImageHandOff, ReachesTheNextImageOnlyWithTheExpectedValues) {
    const HandOffCase &c = GetParam();
    const sim::RunResult r = simtest::call(*image, "handOff", {c.flow, c.complement, c.verdict});
    EXPECT_TRUE(r.events.empty());
    if (c.handsOff) {
        // A call that reaches the next image leaves on-chip memory, with its stack.
        EXPECT_EQ(Kind::StrayJump, r.verdict.kind) << r.verdict.line();
        EXPECT_EQ(0x00100000u, r.pc);
        EXPECT_EQ(0x00103800u, r.sp);
        EXPECT_EQ("", r.console);
    } else {
        EXPECT_EQ(Kind::Sleep, r.verdict.kind) << r.verdict.line();
        EXPECT_EQ("failClosed", r.verdict.function);
        EXPECT_EQ(FAIL_CLOSED_LINE, r.console);
    }
}

INSTANTIATE_TEST_SUITE_P(Values, HardenedImageHandOff, ::testing::ValuesIn(HAND_OFFS),
                         [](const auto &info) { return std::string(info.param.name); });

} // namespace
