@ Register accesses of each width in both directions. The test presets ACR 0x1D8 to 0x12345678
@ and the DDR data register to 0xBEEF; the code hands off only if it read those values.
    .syntax unified
    .arm
    .text
    .global _start
    .type _start, %function
_start:
    ldr r0, =0x0D8001D8
    ldr r1, [r0]
    ldr r2, =0x12345678
    cmp r1, r2
    bne wrongValue
    ldr r0, =0x0D8001D0
    ldr r1, =0xCAFEF00D
    str r1, [r0]
    ldr r0, =0x0D8B4076
    ldrh r1, [r0]
    ldr r2, =0xBEEF
    cmp r1, r2
    bne wrongValue
    ldr r0, =0x0D8B4074
    ldr r1, =0x1234
    strh r1, [r0]
    @ Two words with one instruction: two accesses, in address order.
    ldr r0, =0x0D8001CC
    ldmia r0, {r3, r4}
    ldr sp, =0x00103800
    ldr pc, =0x00100000
    .type wrongValue, %function
wrongValue:
    .word 0xE7F000F0
    .ltorg
