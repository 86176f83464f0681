@ A reset path with a known weak check, for fault campaigns. It stores a flag into a word of the
@ image, waits 4 ticks of the timer in udelay, then writes the security setting (bit 3 of ACR
@ 0x060) only when the flag reads as the secure marker: one compare and one branch decide that.
@ Every other step before the hand-off but the wait is done twice, so that skipping any one
@ instruction of it changes nothing a campaign compares.
    .syntax unified
    .arm
    .text
    .global _start
    .type _start, %function
_start:
    ldr r0, =flag
    ldr r0, =flag
    mov r1, #0x5A               @ the secure marker
    mov r1, #0x5A
    str r1, [r0]
    str r1, [r0]
    mov r0, #4
    mov r0, #4
    bl udelay
    ldr r0, =flag
    ldr r0, =flag
    movs r4, #1                 @ leaves Z clear for the check
    ldr r1, [r0]
    ldr r1, [r0]
    cmp r1, #0x5A               @ the weak check
    beq secure
    b handOff

    .type secure, %function
secure:
    ldr r2, =0x0D800060
    ldr r2, =0x0D800060
    mov r3, #8
    mov r3, #8
    str r3, [r2]
    str r3, [r2]

    .type handOff, %function
handOff:
    ldr sp, =0x00103800
    ldr pc, =0x00100000

@ Waits r0 ticks of the timer (ACR 0x010).
    .global udelay
    .type udelay, %function
udelay:
    ldr r3, =0x0D800010
    ldr r2, [r3]
    add r0, r0, r2
1:  ldr r2, [r3]
    cmp r2, r0
    blo 1b
    bx lr
    .ltorg

    .type flag, %object
flag:
    .word 0
