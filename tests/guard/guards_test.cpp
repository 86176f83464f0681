// The hardened image's checks one by one: the flow count's advances, the security read-back's
// two comparisons, and enterNextImage, which hands off only with the count complete beside its
// complement and the security verdict, and fails closed on anything else.

#include <ostream>
#include <string>
#include <vector>

#include "guard_support.h"
#include "model_bus.h"

namespace {

using test::Ending;

TEST(FlowCount, EachStepAdvancesTheValueAndItsComplementReachingFlowDoneAfterTheEleventh) {
    FlowCount flow;
    flowStart(flow);
    std::vector<uint32_t> values;
    for (uint32_t step : FLOW_STEPS) {
        EXPECT_EQ(static_cast<uint32_t>(~flow.value), flow.complement);
        values.push_back(static_cast<uint32_t>(flow.value));
        flowAdvance(flow, step);
    }
    values.push_back(static_cast<uint32_t>(flow.value));
    const std::vector<uint32_t> expected = {
        0x5A3C96E1, 0x7788110A, 0xDA69D5C1, 0xE6091419, 0x2DB1E57C, 0x6BBE3F50,
        0xDD51E236, 0x06489753, 0x5B1B7EDE, 0x6A85BB90, 0xD59B94DE, 0x09633CF3,
    };
    EXPECT_EQ(expected, values);
    EXPECT_EQ(FLOW_DONE, flow.value);
    EXPECT_EQ(FLOW_DONE_COMPLEMENT, flow.complement);
}

// The security read-back on a model whose ACR 0x060 holds a value: its one read and its end.
struct SecurityCase {
    const char *name;
    uint32_t value;
    bool held;
};

void PrintTo(const SecurityCase &c, std::ostream *os) {
    *os << c.name;
}

const SecurityCase SECURITY_CASES[] = {
    {"Bit3Alone", 0x00000008, true},   {"AllOnes", 0xFFFFFFFF, true},
    {"Bit3AndBit0", 0x00000009, true}, {"Zero", 0x00000000, false},
    {"AllButBit3", 0xFFFFFFF7, false}, {"Bit2", 0x00000004, false},
    {"Bit4", 0x00000010, false},
};

class CheckSecuritySetting : public test::BusTest,
                             public ::testing::WithParamInterface<SecurityCase> {};

TEST_P(CheckSecuritySetting, ReadsACR060OnceAndHoldsOnlyWithBit3Set) {
    const SecurityCase &c = GetParam();
    model.preset(test::SECURITY_ADDR, c.value);
    uint32_t verdict = 0;
    const Ending e = test::ending([&] {
        verdict = fw::checkSecuritySetting();
        throw fw::HandedOff{0, 0, verdict}; // how the verdict reaches the ending
    });
    EXPECT_TRUE(test::sameTrace({chip::R32(test::SECURITY_ADDR, c.value)}, model.trace()));
    const Ending expected =
        c.held ? Ending{fw::HandedOff{0, 0, SECURITY_HELD}, {}} : test::failedClosed();
    EXPECT_EQ(expected, e);
}

INSTANTIATE_TEST_SUITE_P(Values, CheckSecuritySetting, ::testing::ValuesIn(SECURITY_CASES),
                         [](const auto &info) { return std::string(info.param.name); });

// The values enterNextImage is given, and whether it hands them off.
struct HandOffCase {
    std::string name;
    uint32_t flow;
    uint32_t complement;
    uint32_t verdict;
    bool handsOff;
};

void PrintTo(const HandOffCase &c, std::ostream *os) {
    *os << c.name;
}

// The count one step short, for each step (its complement short as much).
std::vector<HandOffCase> stepsLeftOut() {
    const char *names[] = {"ChipId",  "AiPll", "ViPll",    "UsbPll",      "ChipBlocks", "IOs",
                           "UsbQorv", "Gpio",  "Security", "WorkArounds", "HwFixes"};
    std::vector<HandOffCase> cases;
    for (size_t i = 0; i < 11; ++i) {
        uint32_t flow = FLOW_DONE - FLOW_STEPS[i];
        cases.push_back({std::string("Without") + names[i], flow, ~flow, SECURITY_HELD, false});
    }
    return cases;
}

std::vector<HandOffCase> handOffCases() {
    std::vector<HandOffCase> cases = {
        {"Complete", FLOW_DONE, FLOW_DONE_COMPLEMENT, SECURITY_HELD, true},
        {"ValueCompleteComplementAStepShort", FLOW_DONE, FLOW_DONE_COMPLEMENT + FLOW_STEP_HW_FIXES,
         SECURITY_HELD, false},
        {"ComplementCompleteValueAStepShort", FLOW_DONE - FLOW_STEP_HW_FIXES, FLOW_DONE_COMPLEMENT,
         SECURITY_HELD, false},
        {"EndedAfterGpio", 0x5B1B7EDE, ~0x5B1B7EDEu, SECURITY_HELD, false},
        {"NotStarted", FLOW_START, ~FLOW_START, SECURITY_HELD, false},
        {"CountZero", 0x00000000, 0x00000000, SECURITY_HELD, false},
        {"CountAllOnes", 0xFFFFFFFF, 0xFFFFFFFF, SECURITY_HELD, false},
        {"ValueAndComplementSwapped", FLOW_DONE_COMPLEMENT, FLOW_DONE, SECURITY_HELD, false},
        {"ValueOneBitOff", FLOW_DONE ^ 0x00000100, FLOW_DONE_COMPLEMENT, SECURITY_HELD, false},
        {"ComplementOneBitOff", FLOW_DONE, FLOW_DONE_COMPLEMENT ^ 0x80000000, SECURITY_HELD, false},
        {"VerdictZero", FLOW_DONE, FLOW_DONE_COMPLEMENT, 0x00000000, false},
        {"VerdictAllOnes", FLOW_DONE, FLOW_DONE_COMPLEMENT, 0xFFFFFFFF, false},
        {"VerdictOneBitOff", FLOW_DONE, FLOW_DONE_COMPLEMENT, SECURITY_HELD ^ 0x00000001, false},
        {"VerdictIsTheCount", FLOW_DONE, FLOW_DONE_COMPLEMENT, FLOW_DONE, false},
    };
    for (const HandOffCase &c : stepsLeftOut())
        cases.push_back(c);
    return cases;
}

class EnterNextImage : public ::testing::TestWithParam<HandOffCase> {};

// No bus is installed: a register access would abort the test.
TEST_P(EnterNextImage, HandsOffOnlyWithTheCountCompleteAndTheSecurityHeld) {
    const HandOffCase &c = GetParam();
    FlowCount flow;
    flow.value = c.flow;
    flow.complement = c.complement;
    const Ending e = test::ending([&] { fw::enterNextImage(flow, c.verdict); });
    EXPECT_EQ(c.handsOff ? test::handedOffComplete() : test::failedClosed(), e);
}

INSTANTIATE_TEST_SUITE_P(Values, EnterNextImage, ::testing::ValuesIn(handOffCases()),
                         [](const auto &info) { return info.param.name; });

} // namespace
