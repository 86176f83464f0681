@ The functions the debugger session's tests call under bootsim's core: stores and loads at the
@ edges of a watched word, a wait on the timer, a trap, two functions that read one register, a
@ read the chip model refuses and a little Thumb code. The offsets in the comments are the
@ tests' expectations.
    .syntax unified
    .arm
    .text
    .global _start
    .type _start, %function
_start:
    ldr sp, =0x00103800
    ldr pc, =0x00100000
    .ltorg

@ Bytes just below and just above the word at 0x2004 written and read, then a byte inside it
@ written (0x2006), then one read (0x2005).
    .global edges
    .type edges, %function
edges:
    mov r1, #0x2000         @ +0
    mov r0, #0x5A           @ +4
    strb r0, [r1, #3]       @ +8
    strb r0, [r1, #8]       @ +12
    ldrb r2, [r1, #3]       @ +16
    ldr r2, [r1, #8]        @ +20
    strb r0, [r1, #6]       @ +24
    ldrb r2, [r1, #5]       @ +28
    bx lr                   @ +32
    .size edges, . - edges

@ wait(ticks): reads the timer until it has gone on by r0 ticks; idle counting counts the loop.
    .global wait
    .type wait, %function
wait:
    ldr r1, =0x0D800010     @ +0
    ldr r3, [r1]            @ +4
    add r3, r3, r0          @ +8
1:  ldr r2, [r1]            @ +12
    cmp r2, r3              @ +16
    bcc 1b                  @ +20
    bx lr                   @ +24
    .size wait, . - wait
    .ltorg

@ A supervisor call that is no semihosting call.
    .global trap
    .type trap, %function
trap:
    mov r0, #1
    svc 0x12
    bx lr
    .size trap, . - trap

@ Two reads of the chip identity, one in readOnce, then one more.
    .global twoReaders
    .type twoReaders, %function
twoReaders:
    push {lr}
    ldr r1, =0x0D800214
    ldr r0, [r1]
    ldr r0, [r1]
    bl readOnce
    ldr r0, [r1]
    pop {pc}
    .size twoReaders, . - twoReaders

    .global readOnce
    .type readOnce, %function
readOnce:
    ldr r2, =0x0D800214
    ldr r0, [r2]
    bx lr
    .size readOnce, . - readOnce
    .ltorg

@ A read of the chip identity in a function whose name is 300 bytes long.
    .global reader_xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx
    .type reader_xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx, %function
reader_xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx:
    ldr r2, =0x0D800214
    ldr r0, [r2]
    bx lr
    .size reader_xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx, . - reader_xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx
    .ltorg

@ A 32-bit read of a 16-bit register, which the chip model refuses with a warning.
    .global refusedRead
    .type refusedRead, %function
refusedRead:
    ldr r1, =0x0D8B4074
    ldr r0, [r1]
    bx lr
    .size refusedRead, . - refusedRead
    .ltorg

    .thumb
    .global thumbCount
    .type thumbCount, %function
    .thumb_func
thumbCount:
    movs r0, #0             @ +0
    adds r0, #1             @ +2
    adds r0, #2             @ +4
    adds r0, #3             @ +6
    bx lr                   @ +8
    .size thumbCount, . - thumbCount

@ thumbCount called by a bl whose prefix is the last halfword of a 1 KiB page and its suffix the
@ next page's first, and by a bl inside one page.
    .p2align 10
    .space 0x3FC
    .global straddledCall
    .type straddledCall, %function
    .thumb_func
straddledCall:
    push {r4, lr}           @ +0
    bl thumbCount           @ +2, its prefix at the page's end
    pop {r4, pc}            @ +6
    .size straddledCall, . - straddledCall

    .global inPageCall
    .type inPageCall, %function
    .thumb_func
inPageCall:
    push {r4, lr}           @ +0
    bl thumbCount           @ +2
    pop {r4, pc}            @ +6
    .size inPageCall, . - inPageCall
