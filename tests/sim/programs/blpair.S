@ Thumb calls by bl and blx whose two halfwords lie in one 1 KiB page or on either side of a
@ page's end, alike but for where they lie: each caller pushes, calls a leaf and pops. The boot
@ calls each of them once, r4 then holds r0 as they left it (6), and hands off.
    .syntax unified
    .arm
    .text
    .global _start
    .type _start, %function
_start:
    ldr sp, =0x00103800
    mov r0, #0
    blx straddled
    blx inPage
    blx straddledBlx
    blx inPageBlx
    mov r4, r0
    ldr pc, =0x00100000
    .size _start, . - _start
    .ltorg

@ r0 + 2.
    .type armLeaf, %function
armLeaf:
    add r0, r0, #2
    bx lr
    .size armLeaf, . - armLeaf

    .thumb
@ r0 + 1.
    .type leaf, %function
    .thumb_func
leaf:
    adds r0, #1
    bx lr
    .size leaf, . - leaf

@ r0 + 1, by a bl inside the page.
    .type inPage, %function
    .thumb_func
inPage:
    push {r4, lr}
    bl leaf
    pop {r4, pc}
    .size inPage, . - inPage

@ r0 + 2, by a blx inside the page.
    .type inPageBlx, %function
    .thumb_func
inPageBlx:
    push {r4, lr}
    blx armLeaf
    pop {r4, pc}
    .size inPageBlx, . - inPageBlx

@ r0 + 1, by a bl whose prefix is the page's last halfword (at 0xFFF003FE).
    .org 0x3FC
    .type straddled, %function
    .thumb_func
straddled:
    push {r4, lr}
    bl leaf
    pop {r4, pc}
    .size straddled, . - straddled

@ r0 + 2, by a blx whose prefix is the next page's last halfword (at 0xFFF007FE).
    .org 0x7FC
    .type straddledBlx, %function
    .thumb_func
straddledBlx:
    push {r4, lr}
    blx armLeaf
    pop {r4, pc}
    .size straddledBlx, . - straddledBlx
