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

@ Turns the string at r0 into capitals in place; returns its length.
    .global upcase
    .type upcase, %function
    .thumb_func
upcase:
    movs r1, r0
1:  ldrb r2, [r1]
    cmp r2, #0
    beq 3f
    cmp r2, #'a'
    bcc 2f
    cmp r2, #'z'
    bhi 2f
    subs r2, r2, #32
    strb r2, [r1]
2:  adds r1, r1, #1
    b 1b
3:  subs r0, r1, r0
    bx lr
    .size upcase, . - upcase

@ Stores r1 words of the value r2 from r0 on; returns r0.
    .global fillWords
    .type fillWords, %function
    .thumb_func
fillWords:
    movs r3, r0
1:  cmp r1, #0
    beq 2f
    stmia r3!, {r2}
    subs r1, r1, #1
    b 1b
2:  bx lr
    .size fillWords, . - fillWords

@ Returns -1.
    .global minusOne
    .type minusOne, %function
    .thumb_func
minusOne:
    movs r0, #0
    mvns r0, r0
    bx lr
    .size minusOne, . - minusOne

@ Returns its fifth argument shifted left by 8, or-ed with its sixth: both come on the stack.
    .global stackArgs
    .type stackArgs, %function
    .thumb_func
stackArgs:
    ldr r0, [sp]
    ldr r1, [sp, #4]
    lsls r0, r0, #8
    orrs r0, r0, r1
    bx lr
    .size stackArgs, . - stackArgs
    .ltorg

@ A function symbol on the first word of the range a call returns to: a call of it must run it,
@ not take its entry for the return.
    .global onStopAddress
    .type onStopAddress, %function
    .set onStopAddress, 0x00000014

    .section .rodata
greeting:
    .asciz "hi\n"
    .global dataObject
    .type dataObject, %object
dataObject:
    .word 0x12345678
    .size dataObject, 4
