#include "gpio.h"

#include "io/io.h"
#include "regs/acr.h"
#include "regs/bus.h"
#include "udelay.h"

namespace {

constexpr uint32_t PPC_OUT = acrAddr(ACR_GPIO_PPC_OUT);
constexpr uint32_t PPC_DIR = acrAddr(ACR_GPIO_PPC_DIR);
constexpr uint32_t ENABLE = acrAddr(ACR_GPIO_ENABLE);
constexpr uint32_t IOP_OUT = acrAddr(ACR_GPIO_OUT);
constexpr uint32_t IOP_DIR = acrAddr(ACR_GPIO_DIR);
constexpr uint32_t IOP_INTPOL = acrAddr(ACR_GPIO_INTPOL);
constexpr uint32_t IOP_INTEN = acrAddr(ACR_GPIO_INTEN);
constexpr uint32_t OWNER = acrAddr(ACR_GPIO_OWNER);

// Bring-up configuration of lines 0 to 23; bits 31..24 are kept as found.
constexpr uint32_t OWNER_CLEAR = 0x00FF000F;   // clearing lines 0-3 and 16-23 gives them to the IOP
constexpr uint32_t OWNER_PPC = 0x0000C3A0;     // lines 5, 7, 8, 9, 14, 15 to the PPC
constexpr uint32_t IOP_OUTPUTS = 0x00FF1C1E;   // lines 1-4, 10-12, 16-23
constexpr uint32_t IOP_OUT_HIGH = 0x0000000C;  // lines 2 and 3
constexpr uint32_t PPC_OUTPUTS = 0x0000C320;   // lines 5, 8, 9, 14, 15
constexpr uint32_t PPC_DIR_CLEAR = 0x00FF0000; // lines 16-23 stop being PPC outputs
constexpr uint32_t LINES_0_23 = 0x00FFFFFF;
constexpr uint32_t LINE_0 = 1u << 0;
constexpr uint32_t SETTLE_US = 2000;

// Lines 16 to 23 carry the LED value.
constexpr uint32_t LED_MASK = 0x00FF0000;
constexpr uint32_t LED_SHIFT = 16;
constexpr uint32_t LED_VALUE_MASK = 0xFF;

// Hand-over to the IOP: the PPC levels copied into the IOP output register under this mask
// (line 9 is not in it), and every line that either side drove becomes an IOP output.
constexpr uint32_t COMPAT_LEVEL_MASK = 0x0000C120;
constexpr uint32_t COMPAT_IOP_OUTPUTS = IOP_OUTPUTS | PPC_OUTPUTS;
static_assert(COMPAT_IOP_OUTPUTS == 0x00FFDF3E, "union of the IOP and PPC output lines");
constexpr uint32_t ALL_TO_IOP = 0;

} // namespace

FW_BEGIN

// Here and in gpioSet the value is ORed in unmasked: its bits outside mask are set too.
void gpioPPCSet(uint32_t mask, uint32_t value) {
    busUpdate32(PPC_OUT, mask, value);
}

void gpioPPCSetOutputEnable(uint32_t value) {
    busWrite32(PPC_DIR, value);
}

void gpioEnable(uint32_t value) {
    busWrite32(ENABLE, value);
}

void gpioSet(uint32_t mask, uint32_t value) {
    busUpdate32(IOP_OUT, mask, value);
}

void gpioSetOutputEnable(uint32_t value) {
    busWrite32(IOP_DIR, value);
}

void gpioSetIOPIntPol(uint32_t bits) {
    busSetBits32(IOP_INTPOL, bits);
}

void gpioEnableIOPInt(uint32_t bits) {
    busSetBits32(IOP_INTEN, bits);
}

void gpioSetOwner(uint32_t value) {
    busWrite32(OWNER, value);
}

void initGPIO(void) {
    busUpdate32(OWNER, OWNER_CLEAR, OWNER_PPC);
    gpioSet(IOP_OUTPUTS, IOP_OUT_HIGH);
    busSetBits32(IOP_DIR, IOP_OUTPUTS);
    gpioPPCSet(PPC_OUTPUTS, 0);
    busUpdate32(PPC_DIR, PPC_DIR_CLEAR, PPC_OUTPUTS);
    busSetBits32(ENABLE, LINES_0_23);
    udelay(SETTLE_US);
    // Line 0's interrupt is enabled before its polarity is set.
    gpioEnableIOPInt(LINE_0);
    gpioSetIOPIntPol(LINE_0);
    BRING_UP_STEP_DONE(FLOW_STEP_GPIO);
}

void outputLed(uint32_t value) {
    gpioSet(LED_MASK, (value & LED_VALUE_MASK) << LED_SHIFT);
}

void gpioCompatSwitch(void) {
    // The whole PPC word goes in: levels outside the mask can be raised, never lowered.
    gpioSet(COMPAT_LEVEL_MASK, busRead32(PPC_OUT));
    gpioSetOwner(ALL_TO_IOP);
    busSetBits32(IOP_DIR, COMPAT_IOP_OUTPUTS);
}

FW_END
