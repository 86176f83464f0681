@ Start-up of the test programs: a stack of their own, main, then the semihosting exit report
@ with main's result (0: application exit, anything else: run-time error).

        .syntax unified

        .equ    SYS_EXIT, 0x18
        .equ    ADP_STOPPED_APPLICATION_EXIT, 0x20026
        .equ    ADP_STOPPED_RUN_TIME_ERROR, 0x20023

        .section .text.start, "ax", %progbits
        .arm
        .global _start
        .type   _start, %function
_start:
        ldr     sp, =__stack_top
        bl      main
        bl      exitProgram
        .ltorg
        .size   _start, . - _start

        .thumb
        .type   exitProgram, %function
        .thumb_func
exitProgram:
        ldr     r1, =ADP_STOPPED_APPLICATION_EXIT
        cmp     r0, #0
        beq     1f
        ldr     r1, =ADP_STOPPED_RUN_TIME_ERROR
1:      movs    r0, #SYS_EXIT
        svc     0xab
2:      b       2b
        .ltorg
        .size   exitProgram, . - exitProgram

@ The ACR block's registers as the program finds them: the block reset register (offset 0x194)
@ with every chip block out of reset.
        .section .acr, "aw", %progbits
        .global acrPage
acrPage:
        .space  0x194
        .word   0x07FFFFCF
        .space  0x1000 - 0x198
