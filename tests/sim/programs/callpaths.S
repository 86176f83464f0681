@ Calls for the profile: a recursion as deep as asked, one in a function whose name is 16 KiB
@ long, call paths that never repeat, twelve functions of known cost, two functions for a test
@ to give one name, and a function whose name holds a ';'. Costs are in cycles (instructions).
    .syntax unified
    .arm
    .text
    .global _start
    .type _start, %function
_start:
    ldr sp, =0x00103800
    ldr pc, =0x00100000
    .size _start, . - _start
    .ltorg

@ r0 frames of recurse above the first: 6 cycles in each frame but the last, 2 in that one.
    .global recurse
    .type recurse, %function
recurse:
    cmp r0, #0
    bxeq lr
    push {r4, lr}
    sub r0, r0, #1
    bl recurse
    pop {r4, pc}
    .size recurse, . - recurse

@ The same, r0 frames deep, in a function whose name is r doubled 14 times.
    .macro longRecursion times, base
    .if \times
    longRecursion "(\times-1)", \base\base
    .else
    .global deepLongRecursion
    .type deepLongRecursion, %function
deepLongRecursion:
    push {r4, lr}
    bl \base
    pop {r4, pc}
    .size deepLongRecursion, . - deepLongRecursion

    .global \base
    .type \base, %function
\base:
    cmp r0, #0
    bxeq lr
    push {r4, lr}
    sub r0, r0, #1
    bl \base
    pop {r4, pc}
    .size \base, . - \base
    .endif
    .endm
    longRecursion 14, r

@ r0 chains of 8 calls: chain k calls, at level j, step<digit j of k in octal> through descend,
@ so that no two chains take the same call path.
    .global distinctPaths
    .type distinctPaths, %function
distinctPaths:
    push {r4, r5, r6, lr}
    mov r4, r0
    mov r5, #0
1:  mov r0, r5
    mov r1, #8
    bl descend
    add r5, r5, #1
    subs r4, r4, #1
    bne 1b
    pop {r4, r5, r6, pc}
    .size distinctPaths, . - distinctPaths

@ r0: the digits left, r1: the levels left.
    .type descend, %function
descend:
    cmp r1, #0
    bxeq lr
    push {r4, lr}
    and r2, r0, #7
    adr r3, steps
    ldr r3, [r3, r2, lsl #2]
    lsr r0, r0, #3
    sub r1, r1, #1
    blx r3
    pop {r4, pc}
steps:
    .word step0, step1, step2, step3, step4, step5, step6, step7
    .size descend, . - descend

    .macro step n
    .type step\n, %function
step\n:
    push {r4, lr}
    bl descend
    pop {r4, pc}
    .size step\n, . - step\n
    .endm
    step 0
    step 1
    step 2
    step 3
    step 4
    step 5
    step 6
    step 7

@ Calls work1 to work12 in turn: 14 cycles in spread itself, 16k + 2 in workK.
    .global spread
    .type spread, %function
spread:
    push {r4, lr}
    bl work1
    bl work2
    bl work3
    bl work4
    bl work5
    bl work6
    bl work7
    bl work8
    bl work9
    bl work10
    bl work11
    bl work12
    pop {r4, pc}
    .size spread, . - spread

    .macro work k
    .type work\k, %function
work\k:
    mov r0, #8 * \k
1:  subs r0, r0, #1
    bne 1b
    bx lr
    .size work\k, . - work\k
    .endm
    work 1
    work 2
    work 3
    work 4
    work 5
    work 6
    work 7
    work 8
    work 9
    work 10
    work 11
    work 12

@ Calls twinA twice (3 cycles each), twinB (11 cycles) and "semi;colon" (4 cycles); 6 cycles
@ itself.
    .global names
    .type names, %function
names:
    push {r4, lr}
    bl twinA
    bl twinB
    bl "semi;colon"
    bl twinA
    pop {r4, pc}
    .size names, . - names

    .type twinA, %function
twinA:
    mov r0, #1
    b 1f
1:  bx lr
    .size twinA, . - twinA

    .type twinB, %function
twinB:
    mov r0, #3
1:  subs r0, r0, #1
    bne 1b
    mov r0, #0
    mov r0, #0
    mov r0, #0
    bx lr
    .size twinB, . - twinB

    .type "semi;colon", %function
"semi;colon":
    mov r0, #0
    mov r0, #0
    mov r0, #0
    bx lr
    .size "semi;colon", . - "semi;colon"
