@ Polling loops at the edges of idle-pass counting: a loop that traps to the semihosting host
@ on every pass, and a delay that enters itself again from within its own wait. Each waits the
@ number of ticks in r0.
    .syntax unified
    .arm
    .text
    .global _start
    .type _start, %function
_start:
    ldr sp, =0x00103800
    ldr pc, =0x00100000
    .ltorg

    .thumb
@ Every pass asks the host for the tick frequency: the registers are as at the pass before, but
@ a trap ran in between, so no pass may be counted without being run.
    .global trapPolls
    .type trapPolls, %function
    .thumb_func
trapPolls:
    push {r4, r5, lr}
    ldr r4, =0x0D800010
    ldr r5, [r4]
    adds r5, r5, r0
1:  movs r0, #0x31
    movs r1, #0
    svc 0xAB
    ldr r2, [r4]
    cmp r2, r5
    bcc 1b
    pop {r4, r5, pc}
    .size trapPolls, . - trapPolls

@ udelay(n): for n of 2 and more, first udelay(n - 1), then a wait of n ticks; so the polling
@ loop is entered again from within the call.
    .global udelay
    .type udelay, %function
    .thumb_func
udelay:
    push {r4, r5, lr}
    movs r4, r0
    cmp r4, #2
    bcc 2f
    subs r0, r4, #1
    bl udelay
2:  ldr r1, =0x0D800010
    ldr r5, [r1]
    adds r5, r5, r4
1:  ldr r2, [r1]
    cmp r2, r5
    bcc 1b
    pop {r4, r5, pc}
    .size udelay, . - udelay

@ Two delays one after the other.
    .global twice
    .type twice, %function
    .thumb_func
twice:
    push {r4, lr}
    movs r4, r0
    bl udelay
    movs r0, r4
    bl udelay
    pop {r4, pc}
    .size twice, . - twice
    .ltorg
