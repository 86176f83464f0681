@ A boot for the coverage tests, with its line table written by hand: each L puts a row for the
@ line it stands on at the next instruction. ARM and Thumb conditional branches, a literal that
@ reads as one, two rows at one address (in a function and at one's start), a line of instructions
@ run different numbers of times, a function without a size, loops back to a function's first
@ instruction, a conditional call, two functions named twin (the build renames twin_b).
#define L .loc 1 __LINE__;
    .syntax unified
    .arm
    .file 1 __FILE__
    .text
    .global _start
    .type _start, %function
_start:
L   mov r0, #3
L   bl count
L   mov r0, #2
L   bl count
L   bl most
L   mov r0, #2
L   bl sizeless
L   bl twin
L   bl twin_b
L   bl twin_b
L   ldr r0, =thumbLoop + 1
L   blx r0
L   ldr r5, =0x0AFFFFFE
L   ldr sp, =0x00103800
L   ldr pc, =0x00100000
    .size _start, . - _start
    .ltorg

    .type count, %function
count:
L   subs r0, r0, #1
L   bne count
L   bx lr
    .size count, . - count

@ One line: the mov runs once, the other three four times.
    .type most, %function
most:
L   mov r1, #0; 1: add r1, r1, #1; cmp r1, #4; bne 1b
    .loc 1 __LINE__
L   mov r2, #1
L   b 2f
L   mov r2, #2
2:
L   bx lr
    .size most, . - most

    .type sizeless, %function
sizeless:
L   subs r0, r0, #1
L   bhi sizeless
L   bx lr

    .type twin, %function
twin:
L   bx lr
    .size twin, . - twin

    .type twin_b, %function
twin_b:
L   nop
L   bx lr
    .size twin_b, . - twin_b

    .type never, %function
never:
L   cmp r0, #0
L   beq never
L   bx lr
    .size never, . - never

    .thumb
    .type thumbLoop, %function
    .thumb_func
thumbLoop:
L   movs r1, #2
1:
L   subs r1, #1
L   bne 1b
L   bx lr
    .size thumbLoop, . - thumbLoop

    .arm
    .type callIfNot, %function
callIfNot:
    .loc 1 __LINE__
L   cmp r0, #1
L   blne count
L   bx lr
    .size callIfNot, . - callIfNot
