@ A boot for the tests of bootsim faults' command line: it reads the guest's command line
@ (SYS_GET_CMDLINE) and writes its length to ACR 0x1D8, where a campaign's records show it, then
@ hands off. Its line table, written by hand, puts the first two instructions in this file and
@ the rest in a file outside the source tree.
    .syntax unified
    .arm
    .file 1 __FILE__
    .file 2 "/opt/elsewhere/outside.c"
    .text
    .global _start
    .type _start, %function
_start:
    .loc 1 __LINE__
    ldr sp, =0x00080000
    .loc 1 __LINE__
    mov r0, #0x15
    .loc 2 10
    ldr r1, =block
    .loc 2 11
    svc 0x123456
    .loc 2 12
    ldr r1, =block
    ldr r2, [r1, #4]
    .loc 2 13
    ldr r3, =0x0D8001D8
    str r2, [r3]
    .loc 2 14
    ldr sp, =0x00103800
    ldr pc, =0x00100000
    .size _start, . - _start
    .ltorg

    .data
@ SYS_GET_CMDLINE's block: the buffer and its size, which the call sets to the length.
block:
    .word buffer, 4096
buffer:
    .space 4096
