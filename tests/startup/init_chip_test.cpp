// initChip runs the eleven bring-up steps once each, in order, with the revision pair of its
// single identity read. The expected trace is built step by step: the same steps, called one
// after another with the arguments they must receive, on a second model set up identically.
// Each step's slice of that reference run is the step's expected sequence, and initChip's
// normalized trace must be exactly their concatenation.

#include <algorithm>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "chip/chip.h"
#include "clock/clock.h"
#include "io/io.h"
#include "model_bus.h"
#include "regrdwr.h"
#include "startup/init_chip.h"

namespace {

// The address of the identity register. The first step's events must be exactly one read of it
// that returns the id set in the model.
constexpr uint32_t CHIP_ID = 0x0D800214;

// One call of the reference run, bound to its arguments, with the name that failure messages show
// for it.
struct Step {
    std::string name;
    std::function<void()> run;
};

// The step that calls f with args, named after the call: "init_AI_PLL(0, 0)".
template <typename... P, typename... A> Step call(const char *name, void (*f)(P...), A... args) {
    // P comes from the signature of f and A from the values at the call, so the table can pass
    // plain int literals; the cast in the lambda turns them into the parameter types.
    std::string text = std::string(name) + "(";
    // Empty before the first argument and ", " from then on, so the arguments 0 and 0 give
    // "init_AI_PLL(0, 0" before the bracket is closed.
    std::string separator;
    ((text += separator + std::to_string(args), separator = ", "), ...);
    // The lambda copies f and the arguments, so the step can run long after this function has
    // returned.
    return {text + ")", [=] { f(static_cast<P>(args)...); }};
}

// The bring-up table, with the arguments each step must receive.
std::vector<Step> bringUpSteps(uint32_t revision, uint32_t subRevision) {
    // MUTATIONS refers to these steps by position, counted from 0: 6 is init_USB_Qorv, 8 is
    // initSecuritySettings and 9 is initSWWorkArounds. Adding, removing or moving a step here
    // means renumbering the mutations.
    return {
        {"getChipId",
         [] {
             // The values read here are dropped. Later steps get the pair passed to bringUpSteps,
             // so a wrong decoding in getChipId cannot slip into the expected arguments.
             uint32_t r = 0, s = 0;
             fw::getChipId(&r, &s);
         }},
        call("init_AI_PLL", fw::init_AI_PLL, 0, 0),
        call("init_VI_PLL", fw::init_VI_PLL, 0),
        call("init_USB_PLL", fw::init_USB_PLL),
        call("enableChipBlocks", fw::enableChipBlocks),
        call("initIOs", fw::initIOs),
        call("init_USB_Qorv", fw::init_USB_Qorv, revision),
        call("initGPIO", fw::initGPIO),
        call("initSecuritySettings", fw::initSecuritySettings),
        call("initSWWorkArounds", fw::initSWWorkArounds, revision, subRevision),
        call("initHWFixes", fw::initHWFixes, revision, subRevision),
    };
}

struct Segment {
    std::string name;
    std::vector<chip::Event> events;
};

// The state a model starts from. The reference run and the run of initChip must be given the same
// one, or their traces could differ for reasons other than the steps.
struct Chip {
    uint32_t id;
    bool pllsStarted = false; // the AI and VI PLLs are found running
};

// Returns void because ASSERT_TRUE requires it. A preset that fails to apply marks the test as
// failed but leaves only this function, so the caller carries on with its run.
void setUpModel(chip::ChipModel &model, const Chip &c) {
    chip::applyDefaults(model);
    model.setChipId(c.id);
    if (c.pllsStarted) {
        ASSERT_TRUE(chip::applyPreset(model, "plls-started"));
    }
}

std::string errorText(const chip::ChipModel &model) {
    std::string out;
    for (const std::string &e : model.errors())
        out += e + "\n";
    return out;
}

// Runs f with a bus on model installed, and no bus installed afterwards.
void onModel(chip::ChipModel &model, const std::function<void()> &f) {
    // The bus lives in this call only, so the installed pointer to it has to be cleared before the
    // function returns.
    test::ModelBus bus(model);
    fw::installRegisterBus(&bus);
    f();
    fw::installRegisterBus(nullptr);
}

struct Reference {
    std::vector<Segment> segments;
    std::vector<chip::Access> trace;
};

Reference referenceRun(const Chip &c, const std::vector<Step> &steps) {
    // All steps share one model, so each finds the registers as the steps before it left them,
    // just as inside initChip.
    chip::ChipModel model;
    setUpModel(model, c);
    Reference ref;
    onModel(model, [&] {
        for (const Step &s : steps) {
            // The trace keeps growing from step to step, so its length before a step marks where
            // that step's slice begins: going from 5 to 9 accesses makes the slice entries 5 to 8.
            size_t before = model.trace().size();
            s.run();
            std::vector<chip::Access> slice(model.trace().begin() + static_cast<long>(before),
                                            model.trace().end());
            // Each slice is normalized on its own, while initChip's trace is normalized in one
            // piece. The comparison therefore relies on normalize giving the same events either
            // way, with nothing merged across the border between two steps.
            ref.segments.push_back({s.name, chip::normalize(slice)});
        }
    });
    EXPECT_TRUE(model.errors().empty()) << errorText(model);
    ref.trace = model.trace();
    return ref;
}

struct Actual {
    std::vector<chip::Access> trace;
    std::vector<chip::Event> events;
};

Actual runInitChip(const Chip &c) {
    // A model of its own, so no register state or trace from the reference run reaches this one.
    chip::ChipModel model;
    setUpModel(model, c);
    onModel(model, [] { fw::initChip(); });
    EXPECT_TRUE(model.errors().empty()) << errorText(model);
    return {model.trace(), chip::normalize(model.trace())};
}

// Walks the actual events one expected step after another and names the first step that
// differs.
::testing::AssertionResult matchesStepByStep(const std::vector<Segment> &expected,
                                             const std::vector<chip::Event> &actual) {
    // The index of the first actual event not yet assigned to a step.
    size_t pos = 0;
    for (size_t i = 0; i < expected.size(); ++i) {
        const Segment &seg = expected[i];
        // Cut off at the end of the trace, so a run that stops early gives a short slice instead
        // of reading past the end. With pos 8, a step of 4 events and 10 actual events, got holds
        // events 8 and 9.
        size_t end = std::min(actual.size(), pos + seg.events.size());
        std::vector<chip::Event> got(actual.begin() + static_cast<long>(pos),
                                     actual.begin() + static_cast<long>(end));
        ::testing::AssertionResult same = test::sameEvents(seg.events, got);
        if (!same)
            return ::testing::AssertionFailure() << "step " << i + 1 << " " << seg.name
                                                 << " at event " << pos << ": " << same.message();
        pos = end;
    }
    // Without this check, extra events after a correct last step would go unnoticed.
    if (pos != actual.size())
        return ::testing::AssertionFailure()
               << actual.size() - pos
               << " events after the last step, first: " << chip::formatEvent(actual[pos]);
    return ::testing::AssertionSuccess();
}

struct IdentityCase {
    const char *name;
    Chip chip;
    uint32_t revision; // what steps 7, 10 and 11 must receive
    uint32_t subRevision;
};

void PrintTo(const IdentityCase &c, std::ostream *os) {
    *os << c.name;
}

// The revision is the high half of the id byte and the sub-revision the low half, so 0xF3 gives 15
// and 3. The pairs are written out rather than computed, which keeps the expectation independent
// of any decoding. The same five ids are run with the default PLL state and again with the PLLs
// started.
const IdentityCase IDENTITIES[] = {
    {"Id10", {.id = 0x10}, 1, 0},
    {"Id00", {.id = 0x00}, 0, 0},
    {"Id11", {.id = 0x11}, 1, 1},
    {"Id20", {.id = 0x20}, 2, 0},
    {"IdF3", {.id = 0xF3}, 15, 3},
    {"Id10PllsStarted", {.id = 0x10, .pllsStarted = true}, 1, 0},
    {"Id00PllsStarted", {.id = 0x00, .pllsStarted = true}, 0, 0},
    {"Id11PllsStarted", {.id = 0x11, .pllsStarted = true}, 1, 1},
    {"Id20PllsStarted", {.id = 0x20, .pllsStarted = true}, 2, 0},
    {"IdF3PllsStarted", {.id = 0xF3, .pllsStarted = true}, 15, 3},
};

class InitChip : public ::testing::TestWithParam<IdentityCase> {};

TEST_P(InitChip, RunsTheElevenStepsOnceEachInOrder) {
    const IdentityCase &c = GetParam();
    const Reference ref = referenceRun(c.chip, bringUpSteps(c.revision, c.subRevision));
    // This has to be an ASSERT, because segments[0] is read below.
    ASSERT_EQ(ref.segments.size(), 11u);
    // Every step reaches the bus, so none can go missing or move unnoticed.
    for (const Segment &s : ref.segments)
        EXPECT_FALSE(s.events.empty()) << s.name;
    EXPECT_TRUE(
        test::sameEvents({test::acc(chip::R32(CHIP_ID, c.chip.id))}, ref.segments[0].events));

    const Actual actual = runInitChip(c.chip);
    // The first comparison names the step that differs. The second works on the accesses before
    // normalization, so it also notices differences that normalizing would hide.
    EXPECT_TRUE(matchesStepByStep(ref.segments, actual.events));
    EXPECT_TRUE(test::sameTrace(ref.trace, actual.trace));
}

INSTANTIATE_TEST_SUITE_P(Identities, InitChip, ::testing::ValuesIn(IDENTITIES),
                         [](const auto &info) { return std::string(info.param.name); });

// Wrong bring-up sequences that the step-by-step comparison must tell from initChip's.
struct Mutation {
    const char *name;
    Chip chip;
    std::function<void(std::vector<Step> &)> apply;
};

void PrintTo(const Mutation &c, std::ostream *os) {
    *os << c.name;
}

// Puts another step in place of step index.
std::function<void(std::vector<Step> &)> replace(size_t index, Step step) {
    // index and step are captured by value, since the function is stored in a table and runs long
    // after replace has returned.
    return [index, step](std::vector<Step> &s) { s[index] = step; };
}

// Each entry changes the correct list in one place. For id 0x10 the right pair is 1 and 0, so
// revision 0 or 2 and sub-revision 1 are wrong there. Revision 1 is in turn wrong for ids 0x20 and
// 0x00, which shows that a fixed 1 would be noticed.
const Mutation MUTATIONS[] = {
    {"UsbQorvGetsRevision0", {.id = 0x10}, replace(6, call("init_USB_Qorv", fw::init_USB_Qorv, 0))},
    {"UsbQorvGetsRevision2", {.id = 0x10}, replace(6, call("init_USB_Qorv", fw::init_USB_Qorv, 2))},
    {"WorkAroundsGetSubRevision1",
     {.id = 0x10},
     replace(9, call("initSWWorkArounds", fw::initSWWorkArounds, 1, 1))},
    {"WorkAroundsGetRevision0",
     {.id = 0x10},
     replace(9, call("initSWWorkArounds", fw::initSWWorkArounds, 0, 0))},
    {"WorkAroundsGetTheIdentityWord",
     {.id = 0x10},
     replace(9, call("initSWWorkArounds", fw::initSWWorkArounds, 0x10, 0))},
    {"AiPllMode1", {.id = 0x10}, replace(1, call("init_AI_PLL", fw::init_AI_PLL, 1, 0))},
    {"AiPllForced", {.id = 0x10}, replace(1, call("init_AI_PLL", fw::init_AI_PLL, 0, 1))},
    {"AiPllForcedWhenStarted",
     {.id = 0x10, .pllsStarted = true},
     replace(1, call("init_AI_PLL", fw::init_AI_PLL, 0, 1))},
    {"ViPllForced", {.id = 0x10}, replace(2, call("init_VI_PLL", fw::init_VI_PLL, 1))},
    {"ViPllForcedWhenStarted",
     {.id = 0x10, .pllsStarted = true},
     replace(2, call("init_VI_PLL", fw::init_VI_PLL, 1))},
    {"PllsSwapped", {.id = 0x10}, [](std::vector<Step> &s) { std::swap(s[1], s[2]); }},
    {"GpioBeforeUsb", {.id = 0x10}, [](std::vector<Step> &s) { std::swap(s[6], s[7]); }},
    {"SecurityAfterWorkArounds", {.id = 0x10}, [](std::vector<Step> &s) { std::swap(s[8], s[9]); }},
    {"SecurityLeftOut", {.id = 0x10}, [](std::vector<Step> &s) { s.erase(s.begin() + 8); }},
    {"HwFixesTwice", {.id = 0x10}, [](std::vector<Step> &s) { s.push_back(s[10]); }},
    {"ChipIdReadTwice", {.id = 0x10}, [](std::vector<Step> &s) { s.insert(s.begin(), s[0]); }},
    {"UsbQorvGetsRevision1OnRevision2",
     {.id = 0x20},
     replace(6, call("init_USB_Qorv", fw::init_USB_Qorv, 1))},
    {"WorkAroundsGetRevision1OnRevision0",
     {.id = 0x00},
     replace(9, call("initSWWorkArounds", fw::initSWWorkArounds, 1, 0))},
};

class InitChipComparison : public ::testing::TestWithParam<Mutation> {};

TEST_P(InitChipComparison, RejectsAWrongSequence) {
    const Mutation &m = GetParam();
    // Splits the id as the identity table does: 0x20 gives revision 2 and sub-revision 0.
    uint32_t revision = (m.chip.id >> 4) & 0xF;
    uint32_t subRevision = m.chip.id & 0xF;
    std::vector<Step> steps = bringUpSteps(revision, subRevision);
    m.apply(steps);

    const Actual actual = runInitChip(m.chip);
    // The unchanged list has to match first; otherwise the rejection below could come from a
    // comparison that rejects everything.
    EXPECT_TRUE(matchesStepByStep(
        referenceRun(m.chip, bringUpSteps(revision, subRevision)).segments, actual.events));
    // The mutation is on the expected side, while initChip runs as it is. A mutation that made no
    // difference on the bus would therefore fail here, so a new entry must change the events for
    // its chip.
    EXPECT_FALSE(matchesStepByStep(referenceRun(m.chip, steps).segments, actual.events));
}

INSTANTIATE_TEST_SUITE_P(Mutations, InitChipComparison, ::testing::ValuesIn(MUTATIONS),
                         [](const auto &info) { return std::string(info.param.name); });

} // namespace
