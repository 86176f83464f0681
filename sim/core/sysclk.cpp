/*
 * Derives the system clock in MHz from the chip model's strap, divider and chip ID registers,
 * words its source for reports, and converts a delay in microseconds to ticks at a given clock.
 * One strap bit fixes 162 MHz and overrides the dividers; another selects which divider register
 * counts.
 */
#include "core/sysclk.h"

#include "register_map.h"
#include "text.h"

namespace sim {

namespace {

using chip::CLK_DIV0_ADDR;
using chip::CLK_DIV1_ADDR;
using chip::CLK_STRAP_ADDR;
constexpr uint32_t STRAP_162 = 1u << 1;
constexpr uint32_t STRAP_DIV1 = 1u << 0;
constexpr uint32_t DIV0_SHIFT = 18;
constexpr uint32_t DIV_MASK = 0x1FF;
constexpr uint32_t MIN_TICKS = 2;

uint32_t revision(const chip::ChipModel &model) {
    return chip::chipRevision(model.value(chip::CHIP_ID_ADDR));
}

uint32_t dividend(const chip::ChipModel &model) {
    return revision(model) <= 1 ? 3888 : 1944;
}

uint32_t divider(const chip::ChipModel &model) {
    if (model.value(CLK_STRAP_ADDR) & STRAP_DIV1)
        return model.value(CLK_DIV1_ADDR) & DIV_MASK;
    return (model.value(CLK_DIV0_ADDR) >> DIV0_SHIFT) & DIV_MASK;
}

} // namespace

uint32_t systemClockMhz(const chip::ChipModel &model) {
    if (model.value(CLK_STRAP_ADDR) & STRAP_162)
        return 162;
    uint32_t d = divider(model);
    // A zero divider yields 0, the undefined clock; otherwise the quotient is truncated, so 1944 /
    // 25 gives 77.
    return d == 0 ? 0 : dividend(model) / d;
}

std::string describeSystemClock(const chip::ChipModel &model) {
    if (model.value(CLK_STRAP_ADDR) & STRAP_162)
        return "clock strap (ACR 0x190 bit 1)";
    const char *reg = (model.value(CLK_STRAP_ADDR) & STRAP_DIV1) ? "ACR 0x1B4" : "ACR 0x1B0";
    return std::to_string(dividend(model)) + " / " + std::to_string(divider(model)) + " (" + reg +
           ")";
}

// The shifts approximate us * mhz / 128, each truncating on its own: 100 us at 54 MHz gives 25 +
// 12 + 3 + 1 = 41. Any unlisted clock, 0 included, takes the largest factor.
uint32_t requiredTicks(uint32_t us, uint32_t mhz) {
    uint32_t t;
    switch (mhz) {
    case 54:
        t = (us >> 2) + (us >> 3) + (us >> 5) + (us >> 6);
        break;
    case 81:
        t = (us >> 1) + (us >> 3) + (us >> 7);
        break;
    case 108:
        t = (us >> 1) + (us >> 2) + (us >> 4) + (us >> 5);
        break;
    case 162:
        t = us + (us >> 2) + (us >> 6);
        break;
    default:
        t = us + (us >> 1) + (us >> 2) + (us >> 3) + (us >> 6) + (us >> 7);
        break;
    }
    return t < MIN_TICKS ? MIN_TICKS : t;
}

} // namespace sim
