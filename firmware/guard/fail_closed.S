@ The hardened image's end when a bring-up check fails: the message on the debugger's console,
@ then the core halted for good. Nothing hands off from here and nothing returns.
@
@ ARM state, so that __fail_closed, the symbol the fault campaign knows this routine by, is its
@ address as it stands (no Thumb bit).

    .syntax unified
    .arm
    .cfi_sections .debug_frame

    .text
    .align 2

    .global failClosed, __fail_closed
    .type failClosed, %function
    .type __fail_closed, %function
failClosed:
__fail_closed:
    .cfi_startproc
    .cfi_undefined lr @ entered by a branch or a call that is never returned to
    ldr r0, =failClosedMessage
    ldr r3, =__sys_write0
    blx r3 @ __sys_write0 is Thumb code
    @ Wait for interrupt: with IRQ and FIQ masked none is taken, and the loop waits again.
1:  mcr p15, 0, r0, c7, c0, 4
    b 1b
    .cfi_endproc
    .ltorg
    .size failClosed, . - failClosed
    .size __fail_closed, . - __fail_closed
