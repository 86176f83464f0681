@ Endings that a verdict must judge by one condition each, in the way the chip identity register
@ (ACR 0x214) selects for a boot, and functions for calls that return in a state the caller does
@ not expect.
    .syntax unified
    .arm
    .text
    .global _start
    .type _start, %function
_start:
    ldr r0, =0x0D800214
    ldr r1, [r0]
    adr r2, cases
    ldr pc, [r2, r1, lsl #2]
cases:
    .word irqUnmasked           @ 0
    .word fiqUnmasked           @ 1
    .word jumpToRam             @ 2
    .word jumpToRegisters       @ 3
    .word byteOrder             @ 4
    .word waitForever           @ 5
    .word thumbSvcInArm         @ 6
    .word returnedThenFault     @ 7
    .word semihostCosts         @ 8
    .word byteOrderRunAway      @ 9
    .word refusedEverywhere     @ 10
    .ltorg

@ Hand-offs correct but for one interrupt mask.
    .type irqUnmasked, %function
irqUnmasked:
    msr cpsr_c, #0x53
    b handOff
    .type fiqUnmasked, %function
fiqUnmasked:
    msr cpsr_c, #0x93
    b handOff

@ Jumps out of on-chip memory: into RAM, into a register block.
    .type jumpToRam, %function
jumpToRam:
    ldr pc, =0x00002000
    .type jumpToRegisters, %function
jumpToRegisters:
    ldr pc, =0x0D8B4000

@ Clears the B bit of the CP15 control register (little-endian from here on). The next word,
@ read in that order, is an undefined instruction.
    .type byteOrder, %function
byteOrder:
    mrc p15, 0, r0, c1, c0, 0
    bic r0, r0, #0x80
    mcr p15, 0, r0, c1, c0, 0
    .word 0xF000F0E7
    b handOff

@ The same, then code that makes no sense in that order: it runs on into udelay's loop below.
    .type byteOrderRunAway, %function
byteOrderRunAway:
    mrc p15, 0, r0, c1, c0, 0
    bic r0, r0, #0x80
    mcr p15, 0, r0, c1, c0, 0
    b handOff

@ udelay's first instruction is the fifth of the run (cycle 5); it never returns.
    .type waitForever, %function
waitForever:
    bl udelay
    b handOff
    .global udelay
    .type udelay, %function
udelay:
    ldr r1, =0x0D800010
1:  ldr r2, [r1]
    b 1b
    .size udelay, . - udelay

@ An ARM function that goes on in Thumb state: its svc is a Thumb instruction.
    .type thumbSvcInArm, %function
thumbSvcInArm:
    adr r0, 1f + 1
    bx r0
    .thumb
1:  svc 0x12
    .arm
    .align 2

@ A callee that returned, then one that faults: only the open frames are on the stack.
    .type returnedThenFault, %function
returnedThenFault:
    ldr sp, =0x00080000
    bl finished
    bl faulting
    b handOff
    .type finished, %function
finished:
    bx lr
    .type faulting, %function
faulting:
    nop
    .word 0xE7F000F0

@ Two semihosting calls of known cost: SYS_TICKFREQ (nothing copied) and SYS_WRITEC (one byte).
    .type semihostCosts, %function
semihostCosts:
    mov r0, #0x31
    mov r1, #0
    svc 0x123456
    mov r0, #0x03
    ldr r1, =letterX
    svc 0x123456
    b handOff

@ Reads and writes of every word and halfword of a register block outside the register map,
@ again and again.
    .type refusedEverywhere, %function
refusedEverywhere:
    ldr r3, =0x0D800F00
1:  ldr r0, =0x0D800300
2:  str r0, [r0]
    ldrh r1, [r0, #2]
    add r0, r0, #4
    cmp r0, r3
    bne 2b
    b 1b

    .global handOff
    .type handOff, %function
handOff:
    ldr sp, =0x00103800
    ldr pc, =0x00100000
    .ltorg

@ Functions for calls, each returning to the caller's lr in some state.
    .global returnClean
    .type returnClean, %function
returnClean:
    bx lr
    .global returnThumb
    .type returnThumb, %function
returnThumb:
    orr lr, lr, #1
    bx lr
    .global returnSpAbove
    .type returnSpAbove, %function
returnSpAbove:
    add sp, sp, #8
    bx lr
    .global returnSystemMode
    .type returnSystemMode, %function
returnSystemMode:
    mov r1, sp
    mov r2, lr
    msr cpsr_c, #0xDF
    mov sp, r1
    bx r2
    .global returnIrqUnmasked
    .type returnIrqUnmasked, %function
returnIrqUnmasked:
    msr cpsr_c, #0x53
    bx lr
    .global returnFiqUnmasked
    .type returnFiqUnmasked, %function
returnFiqUnmasked:
    msr cpsr_c, #0x93
    bx lr

    .section .rodata
letterX:
    .ascii "X"
