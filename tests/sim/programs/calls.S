@ Functions for calling one operation: Thumb and ARM, with results, with console output, and
@ one that returns with the stack pointer moved.
    .syntax unified
    .arm
    .text
    .global _start
    .type _start, %function
_start:
    ldr sp, =0x00103800
    ldr pc, =0x00100000

    .global armDouble
    .type armDouble, %function
armDouble:
    add r0, r0, r0
    bx lr
    .size armDouble, . - armDouble
    .ltorg

    .thumb
    .global sum4
    .type sum4, %function
    .thumb_func
sum4:
    adds r0, r0, r1
    adds r0, r0, r2
    adds r0, r0, r3
    bx lr
    .size sum4, . - sum4

    .global readChip
    .type readChip, %function
    .thumb_func
readChip:
    ldr r1, =0x0D800214
    ldr r0, [r1]
    bx lr
    .size readChip, . - readChip

    .global greet
    .type greet, %function
    .thumb_func
greet:
    push {r4, lr}
    movs r0, #0x04
    ldr r1, =greeting
    svc 0xAB
    movs r0, #7
    pop {r4, pc}
    .size greet, . - greet

    .global badStack
    .type badStack, %function
    .thumb_func
badStack:
    sub sp, #8
    bx lr
    .size badStack, . - badStack

    .global spin
    .type spin, %function
    .thumb_func
spin:
    b spin
    .size spin, . - spin

@ Polling loops that are not idle: each pass leaves something different behind, so none of them
@ may be counted without being run. Both take the ticks to wait in r0 and return the number of
@ timer reads they made.

@ The pass count lives in a register.
    .global countPolls
    .type countPolls, %function
    .thumb_func
countPolls:
    push {r4, r5, lr}
    ldr r1, =0x0D800010
    ldr r2, [r1]
    adds r3, r2, r0
    movs r4, #0
1:  ldr r5, [r1]
    adds r4, r4, #1
    cmp r5, r3
    bcc 1b
    movs r0, r4
    pop {r4, r5, pc}
    .size countPolls, . - countPolls

@ The pass count lives on the stack; at every timer read the registers are as at the one before.
    .global storePolls
    .type storePolls, %function
    .thumb_func
storePolls:
    push {r4, lr}
    sub sp, #8
    movs r4, #0
    str r4, [sp]
    ldr r1, =0x0D800010
    ldr r2, [r1]
    adds r3, r2, r0
1:  ldr r2, [r1]
    ldr r4, [sp]
    adds r4, r4, #1
    str r4, [sp]
    movs r4, #0
    cmp r2, r3
    bcc 1b
    ldr r0, [sp]
    add sp, #8
    pop {r4, pc}
    .size storePolls, . - storePolls
    .ltorg

    .section .rodata
greeting:
    .asciz "hi\n"
    .global dataObject
    .type dataObject, %object
dataObject:
    .word 0x12345678
    .size dataObject, 4
