// The hardened image's guards on the bring-up (built with BOOT_HARDENED only).
//
// initChip keeps a flow count that each of its eleven steps advances; when the steps are done,
// the security setting is read back and checked, and enterNextImage hands off only when the
// count and the security verdict hold their expected values. Every check that fails ends in
// failClosed, which never hands off.
#pragma once

#include <stdint.h>

#include "fw_api.h"
#include "guard/flow_values.h"

// The flow count: a value and its complement, kept apart in memory and advanced apart, so that a
// glitch that skips or corrupts one update leaves the two out of step. Volatile: every advance
// is made where the step stands, and the compiler cannot fold the count into a constant.
struct FlowCount {
    volatile uint32_t value;
    volatile uint32_t complement;
};

inline void flowStart(FlowCount &flow) {
    flow.value = FLOW_START;
    flow.complement = ~FLOW_START;
}

// Advances the count by one step's constant: the value up, its complement down by as much.
inline void flowAdvance(FlowCount &flow, uint32_t step) {
    flow.value = flow.value + step;
    flow.complement = flow.complement - step;
}

constexpr uint32_t FLOW_STEPS[] = {
    FLOW_STEP_CHIP_ID,     FLOW_STEP_AI_PLL,      FLOW_STEP_VI_PLL,   FLOW_STEP_USB_PLL,
    FLOW_STEP_CHIP_BLOCKS, FLOW_STEP_IOS,         FLOW_STEP_USB_QORV, FLOW_STEP_GPIO,
    FLOW_STEP_SECURITY,    FLOW_STEP_WORKAROUNDS, FLOW_STEP_HW_FIXES,
};

// FLOW_DONE is reached after the eleventh step and no sooner; no step's constant is 0.
constexpr bool flowDoneOnlyAtTheEnd() {
    uint32_t value = FLOW_START;
    for (uint32_t step : FLOW_STEPS) {
        if (step == 0 || value == FLOW_DONE)
            return false;
        value += step;
    }
    return value == FLOW_DONE;
}
static_assert(flowDoneOnlyAtTheEnd(), "FLOW_DONE is FLOW_START plus every step, and only that");
// Each step leaves its own constant behind, so a step whose call was skipped leaves the previous
// one's (or FLOW_MARK_NONE): the constants differ from each other and from FLOW_MARK_NONE.
constexpr bool flowStepsDistinct() {
    for (uint32_t i = 0; i < sizeof FLOW_STEPS / sizeof FLOW_STEPS[0]; ++i) {
        if (FLOW_STEPS[i] == FLOW_MARK_NONE)
            return false;
        for (uint32_t j = 0; j < i; ++j)
            if (FLOW_STEPS[i] == FLOW_STEPS[j])
                return false;
    }
    return true;
}
static_assert(flowStepsDistinct(), "every step's constant is its own");
static_assert(FLOW_DONE_COMPLEMENT == static_cast<uint32_t>(~FLOW_DONE), "");

FW_BEGIN

// Reads the security setting back and checks it twice; returns SECURITY_HELD, or fails closed.
uint32_t checkSecuritySetting(void);

// The guarded hand-off: with the count at FLOW_DONE beside its complement and the security
// verdict SECURITY_HELD, hands off; otherwise fails closed. Never returns.
[[noreturn]] void enterNextImage(const FlowCount &flow, uint32_t securityVerdict);

// Loads the next image's stack pointer and enters it, after checking the three values again
// (the image's own copy of the checks, beside the jump). Never returns.
[[noreturn]] void handOff(uint32_t flow, uint32_t flowComplement, uint32_t securityVerdict);

// Prints failClosedMessage through semihosting and halts the core for good: no hand-off.
[[noreturn]] void failClosed(void);

extern const char failClosedMessage[];

FW_END
