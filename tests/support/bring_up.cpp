/*
 * Builds the expected trace of the chip bring-up and compares an actual one with it. bringUpSteps
 * gives the calls in order, referenceRun runs them on one model prepared by setUpModel and cuts
 * the trace into a normalized segment per step, and matchesStepByStep lays those segments end to
 * end against the actual events. The steps reach the model through the register bus that onModel
 * installs while they run.
 */
#include "bring_up.h"

#include <algorithm>

#include "chip/chip.h"
#include "clock/clock.h"
#include "io/io.h"
#include "model_bus.h"
#include "regrdwr.h"

namespace test {

std::vector<Step> bringUpSteps(uint32_t revision, uint32_t subRevision) {
    // Positions count as well as order: tests replace, swap and erase steps by index, for example
    // 6 for init_USB_Qorv and 9 for initSWWorkArounds.
    return {
        {"getChipId",
         [] {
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

void PrintTo(const IdentityCase &c, std::ostream *os) {
    *os << c.name;
}

const std::vector<IdentityCase> &bringUpIdentities() {
    // The revision is bits 4 to 7 of the id and the sub-revision bits 0 to 3, so 0xF3 gives 15 and
    // 3.
    static const std::vector<IdentityCase> identities = {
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
    return identities;
}

void setUpModel(chip::ChipModel &model, const Chip &c) {
    chip::applyDefaults(model);
    model.setChipId(c.id);
    if (c.pllsStarted) {
        // ASSERT_TRUE needs a function that returns void, and its failure leaves only this
        // function, not the caller.
        ASSERT_TRUE(chip::applyPreset(model, "plls-started"));
    }
}

std::string errorText(const chip::ChipModel &model) {
    std::string out;
    for (const std::string &e : model.errors())
        out += e + "\n";
    return out;
}

void onModel(chip::ChipModel &model, const std::function<void()> &f) {
    struct Installed {
        explicit Installed(ModelBus &bus) { fw::installRegisterBus(&bus); }
        ~Installed() { fw::installRegisterBus(nullptr); }
    };
    ModelBus bus(model);
    // Declared after bus, so it is destroyed first and the bus is uninstalled before it goes away,
    // also when f throws.
    Installed installed(bus);
    f();
}

Reference referenceRun(const Chip &c, const std::vector<Step> &steps) {
    chip::ChipModel model;
    setUpModel(model, c);
    Reference ref;
    onModel(model, [&] {
        for (const Step &s : steps) {
            // The model's trace grows over all steps, so its size before a step marks where the
            // step's slice begins: 40 accesses before and 46 after make the slice 40 to 45. Each
            // slice is normalized on its own, so no event spans two steps.
            size_t before = model.trace().size();
            s.run();
            std::vector<chip::Access> slice(model.trace().begin() + static_cast<long>(before),
                                            model.trace().end());
            ref.segments.push_back({s.name, chip::normalize(slice)});
        }
    });
    EXPECT_TRUE(model.errors().empty()) << errorText(model);
    ref.trace = model.trace();
    return ref;
}

::testing::AssertionResult matchesStepByStep(const std::vector<Segment> &expected,
                                             const std::vector<chip::Event> &actual) {
    size_t pos = 0;
    for (size_t i = 0; i < expected.size(); ++i) {
        const Segment &seg = expected[i];
        // min keeps the slice inside actual: with pos 8, a segment of 5 events and 10 actual
        // events, end is 10 and got holds just events 8 and 9.
        size_t end = std::min(actual.size(), pos + seg.events.size());
        std::vector<chip::Event> got(actual.begin() + static_cast<long>(pos),
                                     actual.begin() + static_cast<long>(end));
        ::testing::AssertionResult same = sameEvents(seg.events, got);
        if (!same)
            return ::testing::AssertionFailure() << "step " << i + 1 << " " << seg.name
                                                 << " at event " << pos << ": " << same.message();
        pos = end;
    }
    // Here pos is the sum of the matched segments' sizes, so whatever lies beyond it belongs to no
    // expected step.
    if (pos != actual.size())
        return ::testing::AssertionFailure()
               << actual.size() - pos
               << " events after the last step, first: " << chip::formatEvent(actual[pos]);
    return ::testing::AssertionSuccess();
}

} // namespace test
