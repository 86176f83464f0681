@ Bring-up and hand-off to the next image.

    .syntax unified
    .arm
    @ Call frame information for debuggers only: nothing of it is loaded.
    .cfi_sections .debug_frame

    .equ NEXT_IMAGE_STACK, 0x00103800
    .equ NEXT_IMAGE_ENTRY, 0x00100000

    .text
    .align 2

@ Runs the bring-up on the stack found at entry, then gives the next image its stack and
@ enters it in ARM state. Never returns.
    .global _user_start
    .type _user_start, %function
_user_start:
    .cfi_startproc
    @ The outermost frame: no caller's return address, so a backtrace ends here.
    .cfi_undefined lr
    push {fp, lr}
    .cfi_def_cfa_offset 8
    .cfi_offset fp, -8
    ldr r3, =initChip
    blx r3 @ initChip is Thumb code
    ldr sp, =NEXT_IMAGE_STACK
    ldr pc, =NEXT_IMAGE_ENTRY @ bit 0 clear: ARM state
    .cfi_endproc
    .ltorg
    .size _user_start, . - _user_start
