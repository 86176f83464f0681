@ Faulted runs of one kind each, for the campaign's classification, its fault models and its early
@ end at a checkpoint. The chip identity register (ACR 0x214) selects the path; every path hands
@ off through hand\off, whose name holds a backslash. The selection takes the first 4 cycles, so
@ that the instruction at index i of a path runs at cycle 4 + i: the golden run's checkpoints lie
@ at every 32nd site, and the early-end paths put what they test at cycle 32.
    .syntax unified
    .arm
    .text
    .global _start
    .type _start, %function
_start:
    ldr r0, =0x0D800214
    ldr r1, [r0]
    adr r2, paths
    ldr pc, [r2, r1, lsl #2]
paths:
    .word asleep                @ 0
    .word corruptAndShort       @ 1
    .word timerWrite            @ 2
    .word skipMany              @ 3
    .word everyRegister         @ 4
    .word blockRead             @ 5
    .word readAtCheckpoint      @ 6
    .word readAfterCheckpoint   @ 7
    .word writtenAtCheckpoint   @ 8
    .word otherWay              @ 9
    .word refusedRead           @ 10
    .word waitToCheckpoint      @ 11

    .global "hand\\off"
    .type "hand\\off", %function
"hand\\off":
    ldr sp, =0x00103800
    ldr pc, =0x00100000

@ Skipping the branch falls into the wait for an interrupt.
    .type asleep, %function
asleep:
    b 1f
    mcr p15, 0, r0, c7, c0, 4
1:  b "hand\\off"

@ Skipping the second mov leaves USB control at 0 and waits no tick.
    .type corruptAndShort, %function
corruptAndShort:
    ldr r2, =0x0D800088
    mov r0, #0
    mov r0, #2
    str r0, [r2]
    bl udelay
    b "hand\\off"

@ USB control written 5, then 6, each through its address from the word before the timer's: a
@ flip of bit 2 of either load's offset reads the timer's address instead.
    .type timerWrite, %function
timerWrite:
    mov r3, #5
    mov r4, #6
    ldr r2, usbControl
    str r3, [r2]
    ldr r2, usbControl
    str r4, [r2]
    b "hand\\off"
    nop                         @ leaves bit 2 of both offsets clear
usbControl:
    .word 0x0D800088
timerAddress:
    .word 0x0D800010

@ Two passes of five adds of distinct bits: USB control gets 62, less the bits of those skipped.
    .type skipMany, %function
skipMany:
    ldr r2, =0x0D800088
    mov r3, #0
    mov r4, #2
1:  add r3, r3, #1
    add r3, r3, #2
    add r3, r3, #4
    add r3, r3, #8
    add r3, r3, #16
    subs r4, r4, #1
    bne 1b
    str r3, [r2]
    b "hand\\off"

@ r0-r12 and lr given distinct values, then each register, sp too, stored in a chip register of
@ its own: a fault of any one after the mov r0, r0 shows in that chip register only.
    .type everyRegister, %function
everyRegister:
    mov r0, #0x10
    mov r1, #0x11
    mov r2, #0x12
    mov r3, #0x13
    mov r4, #0x14
    mov r5, #0x15
    mov r6, #0x16
    mov r7, #0x17
    mov r8, #0x18
    mov r9, #0x19
    mov r10, #0x1A
    mov r11, #0x1B
    mov r12, #0x1C
    mov lr, #0x1E
    mov r0, r0
    str r0, slots
    str r1, slots + 4
    str r2, slots + 8
    str r3, slots + 12
    str r4, slots + 16
    str r5, slots + 20
    str r6, slots + 24
    str r7, slots + 28
    str r8, slots + 32
    str r9, slots + 36
    str r10, slots + 40
    str r11, slots + 44
    str r12, slots + 48
    str sp, slots + 52
    str lr, slots + 56
    adr r0, slots
    adr r1, targets
    mov r2, #15
2:  ldr r3, [r0], #4
    ldr r4, [r1], #4
    str r3, [r4]
    subs r2, r2, #1
    bne 2b
    b "hand\\off"
targets:
    .word 0x0D800088, 0x0D8000C0, 0x0D8000C4, 0x0D8000DC, 0x0D8000E0, 0x0D8000E4, 0x0D8000EC
    .word 0x0D8000F4, 0x0D8000FC, 0x0D800140, 0x0D800180, 0x0D80018C, 0x0D8001E0, 0x0D8001E4
    .word 0x0D8B0010
slots:
    .space 60

@ ACR 0x0C0 and 0x0C4 read by one ldm: the first goes to IOP GPIO output, the second to USB
@ control.
    .type blockRead, %function
blockRead:
    ldr r0, =0x0D8000C0
    ldm r0, {r1, r2}
    ldr r0, =0x0D800088
    str r2, [r0]
    ldr r0, =0x0D8000E0
    str r1, [r0]
    b "hand\\off"

@ USB control written (skipping the str leaves it 0), then read back into IOP GPIO output at
@ cycle 32 + D.
    .macro readBack distance
    ldr r2, =0x0D800088
    ldr r4, =0x0D8000E0
    mov r3, #5
    str r3, [r2]
    .rept 24 + \distance
    nop
    .endr
    ldr r1, [r2]
    str r1, [r4]
    b "hand\\off"
    .endm

    .type readAtCheckpoint, %function
readAtCheckpoint:
    readBack 0

    .type readAfterCheckpoint, %function
readAfterCheckpoint:
    readBack 5

@ USB control written (skipping the str leaves it 0), and written again by the instruction at
@ cycle 32, never read.
    .type writtenAtCheckpoint, %function
writtenAtCheckpoint:
    ldr r2, =0x0D800088
    mov r3, #5
    str r3, [r2]
    mov r3, #6
    .rept 24
    nop
    .endr
    str r3, [r2]
    b "hand\\off"

@ The instruction at cycle 32 reached from the mov before it, or, with the first branch skipped,
@ from the second branch: the same registers, memory and cycle either way.
    .type otherWay, %function
otherWay:
    .rept 26
    nop
    .endr
    b 1f
    b 2f
1:  mov r1, r1
2:  nop
    b "hand\\off"

@ A read of USB control whose value is dropped: a flip of its offset reads outside the register
@ map, and the run goes on as the golden run does.
    .type refusedRead, %function
refusedRead:
    ldr r2, =0x0D800088
    ldr r1, [r2]
    mov r1, #0
    .rept 40
    nop
    .endr
    b "hand\\off"

@ USB control written (skipping the str leaves it 0), then a wait whose return is the golden run's
@ checkpoint at site 32.
    .type waitToCheckpoint, %function
waitToCheckpoint:
    .rept 7
    nop
    .endr
    ldr r2, =0x0D800088
    mov r3, #5
    str r3, [r2]
    mov r0, #1
    bl udelay
    nop
    b "hand\\off"
    .ltorg

@ Waits r0 ticks of the timer (ACR 0x010).
    .global udelay
    .type udelay, %function
udelay:
    ldr r3, =0x0D800010
    ldr r2, [r3]
    add r0, r0, r2
1:  ldr r2, [r3]
    cmp r2, r0
    blo 1b
    bx lr
    .ltorg
