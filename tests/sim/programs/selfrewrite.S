@ A boot whose code rewrites itself as it runs, and loops that never stop rewriting their own
@ instructions.
    .syntax unified
    .arm
    .text
    .global _start
    .type _start, %function
_start:
    mov r0, #40
    bl sumAhead
    ldr sp, =0x00103800
    ldr pc, =0x00100000
    .size _start, . - _start
    .ltorg

@ n passes (r0): pass i rewrites the instruction two further on in the same straight-line
@ stretch to add r5, r5, #i and runs on into it; returns n(n+1)/2 when each pass ran its new
@ instruction (n at most 255).
    .global sumAhead
    .type sumAhead, %function
sumAhead:
    mov r4, r0
    mov r5, #0
    mov r6, #0
    ldr r7, =2f
    ldr r8, =0xE2855000 @ add r5, r5, #0
1:  add r6, r6, #1
    orr r0, r8, r6
    str r0, [r7]
    nop
2:  add r5, r5, #0
    subs r4, r4, #1
    bne 1b
    mov r0, r5
    bx lr
    .size sumAhead, . - sumAhead
    .ltorg

@ Never returns: a loop of nine instructions whose every pass rewrites the fifth of them with
@ the pass number.
    .global rewriteForever
    .type rewriteForever, %function
rewriteForever:
    mov r5, #0
    mov r6, #0
    ldr r7, =2f
    ldr r8, =0xE2855000 @ add r5, r5, #0
1:  add r6, r6, #1
    and r0, r6, #0xFF
    orr r0, r8, r0
    str r0, [r7]
2:  add r5, r5, #0
    nop
    nop
    nop
    b 1b
    .size rewriteForever, . - rewriteForever
    .ltorg

@ Never returns: each pass rewrites the first instruction of another function with the pass
@ number and calls it.
    .global rewriteCallee
    .type rewriteCallee, %function
rewriteCallee:
    mov r5, #0
    mov r6, #0
    ldr r7, =callee
    ldr r8, =0xE2855000 @ add r5, r5, #0
1:  add r6, r6, #1
    and r0, r6, #0xFF
    orr r0, r8, r0
    str r0, [r7]
    bl callee
    b 1b
    .size rewriteCallee, . - rewriteCallee
    .ltorg

@ On a page of its own, away from its caller.
    .balign 1024
    .type callee, %function
callee:
    add r5, r5, #0
    bx lr
    .size callee, . - callee
