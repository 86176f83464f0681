@ The guest's side of semihosting: console output, refused and failing calls, and a file from
@ the semihosting root. Results the test needs are written to ACR 0x1D8, where the trace shows
@ them.
    .syntax unified
    .arm
    .text
    .global _start
    .type _start, %function
_start:
    ldr sp, =0x00080000
    adr r0, guest + 1
    blx r0
    ldr sp, =0x00103800
    ldr pc, =0x00100000
    .ltorg

    .thumb
    .type guest, %function
    .thumb_func
guest:
    push {r4, r5, lr}
    ldr r5, =0x0D8001D8
    @ SYS_WRITE0
    movs r0, #0x04
    ldr r1, =hello
    svc 0xAB
    @ SYS_WRITEC of 'X', then a newline
    movs r0, #0x03
    ldr r1, =letterX
    svc 0xAB
    movs r0, #0x03
    ldr r1, =newline
    svc 0xAB
    @ SYS_OPEN ":tt" for writing, then SYS_WRITE to it
    movs r0, #0x01
    ldr r1, =openTty
    svc 0xAB
    adds r4, r0, #0
    ldr r1, =writeBlock
    str r4, [r1]
    movs r0, #0x05
    svc 0xAB
    @ SYS_SYSTEM: refused
    movs r0, #0x12
    ldr r1, =systemBlock
    svc 0xAB
    str r0, [r5]
    @ SYS_WRITE0 of a string in no mapped memory: an error
    movs r0, #0x04
    ldr r1, =0x20000000
    svc 0xAB
    str r0, [r5]
    @ SYS_TICKFREQ
    movs r0, #0x31
    movs r1, #0
    svc 0xAB
    str r0, [r5]
    @ SYS_OPEN "data.txt" for reading; with a handle, copy eight bytes to the console
    movs r0, #0x01
    ldr r1, =openData
    svc 0xAB
    str r0, [r5]
    adds r1, r0, #1
    beq done
    ldr r1, =readBlock
    str r0, [r1]
    movs r0, #0x06
    svc 0xAB
    str r0, [r5]
    ldr r1, =copyBlock
    str r4, [r1]
    movs r0, #0x05
    svc 0xAB
done:
    pop {r4, r5, pc}
    .ltorg

    .section .rodata
hello:
    .asciz "hello from the guest\n"
letterX:
    .ascii "X"
newline:
    .ascii "\n"
tty:
    .asciz ":tt"
dataName:
    .asciz "data.txt"
viaWrite:
    .ascii "via SYS_WRITE\n"
command:
    .asciz "echo pwned"
    .align 2
openTty:
    .word tty, 4, 3
openData:
    .word dataName, 0, 8
systemBlock:
    .word command, 10

    .data
    .align 2
writeBlock:
    .word 0, viaWrite, 14
readBlock:
    .word 0, 0x00070000, 8
copyBlock:
    .word 0, 0x00070000, 8
