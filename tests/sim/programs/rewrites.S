@ Code that the instruction trace must show as it ran: instructions rewritten just before they
@ run (before the stretch that runs them, or inside it), one word run in both states, an instruction in the last halfword of on-chip memory, timer
@ polling loops in either state, and a function whose name is 128 KiB long.
    .syntax unified
    .arm
    .text
    .global _start
    .type _start, %function
_start:
    ldr sp, =0x00103800
    ldr pc, =0x00100000
    .size _start, . - _start

@ n passes (r0): pass i rewrites the first instruction of armPatched to mov r1, #i and calls it;
@ returns the sum of what the calls gave, n(n+1)/2 when each ran its new instruction.
    .global armPatchEach
    .type armPatchEach, %function
armPatchEach:
    push {r4-r7, lr}
    mov r4, r0
    mov r5, #0
    mov r6, #0
    ldr r7, =armPatched
1:  add r6, r6, #1
    ldr r0, =0xE3A01000 @ mov r1, #0
    orr r0, r0, r6
    str r0, [r7]
    bl armPatched
    add r5, r5, r1
    subs r4, r4, #1
    bne 1b
    mov r0, r5
    pop {r4-r7, pc}
    .size armPatchEach, . - armPatchEach

    .type armPatched, %function
armPatched:
    mov r1, #0
    bx lr
    .size armPatched, . - armPatched
    .ltorg

@ The same in Thumb state: movs r1, #i.
    .thumb
    .global thumbPatchEach
    .type thumbPatchEach, %function
    .thumb_func
thumbPatchEach:
    push {r4-r7, lr}
    movs r4, r0
    movs r5, #0
    movs r6, #0
    ldr r7, =thumbPatched
    subs r7, r7, #1
1:  adds r6, r6, #1
    movs r0, #0x21 @ movs r1, #0
    lsls r0, r0, #8
    orrs r0, r0, r6
    strh r0, [r7]
    bl thumbPatched
    adds r5, r5, r1
    subs r4, r4, #1
    bne 1b
    movs r0, r5
    pop {r4-r7, pc}
    .size thumbPatchEach, . - thumbPatchEach

    .type thumbPatched, %function
    .thumb_func
thumbPatched:
    movs r1, #0
    bx lr
    .size thumbPatched, . - thumbPatched
    .ltorg

@ n passes (r0): pass i rewrites an instruction two further on in the same straight-line
@ stretch to mov r1, #i and runs on into it: returns n(n+1)/2 when each pass ran its new
@ instruction.
    .arm
    .global patchAhead
    .type patchAhead, %function
patchAhead:
    push {r4-r7, lr}
    mov r4, r0
    mov r5, #0
    mov r6, #0
    ldr r7, =2f
1:  add r6, r6, #1
    ldr r0, =0xE3A01000 @ mov r1, #0
    orr r0, r0, r6
    str r0, [r7]
    nop
2:  mov r1, #0
    add r5, r5, r1
    subs r4, r4, #1
    bne 1b
    mov r0, r5
    pop {r4-r7, pc}
    .size patchAhead, . - patchAhead
    .ltorg

@ Rewrites the first instruction of the next 1 KiB page to mov r1, #7 and runs on into it: a
@ stretch ends at a page, so the new instruction runs; returns 7.
    .global patchNextPage
    .type patchNextPage, %function
patchNextPage:
    ldr r7, =2f
    ldr r0, =0xE3A01007 @ mov r1, #7
    mov r1, #0
    b 1f
    .ltorg
    .balign 1024
    .skip 1024 - 12
1:  str r0, [r7]
    nop
    nop
2:  mov r1, #0 @ the first instruction of a page
    mov r0, r1
    bx lr
    .size patchNextPage, . - patchNextPage

@ Runs on from one page into the next, then rewrites an instruction further on in that page to
@ mov r1, #7, in the stretch that began at the page before the store; returns 7.
    .global patchOnNextPage
    .type patchOnNextPage, %function
patchOnNextPage:
    ldr r7, =2f
    ldr r0, =0xE3A01007 @ mov r1, #7
    mov r1, #0
    b 1f
    .ltorg
    .balign 1024
    .skip 1024 - 8
1:  nop
    nop
    str r0, [r7] @ the first instruction of a page
    nop
2:  mov r1, #0
    mov r0, r1
    bx lr
    .size patchOnNextPage, . - patchOnNextPage

@ Runs the word at twoStates in ARM state (with N clear its condition fails), then in Thumb
@ state (mov r8, r8, then a branch to a bx lr); returns 2.
    .arm
    .global bothStates
    .type bothStates, %function
bothStates:
    push {r4, lr}
    movs r4, #0
    bl twoStates
    add r4, r4, #1
    ldr r3, =twoStates + 1
    mov lr, pc
    bx r3
    add r0, r4, #1
    pop {r4, pc}
    .size bothStates, . - bothStates

    .type twoStates, %function
twoStates:
    .word 0x46C0E002 @ ARM: strbmi lr, [r0], r2; Thumb: mov r8, r8 and b twoStates+10
    bx lr
    .hword 0
    .hword 0x4770 @ Thumb: bx lr
    .size twoStates, . - twoStates

@ Writes a Thumb bx lr into the last halfword of on-chip memory and calls it there.
    .global lastHalfword
    .type lastHalfword, %function
lastHalfword:
    push {r4, lr}
    ldr r1, =0xFFF0FFFE
    ldr r2, =0x4770
    strh r2, [r1]
    add r1, r1, #1
    mov lr, pc
    bx r1
    mov r0, #1
    pop {r4, pc}
    .size lastHalfword, . - lastHalfword

@ Waits until the timer has advanced by r0 ticks.
    .global armWait
    .type armWait, %function
armWait:
    ldr r1, =0x0D800010
    ldr r2, [r1]
    add r2, r2, r0
1:  ldr r3, [r1]
    cmp r3, r2
    bcc 1b
    bx lr
    .size armWait, . - armWait
    .ltorg

    .thumb
    .global thumbWait
    .type thumbWait, %function
    .thumb_func
thumbWait:
    ldr r1, =0x0D800010
    ldr r2, [r1]
    adds r2, r2, r0
1:  ldr r3, [r1]
    cmp r3, r2
    bcc 1b
    bx lr
    .size thumbWait, . - thumbWait
    .ltorg

@ r0 passes of a loop in a function whose name is 131072 bytes long: n doubled 17 times.
    .arm
    .macro longName times, base
    .if \times
    longName "(\times-1)", \base\base
    .else
    .global longNamedLoop
    .type longNamedLoop, %function
longNamedLoop:
    push {r4, lr}
    bl \base
    pop {r4, pc}
    .size longNamedLoop, . - longNamedLoop

    .global \base
    .type \base, %function
\base:
1:  subs r0, r0, #1
    bne 1b
    bx lr
    .size \base, . - \base
    .endif
    .endm
    longName 17, n
