@ A reset path that writes the security setting (bit 3 of ACR 0x060), built twice: with CHECKED
@ it reads the setting back and halts where it did not take, so that no single skipped
@ instruction hands off with the bit clear; without, skipping the write hands off insecure. The
@ checked build has a flow word first, so that every site after it lies at another address.
    .syntax unified
    .arm
    .text
    .global _start
    .type _start, %function
_start:
#ifdef CHECKED
    mov r5, #0                  @ the flow word
#endif
    ldr r2, =0x0D800060
    mov r3, #8
    str r3, [r2]                @ the security setting
#ifdef CHECKED
    ldr r1, [r2]
    cmp r1, #8
    bne halt
#endif
    b handOff

    .type handOff, %function
handOff:
    ldr sp, =0x00103800
    ldr pc, =0x00100000

#ifdef CHECKED
@ The setting did not take: no hand-off.
    .type halt, %function
halt:
    b halt
#endif
    .ltorg
