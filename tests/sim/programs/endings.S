@ Ways a run ends that are neither a hand-off nor a fault, in the way the chip identity register
@ (ACR 0x214) selects: the guest's exit calls, ARM-state semihosting, waits for interrupt and a
@ jump into a register block.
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
    .word exitSuccess           @ 0
    .word exitError + 1         @ 1
    .word exitExtended          @ 2
    .word armSemihosting        @ 3
    .word sleepMasked           @ 4
    .word sleepUnmasked         @ 5
    .word jumpToRegisters       @ 6

@ SYS_EXIT, ADP_Stopped_ApplicationExit: the plain successful exit.
    .type exitSuccess, %function
exitSuccess:
    mov r0, #0x18
    ldr r1, =0x20026
    svc 0x123456
    b handOff

@ SYS_EXIT_EXTENDED, ADP_Stopped_ApplicationExit with exit status 3.
    .type exitExtended, %function
exitExtended:
    mov r0, #0x20
    ldr r1, =exitBlock
    svc 0x123456
    b handOff

@ Console output through the ARM-state trap, then the hand-off.
    .type armSemihosting, %function
armSemihosting:
    mov r0, #0x04
    ldr r1, =armText
    svc 0x123456
    mov r0, #0x04
    ldr r1, =armText2
    cmp r0, r0
    svcne 0x123456              @ the trap under a condition (not taken: Z is set)
    b handOff

@ The ARMv5 wait for interrupt, with IRQ and FIQ masked as after reset.
    .type sleepMasked, %function
sleepMasked:
    mov r0, #0
    mcr p15, 0, r0, c7, c0, 4
    b handOff

@ The same with IRQ unmasked.
    .type sleepUnmasked, %function
sleepUnmasked:
    mrs r0, cpsr
    bic r0, r0, #0x80
    msr cpsr_c, r0
    mov r0, #0
    mcr p15, 0, r0, c7, c0, 4
    b handOff

    .type jumpToRegisters, %function
jumpToRegisters:
    ldr pc, =0x0D800000

    .global handOff
    .type handOff, %function
handOff:
    ldr sp, =0x00103800
    ldr pc, =0x00100000
    .ltorg

@ SYS_EXIT, ADP_Stopped_RunTimeErrorUnknown, from Thumb code.
    .thumb
    .type exitError, %function
    .thumb_func
exitError:
    movs r0, #0x18
    ldr r1, =0x20023
    svc 0xAB
    ldr r2, =handOff
    bx r2
    .ltorg

    .section .rodata
armText:
    .asciz "from ARM state\n"
armText2:
    .asciz "not shown\n"
    .align 2
exitBlock:
    .word 0x20026, 3
