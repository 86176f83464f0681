@ Runs to take checkpoints in: idle waits on the timer with warnings made between them.
    .syntax unified
    .arm
    .text
    .global _start
    .type _start, %function
_start:
    ldr sp, =0x00103800
    ldr pc, =0x00100000
    .size _start, . - _start

    .thumb
@ Waits r0 ticks of the timer in an idle polling loop.
    .type wait, %function
    .thumb_func
wait:
    ldr r1, =0x0D800010
    ldr r2, [r1]
    adds r2, r2, r0
1:  ldr r3, [r1]
    cmp r3, r2
    bcc 1b
    bx lr
    .size wait, . - wait

@ A read the chip model refuses (ACR 0x004 is outside the register map), a wait of r0 ticks, a
@ semihosting call that fails (SYS_WRITE0 of a string in no mapped memory), another wait of r0
@ ticks: a warning of each kind, each before a wait.
    .global warnedWaits
    .type warnedWaits, %function
    .thumb_func
warnedWaits:
    push {r4, lr}
    movs r4, r0
    ldr r1, =0x0D800004
    ldr r0, [r1]
    movs r0, r4
    bl wait
    movs r0, #0x04
    ldr r1, =0x20000000
    svc 0xAB
    movs r0, r4
    bl wait
    pop {r4, pc}
    .size warnedWaits, . - warnedWaits
    .ltorg

@ udelay(r0): waits r0 ticks of the timer, for the account of waits.
    .global udelay
    .type udelay, %function
    .thumb_func
udelay:
    push {lr}
    bl wait
    pop {pc}
    .size udelay, . - udelay

@ r0 rounds; round n stores n in RAM at 0x00060000 + n * 1 KiB (a page of its own) and writes n to
@ ACR 0x1D0; round 1 also makes a semihosting call that fails (SYS_WRITE0 of a string in no
@ mapped memory) and a read the chip model refuses (ACR 0x004); each round ends with udelay(2).
    .global stateRounds
    .type stateRounds, %function
    .thumb_func
stateRounds:
    push {r4, r5, r6, lr}
    movs r4, r0
    movs r5, #0
1:  ldr r6, =0x00060000
    lsls r1, r5, #10
    adds r6, r6, r1
    str r5, [r6]
    ldr r1, =0x0D8001D0
    str r5, [r1]
    cmp r5, #1
    bne 2f
    movs r0, #0x04
    ldr r1, =0x20000000
    svc 0xAB
    ldr r1, =0x0D800004
    ldr r0, [r1]
2:  movs r0, #2
    bl udelay
    adds r5, r5, #1
    cmp r5, r4
    bcc 1b
    pop {r4, r5, r6, pc}
    .size stateRounds, . - stateRounds
    .ltorg
