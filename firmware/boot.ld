/*
 * Boot image layout.
 *
 * The image is loaded whole into on-chip memory at 0xFFF00000 before the processor starts it
 * and runs where it was loaded: the vector table first, then the code and the constants, then
 * the initialised data at 0xFFF04000. Nothing is copied or cleared at start-up, so the image can
 * hold no zero-initialised data.
 */

OUTPUT_ARCH(arm)
ENTRY(_start)

IMAGE_BASE = 0xFFF00000;
DATA_BASE = 0xFFF04000;
STACK_BASE = 0x00080000;

/* Two loaded segments, code and constants, then data. The stack section belongs to neither. */
PHDRS
{
    code PT_LOAD;
    data PT_LOAD;
}

SECTIONS
{
    .text IMAGE_BASE : {
        KEEP(*(.vectors))
        *(.text .text.*)
        /* ARM/Thumb interworking veneers the linker may add. */
        *(.glue_7 .glue_7t .vfp11_veneer .v4_bx)
        *(.iplt)
    } :code

    .rodata : {
        *(.rodata .rodata.*)
    }

    __code_end = .;
    ASSERT(__code_end <= DATA_BASE,
           "boot.ld: code and constants overflow into the initialised data at 0xFFF04000")

    .data DATA_BASE : {
        *(.data .data.*)
        *(.got .got.plt .igot.plt)
    } :data

    /* Relocations of indirect functions: the image has none; named so that nothing is left
       unplaced. */
    .rel.dyn : {
        *(.rel.iplt)
    }

    /* Collected only to be refused: nothing would clear it. */
    .bss (NOLOAD) : {
        *(.bss .bss.* COMMON)
    }
    ASSERT(SIZEOF(.bss) == 0,
           "boot.ld: zero-initialised data (.bss/COMMON) found; the image cannot clear it")

    /* The stack lies outside the image; this section only names it. */
    .stack STACK_BASE (NOLOAD) : {
        _stack = .;
        *(.stack)
        . = .;
    } :NONE

    /* Information that is not loaded. */
    .comment 0 : { *(.comment) }
    .ARM.attributes 0 : { KEEP(*(.ARM.attributes)) }
    .debug_aranges 0 : { *(.debug_aranges) }
    .debug_info 0 : { *(.debug_info .gnu.linkonce.wi.*) }
    .debug_abbrev 0 : { *(.debug_abbrev) }
    .debug_line 0 : { *(.debug_line .debug_line.* .debug_line_end) }
    .debug_frame 0 : { *(.debug_frame) }
    .debug_str 0 : { *(.debug_str) }
    .debug_loc 0 : { *(.debug_loc) }
    .debug_ranges 0 : { *(.debug_ranges) }
    .debug_line_str 0 : { *(.debug_line_str) }
    .debug_loclists 0 : { *(.debug_loclists) }
    .debug_rnglists 0 : { *(.debug_rnglists) }
    .debug_macro 0 : { *(.debug_macro) }
    .debug_str_offsets 0 : { *(.debug_str_offsets) }
    .debug_addr 0 : { *(.debug_addr) }
}
