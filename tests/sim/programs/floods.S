@ Guests that never stop asking for something, in the way the chip identity register (ACR 0x214)
@ selects: each loops until the cycle budget or an interrupt ends the run.
    .syntax unified
    .arm
    .text
    .global _start
    .type _start, %function
_start:
    ldr sp, =0x00080000
    ldr r0, =0x0D800214
    ldr r1, [r0]
    adr r2, cases
    ldr pc, [r2, r1, lsl #2]
cases:
    .word consoleFlood          @ 0
    .word refusedFlood          @ 1
    .word unsupportedFlood      @ 2
    .word unterminatedFlood     @ 3
    .word busyForever           @ 4
    .word fileFlood             @ 5
    .ltorg

@ SYS_WRITE of the first MiB of RAM to the console, again and again.
    .type consoleFlood, %function
consoleFlood:
    mov r0, #0x01
    ldr r1, =openTty
    svc 0x123456
    ldr r1, =writeBlock
    str r0, [r1]
1:  mov r0, #0x05
    ldr r1, =writeBlock
    svc 0x123456
    b 1b

@ SYS_WRITE of the first MiB of RAM to a file under the semihosting root, again and again.
    .type fileFlood, %function
fileFlood:
    mov r0, #0x01
    ldr r1, =openFile
    svc 0x123456
    ldr r1, =writeBlock
    str r0, [r1]
1:  mov r0, #0x05
    ldr r1, =writeBlock
    svc 0x123456
    b 1b

@ A read outside the register map, again and again.
    .type refusedFlood, %function
refusedFlood:
    ldr r0, =0x0D800300
1:  ldr r1, [r0]
    b 1b

@ A semihosting operation the host does not know, again and again.
    .type unsupportedFlood, %function
unsupportedFlood:
1:  mov r0, #0x99
    mov r1, #0
    svc 0x123456
    b 1b

@ SYS_WRITE0 of a string with no NUL in its first 64 KiB, again and again.
    .type unterminatedFlood, %function
unterminatedFlood:
    ldr r2, =0x00010000
    ldr r3, =0x01010101
    mov r4, #0
2:  str r3, [r4], #4
    cmp r4, r2
    blo 2b
1:  mov r0, #0x04
    mov r1, #0
    svc 0x123456
    b 1b

@ Says so on the console, then reads the chip identity for ever.
    .type busyForever, %function
busyForever:
    mov r0, #0x04
    ldr r1, =busy
    svc 0x123456
    ldr r0, =0x0D800214
1:  ldr r1, [r0]
    b 1b
    .ltorg

    .section .rodata
tty:
    .asciz ":tt"
busy:
    .asciz "busy\n"
file:
    .asciz "flood.bin"
    .align 2
openTty:
    .word tty, 4, 3
openFile:
    .word file, 4, 9

    .data
    .align 2
writeBlock:
    .word 0, 0x00000000, 0x00100000
