@ A stand-in image to link with boot.ld, each of its parts as large as the defines ask: the
@ vector table (one branch), TEXT_BYTES more code, RODATA_BYTES of constants, one word of
@ initialised data, and BSS_BYTES or COMMON_BYTES of zero-initialised data, which no image may
@ have.

    .syntax unified
    .arm

    .section .vectors, "ax", %progbits
    .global _start
    .type _start, %function
_start:
    b _start
    .size _start, . - _start

#if TEXT_BYTES > 0
    .text
    .space TEXT_BYTES
#endif

#if RODATA_BYTES > 0
    .section .rodata
    .space RODATA_BYTES
#endif

    .data
    .word 0x12345678

#if BSS_BYTES > 0
    .bss
    .space BSS_BYTES
#endif

#if COMMON_BYTES > 0
    .comm common_data, COMMON_BYTES, 4
#endif
