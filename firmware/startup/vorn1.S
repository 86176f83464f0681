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
#if defined(BOOT_HARDENED)
    @ initChip ends in the guarded hand-off: coming back here, the bring-up did not finish.
    b failClosed
#else
    ldr sp, =NEXT_IMAGE_STACK
    ldr pc, =NEXT_IMAGE_ENTRY @ bit 0 clear: ARM state
#endif
    .cfi_endproc
    .ltorg
    .size _user_start, . - _user_start

#if defined(BOOT_HARDENED)
#include "guard/flow_values.h"

@ handOff(flow, flowComplement, securityVerdict), called from enterNextImage once its checks
@ held: the same three checks again beside the jump, so that a branch that lands here from
@ anywhere else fails closed. The stack pointer is loaded between them. Never returns.
    .global handOff
    .type handOff, %function
handOff:
    .cfi_startproc
    ldr r3, =FLOW_DONE
    cmp r0, r3
    bne failClosed
    ldr r3, =FLOW_DONE_COMPLEMENT
    cmp r1, r3
    bne failClosed
    ldr sp, =NEXT_IMAGE_STACK
    ldr r3, =SECURITY_HELD
    cmp r2, r3
    bne failClosed
    ldr pc, =NEXT_IMAGE_ENTRY @ bit 0 clear: ARM state
    .cfi_endproc
    .ltorg
    .size handOff, . - handOff
#endif

@ The next image's entry, for debuggers only: the hand-off is a jump with a fresh stack, not a
@ call, so a backtrace stopped there has that one frame. Without this a debugger takes lr, left
@ over from the bring-up, as a return address and shows frames of code that has returned. One
@ entry in the call frame information, written out by hand because it describes an address
@ outside this image: the return address (lr) is undefined on the entry instruction.
    .section .debug_frame, "", %progbits
    .align 2
.Lnext_image_cie:
    .4byte .Lnext_image_cie_end - .Lnext_image_cie_id @ length
.Lnext_image_cie_id:
    .4byte 0xffffffff @ a CIE
    .byte 1 @ version
    .asciz "" @ no augmentation
    .uleb128 2 @ code alignment factor
    .sleb128 -4 @ data alignment factor
    .byte 14 @ return address column: lr
    .byte 0x0c @ DW_CFA_def_cfa: sp + 0
    .uleb128 13
    .uleb128 0
    .align 2, 0 @ DW_CFA_nop
.Lnext_image_cie_end:
    .4byte .Lnext_image_fde_end - .Lnext_image_fde_cie @ length
.Lnext_image_fde_cie:
    .4byte .Lnext_image_cie @ its CIE
    .4byte NEXT_IMAGE_ENTRY @ the entry instruction
    .4byte 4
    .byte 0x07 @ DW_CFA_undefined: lr
    .uleb128 14
    .align 2, 0 @ DW_CFA_nop
.Lnext_image_fde_end:
