/* Test programs for a user-mode emulator: linked at an ordinary user address, with a stack of
   their own and a page at the ACR block's bus address that stands in for its registers. */
ENTRY(_start)

PHDRS
{
    text PT_LOAD FLAGS(5);
    data PT_LOAD FLAGS(6);
    acr PT_LOAD FLAGS(6);
}

SECTIONS
{
    . = 0x00010000;
    .text : { KEEP(*(.text.start)) *(.text .text.*) } :text
    .rodata : { *(.rodata .rodata.*) } :text

    . = ALIGN(0x1000);
    .data : { *(.data .data.*) } :data
    .bss : { *(.bss .bss.* COMMON) } :data
    .stack (NOLOAD) : ALIGN(8) { . = . + 0x4000; __stack_top = .; } :data

    .acr 0x0D800000 : { KEEP(*(.acr)) } :acr

    /DISCARD/ : { *(.ARM.exidx* .ARM.extab*) }
}

ASSERT(SIZEOF(.bss) == 0, "a test program has zero-initialised data")
