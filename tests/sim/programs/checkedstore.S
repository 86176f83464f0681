@ A reset path whose security setting (bit 3 of ACR 0x060) is written by one store and then
@ checked: the register is read back and compared with the value written, and a setting that did
@ not take sends the boot into a fail-closed loop instead of the hand-off. Every other step
@ before the hand-off is done twice, so that skipping any one instruction of it changes nothing,
@ and the flags before the check read as equal. One skipped instruction cannot hand off without
@ the setting; skipping the store and then the compare or the branch of the check does. The run
@ opens with 40 instructions that set one register alike, so that a run faulted among them has
@ the golden run's state again by the checkpoint a campaign takes at its 32nd site.
    .syntax unified
    .arm
    .text
    .global _start
    .type _start, %function
_start:
    .rept 40
    mov r6, #1
    .endr
    mov r1, #0                  @ the read-back starts from 0
    mov r1, #0
    ldr r2, =0x0D800060
    ldr r2, =0x0D800060
    mov r3, #8
    mov r3, #8
    str r3, [r2]                @ the store, once
    ldr r4, =0x0D800060         @ the read-back's own address
    ldr r4, =0x0D800060
    ldr r1, [r4]                @ the read-back
    movs r5, #0                 @ Z set: a compare left out reads as equal
    movs r5, #0
    cmp r1, #8                  @ the check
    bne failClosed
    ldr sp, =0x00103800
    ldr pc, =0x00100000

    .type failClosed, %function
failClosed:
    b failClosed
    .ltorg
