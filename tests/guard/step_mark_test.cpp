// The evidence each bring-up step leaves at its end in the hardened build: every step stores its
// own flow constant in bringUpStepMark as its last act, on every path out of it (a PLL found
// running, the early revisions' pad set-up), and initChip's count advances by what it finds
// there. initSecuritySettings leaves none: its setting is read back instead.

#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "bring_up.h"
#include "bring_up_step.h"
#include "chip/chip.h"
#include "clock/clock.h"
#include "guard_support.h"
#include "io/io.h"
#include "model_bus.h"
#include "regrdwr.h"

namespace {

using test::Chip;

// One step called on its own on a chip set up as given, and the mark it must leave.
struct StepMarkCase {
    const char *name;
    Chip chip;
    std::function<void()> step;
    uint32_t mark;
};

void PrintTo(const StepMarkCase &c, std::ostream *os) {
    *os << c.name;
}

// The identities pick the paths through initIOs and the workarounds.
const Chip REV1{.id = 0x10};
const Chip REV0{.id = 0x00};
const Chip REV2{.id = 0x20};

std::vector<StepMarkCase> stepMarkCases() {
    return {
        {"GetChipId", REV1,
         [] {
             uint32_t revision = 0;
             uint32_t subRevision = 0;
             fw::getChipId(&revision, &subRevision);
         },
         FLOW_STEP_CHIP_ID},
        {"InitAIPLL", REV1, [] { fw::init_AI_PLL(0, 0); }, FLOW_STEP_AI_PLL},
        {"InitAIPLLForced", REV1, [] { fw::init_AI_PLL(0, 1); }, FLOW_STEP_AI_PLL},
        {"InitVIPLL", REV1, [] { fw::init_VI_PLL(0); }, FLOW_STEP_VI_PLL},
        {"InitVIPLLForced", REV1, [] { fw::init_VI_PLL(1); }, FLOW_STEP_VI_PLL},
        {"InitUSBPLL", REV1, [] { fw::init_USB_PLL(); }, FLOW_STEP_USB_PLL},
        {"EnableChipBlocks", REV1, [] { fw::enableChipBlocks(); }, FLOW_STEP_CHIP_BLOCKS},
        {"InitIOsEarly", REV1, [] { fw::initIOs(); }, FLOW_STEP_IOS},
        {"InitIOsLate", REV2, [] { fw::initIOs(); }, FLOW_STEP_IOS},
        {"InitUSBQorv", REV1, [] { fw::init_USB_Qorv(1); }, FLOW_STEP_USB_QORV},
        {"InitGPIO", REV1, [] { fw::initGPIO(); }, FLOW_STEP_GPIO},
        {"InitSecuritySettingsLeavesNone", REV1, [] { fw::initSecuritySettings(); },
         FLOW_MARK_NONE},
        {"InitSWWorkAroundsRev0", REV0, [] { fw::initSWWorkArounds(0, 0); }, FLOW_STEP_WORKAROUNDS},
        {"InitSWWorkAroundsRev1", REV1, [] { fw::initSWWorkArounds(1, 0); }, FLOW_STEP_WORKAROUNDS},
        {"InitHWFixes", REV1, [] { fw::initHWFixes(1, 0); }, FLOW_STEP_HW_FIXES},
    };
}

class StepMark : public ::testing::TestWithParam<StepMarkCase> {};

TEST_P(StepMark, EachStepLeavesItsOwnConstantAtItsEnd) {
    const StepMarkCase &c = GetParam();
    chip::ChipModel model;
    test::setUpModel(model, c.chip);
    fw::bringUpStepMark = FLOW_MARK_NONE;
    test::onModel(model, c.step);
    EXPECT_TRUE(model.errors().empty()) << test::errorText(model);
    EXPECT_EQ(c.mark, fw::bringUpStepMark);
    fw::bringUpStepMark = FLOW_MARK_NONE;
}

INSTANTIATE_TEST_SUITE_P(Steps, StepMark, ::testing::ValuesIn(stepMarkCases()),
                         [](const auto &info) { return std::string(info.param.name); });

} // namespace
