@ Hand-off variants, chosen by the chip identity register (ACR 0x214):
@ 0 correct; 1 Thumb state; 2 wrong stack pointer; 3 system mode; 4 IRQ unmasked.
    .syntax unified
    .arm
    .text
    .global _start
    .type _start, %function
_start:
    ldr r0, =0x0D800214
    ldr r1, [r0]
    cmp r1, #1
    beq thumbState
    cmp r1, #2
    beq wrongStack
    cmp r1, #3
    beq systemMode
    cmp r1, #4
    beq irqUnmasked
    .type goodHandOff, %function
goodHandOff:
    ldr sp, =0x00103800
    ldr pc, =0x00100000
    .type thumbState, %function
thumbState:
    ldr sp, =0x00103800
    ldr r2, =0x00100001
    bx r2
    .type wrongStack, %function
wrongStack:
    ldr sp, =0x00103000
    ldr pc, =0x00100000
    .type systemMode, %function
systemMode:
    msr cpsr_c, #0xDF
    ldr sp, =0x00103800
    ldr pc, =0x00100000
    .type irqUnmasked, %function
irqUnmasked:
    msr cpsr_c, #0x53
    ldr sp, =0x00103800
    ldr pc, =0x00100000
    .ltorg
