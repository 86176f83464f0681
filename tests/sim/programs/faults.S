@ A reset path that goes wrong, in the way the chip identity register (ACR 0x214) selects.
    .syntax unified
    .arm
    .text
    .global _start
    .type _start, %function
_start:
    ldr r0, =0x0D800214
    ldr r1, [r0]
    adr r2, cases
    ldr pc, [r2, r1, lsl #2]
cases:
    .word byteRead + 1          @ 0
    .word byteWrite + 1         @ 1
    .word unalignedWord         @ 2
    .word unalignedHalf         @ 3
    .word armUndefined          @ 4
    .word thumbUndefined + 1    @ 5
    .word armSvc                @ 6
    .word thumbSvc + 1          @ 7
    .word breakpoint            @ 8
    .word fetchUnmapped         @ 9
    .word readUnmapped          @ 10
    .word writeUnmapped         @ 11
    .word strayJump             @ 12
    .word spinForever           @ 13
    .word outsideMap            @ 14
    .word wrongWidth            @ 15
    .word armSemihostNumber     @ 16

    .global handOff
    .type handOff, %function
handOff:
    ldr sp, =0x00103800
    ldr pc, =0x00100000

    .type unalignedWord, %function
unalignedWord:
    ldr r0, =0x0D800196
    ldr r1, [r0]
    b handOff

    .type unalignedHalf, %function
unalignedHalf:
    ldr r0, =0x0D8B4075
    ldrh r1, [r0]
    b handOff

    .type armUndefined, %function
armUndefined:
    nop
    .word 0xE7F000F0
    b handOff

    .type armSvc, %function
armSvc:
    svc 0x12345
    b handOff

    .type armSemihostNumber, %function
armSemihostNumber:
    mov r0, #4
    svc 0xAB
    b handOff

    .type breakpoint, %function
breakpoint:
    bkpt 0x12
    b handOff

    .type fetchUnmapped, %function
fetchUnmapped:
    ldr pc, =0x40000000

    .type readUnmapped, %function
readUnmapped:
    ldr r0, =0x20000000
    ldr r1, [r0]
    b handOff

    .type writeUnmapped, %function
writeUnmapped:
    ldr r0, =0x30000000
    strh r1, [r0]
    b handOff

    .type strayJump, %function
strayJump:
    ldr pc, =0x00001000

    .type spinForever, %function
spinForever:
    b spinForever

    .type outsideMap, %function
outsideMap:
    ldr r0, =0x0D800300
    ldr r1, [r0]
    b handOff

    .type wrongWidth, %function
wrongWidth:
    ldr r0, =0x0D800214
    ldrh r1, [r0]
    b handOff
    .ltorg

    .thumb
    .type byteRead, %function
    .thumb_func
byteRead:
    ldr r0, =0x0D800194
    ldrb r1, [r0]
    bx lr

    .type byteWrite, %function
    .thumb_func
byteWrite:
    ldr r0, =0x0D8000E0
    movs r1, #1
    strb r1, [r0]
    bx lr

    .type thumbUndefined, %function
    .thumb_func
thumbUndefined:
    nop
    .short 0xDE00
    bx lr

    .type thumbSvc, %function
    .thumb_func
thumbSvc:
    svc 0x12
    bx lr
    .ltorg
