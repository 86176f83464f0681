@ Exception vector table, exception handlers and reset entry.
@
@ The table sits at the first word of the image (0xFFF00000). Every slot loads the program counter
@ from the address word 0x20 bytes further on, so each transfer goes to an absolute address in the
@ linked range whatever address the slot itself was fetched from.

    .syntax unified
    .arm

    .section .vectors, "ax", %progbits
    .align 2

    .global _start
    .type _start, %function
_start:
    ldr pc, [pc, #24] @ reset
    ldr pc, [pc, #24] @ undefined instruction
    ldr pc, [pc, #24] @ software interrupt
    ldr pc, [pc, #24] @ prefetch abort
    ldr pc, [pc, #24] @ data abort
    ldr pc, [pc, #24] @ reserved
    ldr pc, [pc, #24] @ IRQ
    ldr pc, [pc, #24] @ FIQ
    .size _start, . - _start

    .global skReset, skUndefined, skSWI, skPrefetchAbort
    .global skDataAbort, skReserved, skIRQ, skFIQ
skReset:
    .word skResetHandler
skUndefined:
    .word skUndefinedHandler
skSWI:
    .word skSWIHandler
skPrefetchAbort:
    .word skPrefetchAbortHandler
skDataAbort:
    .word skDataAbortHandler
skReserved:
    .word skReservedHandler
skIRQ:
    .word skIRQHandler
skFIQ:
    .word skFIQHandler

@ Every exception but reset stops in its own handler: nothing is saved and nothing returns.
    .macro stop_handler name
    .global \name
    .type \name, %function
\name:
    b \name
    .size \name, . - \name
    .endm

    stop_handler skUndefinedHandler
    stop_handler skSWIHandler
    stop_handler skPrefetchAbortHandler
    stop_handler skDataAbortHandler
    stop_handler skReservedHandler
    stop_handler skIRQHandler
    stop_handler skFIQHandler

@ Reset: clear the frame pointer and the link register so that a debugger's backtrace ends
@ here. The stack pointer is left as the processor holds it.
    .global skResetHandler
    .type skResetHandler, %function
skResetHandler:
    mov fp, #0
    mov lr, #0
    b pre_user_code
    .size skResetHandler, . - skResetHandler

@ Absolute jump to _user_start through the word that follows.
    .global pre_user_code
    .type pre_user_code, %function
pre_user_code:
    ldr pc, [pc, #-4]
    .word _user_start
    .size pre_user_code, . - pre_user_code

@ The stack section of the layout at 0x00080000 (symbol _stack in the linker script). It is
@ empty and nothing refers to it; it only gives the layout an allocated section to place there.
    .section .stack, "aw", %nobits
