@ Every way the image's code may call and return, for the call tracker: bl and blx in both
@ states, mov lr, pc before bx, returns by mov pc, lr, bx lr, pop {pc} into either state and
@ a pop that unwinds two frames, tail calls by b and by falling through, recursion, and a
@ polling loop that calls a function in every pass.
    .syntax unified
    .arm
    .text
    .global _start
    .type _start, %function
_start:
    ldr sp, =0x00103800
    ldr pc, =0x00100000
    .size _start, . - _start

@ r0 + 12 once every call below has run; ends in a tail call of armTail.
    .global armCaller
    .type armCaller, %function
armCaller:
    push {r4, lr}
    bl armMovLeaf
    blx thumbMiddle
    ldr r3, =thumbLeaf
    mov lr, pc
    bx r3
    bl armPopper
    bl escapeOuter
    blx fallFirst
    pop {r4, lr}
    b armTail
    .size armCaller, . - armCaller

@ Called from ARM code only: mov pc, lr stays in ARM state.
    .type armMovLeaf, %function
armMovLeaf:
    add r0, r0, #1
    mov pc, lr
    .size armMovLeaf, . - armMovLeaf

    .type armLeaf, %function
armLeaf:
    add r0, r0, #1
    bx lr
    .size armLeaf, . - armLeaf

    .type armPopper, %function
armPopper:
    push {r4, lr}
    bl armMovLeaf
    pop {r4, pc}
    .size armPopper, . - armPopper

    .type armTail, %function
armTail:
    add r0, r0, #1
    bx lr
    .size armTail, . - armTail

@ Leaves through its caller's frame: escapeInner pops what escapeOuter pushed and so returns to
@ escapeOuter's caller.
    .type escapeOuter, %function
escapeOuter:
    push {r4, lr}
    bl escapeInner
    pop {r4, pc}
    .size escapeOuter, . - escapeOuter

    .type escapeInner, %function
escapeInner:
    add r0, r0, #1
    pop {r4, pc}
    .size escapeInner, . - escapeInner
    .ltorg

    .thumb
    .type thumbMiddle, %function
    .thumb_func
thumbMiddle:
    push {r4, lr}
    bl thumbLeaf
    blx armLeaf
    ldr r3, =armLeaf
    blx r3
    bl thumbTailer
    push {r0}
    movs r0, #3
    bl thumbRecurse
    pop {r0}
    pop {r4, pc}
    .size thumbMiddle, . - thumbMiddle

    .type thumbLeaf, %function
    .thumb_func
thumbLeaf:
    adds r0, r0, #1
    bx lr
    .size thumbLeaf, . - thumbLeaf

    .type thumbTailer, %function
    .thumb_func
thumbTailer:
    adds r0, r0, #1
    b thumbLeaf
    .size thumbTailer, . - thumbTailer

@ Calls itself r0 times from one call site.
    .type thumbRecurse, %function
    .thumb_func
thumbRecurse:
    cmp r0, #0
    beq 1f
    push {r4, lr}
    subs r0, r0, #1
    bl thumbRecurse
    pop {r4, pc}
1:  bx lr
    .size thumbRecurse, . - thumbRecurse

    .type fallFirst, %function
    .thumb_func
fallFirst:
    adds r0, r0, #1
    .size fallFirst, . - fallFirst

    .type fallSecond, %function
    .thumb_func
fallSecond:
    adds r0, r0, #1
    bx lr
    .size fallSecond, . - fallSecond

@ Waits r0 ticks, reading the timer through a call in every pass: at each read the registers
@ are as at the one before, as in an idle loop. Returns the last timer value read.
    .global pollWithCalls
    .type pollWithCalls, %function
    .thumb_func
pollWithCalls:
    push {r4, r5, r6, lr}
    movs r4, r0
    bl readTimer
    adds r5, r0, r4
1:  bl readTimer
    cmp r0, r5
    bcc 1b
    pop {r4, r5, r6, pc}
    .size pollWithCalls, . - pollWithCalls

    .type readTimer, %function
    .thumb_func
readTimer:
    ldr r1, =0x0D800010
    ldr r0, [r1]
    bx lr
    .size readTimer, . - readTimer
    .ltorg
