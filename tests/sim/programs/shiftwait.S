@ Two waits in Thumb state, a whole timer tick later where the first loop's count is skipped:
@ `movs r4, #32` skipped leaves 64 passes of 4 cycles instead of 32, 128 cycles more. This
@ udelay aims at start + ticks with no care for the timer's wrap: where the shifted target
@ wraps past 0 and the golden run's does not, the shifted wait ends at once. Skipping the first
@ call's `ldr r3` leaves r3 at 0 from reset: its loop reads RAM at 0, the same word for ever.
    .syntax unified
    .arm
    .text
    .global _start
    .type _start, %function
_start:
    adr r0, main + 1
    bx r0

    .thumb
    .thumb_func
    .type main, %function
main:
    movs r4, #64
    movs r4, #32
1:  subs r4, #1
    nop
    nop
    bne 1b
    movs r0, #8
    bl udelay
    ldr r1, =0x0D800088     @ USB control
    movs r0, #2
    str r0, [r1]
    movs r0, #8
    bl udelay
    ldr r0, =0x00100000
    ldr r1, =0x00103800
    mov sp, r1
    bx r0
    .size main, .-main

    .thumb_func
    .global udelay
    .type udelay, %function
udelay:
    ldr r3, =0x0D800010     @ the timer
    ldr r2, [r3]
    adds r0, r0, r2
1:  ldr r2, [r3]
    cmp r2, r0
    bcc 1b
    bx lr
    .size udelay, .-udelay
    .pool
