@ The program gdb loads in the GDB server's tests: it gives gdb the byte order, the architecture
@ and a few symbols. The fake core the server debugs there does not run it.
    .syntax unified
    .arm
    .text
    .global _start
    .type _start, %function
_start:
    .space 0x40
    .global later
    .type later, %function
later:
    b later
