/* The hardened image's guard values, shared by its C++ and its assembly (hence plain macros).
 *
 * The flow count starts at FLOW_START and each bring-up step adds its own FLOW_STEP_*; after the
 * eleventh it must hold FLOW_DONE, with its complement beside it. The constants are scattered
 * 32-bit values: no step's constant is 0, no part of the sum is FLOW_DONE, and a value of 0 or
 * all ones (a register wiped by a glitch) is neither FLOW_DONE nor its complement.
 *
 * SECURITY_HELD is what the security read-back hands on when both of its comparisons held; the
 * hand-off takes place only with that value, as far in bits from 0, all ones and the flow
 * values as they are from each other. */
#pragma once

/* Unsigned 32-bit constants in C++; plain numbers to the assembler, which takes no suffix. */
#if defined(__ASSEMBLER__)
#define GUARD_U32(x) x
#else
#define GUARD_U32(x) x##u
#endif

#define FLOW_START GUARD_U32(0x5A3C96E1)
#define FLOW_STEP_CHIP_ID GUARD_U32(0x1D4B7A29)
#define FLOW_STEP_AI_PLL GUARD_U32(0x62E1C4B7)
#define FLOW_STEP_VI_PLL GUARD_U32(0x0B9F3E58)
#define FLOW_STEP_USB_PLL GUARD_U32(0x47A8D163)
#define FLOW_STEP_CHIP_BLOCKS GUARD_U32(0x3E0C59D4)
#define FLOW_STEP_IOS GUARD_U32(0x7193A2E6)
#define FLOW_STEP_USB_QORV GUARD_U32(0x28F6B51D)
#define FLOW_STEP_GPIO GUARD_U32(0x54D2E78B)
#define FLOW_STEP_SECURITY GUARD_U32(0x0F6A3CB2)
#define FLOW_STEP_WORKAROUNDS GUARD_U32(0x6B15D94E)
#define FLOW_STEP_HW_FIXES GUARD_U32(0x33C7A815)
/* FLOW_START plus the eleven steps, modulo 2^32 (checked where the C++ sees them). */
#define FLOW_DONE GUARD_U32(0x09633CF3)
#define FLOW_DONE_COMPLEMENT GUARD_U32(0xF69CC30C)

/* What bringUpStepMark holds before the first step has reached its end: no step's constant. */
#define FLOW_MARK_NONE GUARD_U32(0xC4E2A7B9)

#define SECURITY_HELD GUARD_U32(0xA5C3694B)
