#include "clock/clock.h"

#include "regrdwr.h"
#include "regs/acr.h"
#include "regs/bus.h"

namespace {

constexpr uint32_t STRAP_162MHZ = 1u << 1;
constexpr uint32_t STRAP_DIV1_SELECT = 1u << 0;
constexpr uint32_t DIV0_MASK = 0x07FC0000;
constexpr uint32_t DIV0_SHIFT = 18;
constexpr uint32_t DIV1_MASK = 0x000001FF;
constexpr uint32_t DIVIDEND_REV01 = 3888;
constexpr uint32_t DIVIDEND_REV2 = 1944;
constexpr uint32_t CLOCK_162MHZ = 162;

// The image carries no libgcc, so the one variable division is done here: the divisor is
// lined up under the dividend's top bit, then subtracted back down one bit at a time. Division
// by zero gives 0.
uint32_t udiv32(uint32_t n, uint32_t d) {
    if (d == 0)
        return 0;
    uint32_t bit = 1;
    while (d < n && !(d & 0x80000000)) {
        d <<= 1;
        bit <<= 1;
    }
    uint32_t q = 0;
    while (bit != 0) {
        if (n >= d) {
            n -= d;
            q |= bit;
        }
        d >>= 1;
        bit >>= 1;
    }
    return q;
}

} // namespace

FW_BEGIN

uint32_t getSysClk(void) {
    uint32_t revision;
    uint32_t subRevision;
    getChipId(&revision, &subRevision);

    if (busRead32(acrAddr(ACR_CLK_STRAP)) & STRAP_162MHZ)
        return CLOCK_162MHZ;

    // The strap is read a second time for the divider select; both dividers are always read.
    uint32_t useDiv1 = busRead32(acrAddr(ACR_CLK_STRAP)) & STRAP_DIV1_SELECT;
    uint32_t div0 = (busRead32(acrAddr(ACR_CLK_DIV0)) & DIV0_MASK) >> DIV0_SHIFT;
    uint32_t div1 = busRead32(acrAddr(ACR_CLK_DIV1)) & DIV1_MASK;

    uint32_t dividend = revision <= 1 ? DIVIDEND_REV01 : DIVIDEND_REV2;
    return udiv32(dividend, useDiv1 ? div1 : div0);
}

FW_END
