@ Faulted runs of the data fault models (mem, reg with a lifespan, byte) and of the detected
@ outcome. The chip identity register (ACR 0x214) selects the path; a path hands off through
@ handoff, or ends in failClosed, the image's fail-closed routine (marked by __fail_closed), or
@ in halt, a routine only --detected names. The selection takes the first 4 cycles, so that the
@ instruction at index i of a path runs at cycle 4 + i.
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
    .word checked               @ 0
    .word stacked               @ 1
    .word lifespan              @ 2
    .word bytes                 @ 3
    .word failsAlways           @ 4
    .word halting               @ 5
    .word polling               @ 6

    .type handoff, %function
handoff:
    ldr sp, =0x00103800
    ldr pc, =0x00100000

@ USB control written 2 and read back: any other value read back goes to the fail-closed
@ routine.
    .type checked, %function
checked:
    ldr r2, =0x0D800088
    mov r0, #2
    str r0, [r2]
    ldr r1, [r2]
    cmp r1, #2
    bne failClosed
    b handoff

@ Two words pushed (5 below 6), a third written twice and never read, then the two popped into
@ USB control and GPIO output.
    .type stacked, %function
stacked:
    ldr r2, =0x0D800088
    ldr r5, =0x0D8000E0
    mov r3, #5
    mov r4, #6
    mov r6, #7
    str r6, [sp, #-12]
    str r6, [sp, #-12]
    stmdb sp!, {r3, r4}
    mov r3, #0
    mov r4, #0
    ldmia sp!, {r3, r4}
    str r3, [r2]
    str r4, [r5]
    b handoff

@ r3 is set to 9 and stored to USB control by the third instruction after; r4 is set to 3 and
@ written again (to 4) by the next instruction, before it is stored to GPIO output.
    .type lifespan, %function
lifespan:
    ldr r2, =0x0D800088
    ldr r5, =0x0D8000E0
    mov r3, #9
    mov r4, #3
    mov r4, #4
    str r3, [r2]
    str r4, [r5]
    b handoff

@ GPIO output read (0x0000AB00, set before the run) and written to USB control, whose value
@ decides nothing but what is left in it.
    .type bytes, %function
bytes:
    ldr r2, =0x0D800088
    ldr r5, =0x0D8000E0
    ldr r3, [r5]
    str r3, [r2]
    b handoff

@ The golden run itself ends in the fail-closed routine.
    .type failsAlways, %function
failsAlways:
    b failClosed

@ Goes to halt where GPIO output (0 at reset) reads other than 0.
    .type halting, %function
halting:
    ldr r5, =0x0D8000E0
    ldr r3, [r5]
    cmp r3, #0
    bne halt
    b handoff

    .global failClosed
    .type failClosed, %function
failClosed:
    mov r0, #0
1:  b 1b
    .global __fail_closed
    .set __fail_closed, failClosed

    .global halt
    .type halt, %function
halt:
    mov r0, #1
2:  b 2b
@ Waits 4 timer ticks, each pass of the polling loop storing the timer's value on the stack.
    .type polling, %function
polling:
    ldr r0, =0x0D800010
    ldr r3, [r0]
    add r3, r3, #4
1:  ldr r1, [r0]
    str r1, [sp, #-4]
    cmp r1, r3
    blo 1b
    b handoff

    .ltorg
