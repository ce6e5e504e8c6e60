/* A kernel image: RAM announced by .ramstart/.ramlimit from 0x00100000
   (addressed from 0), ROM above it from .romstart; the reset vector at 0
   in RAM, code and constants in ROM, data and bss in RAM. */
ENTRY(_start)
SECTIONS
{
    .vectors 0x00000000 : { KEEP(*(.vectors)) }
    .ramstart 0x00100000 : { KEEP(*(.ramstart)) }
    .data 0x00100000 : { *(.data) }
    .bss : { *(.bss) *(COMMON) }
    .stack (NOLOAD) : { . = ALIGN(8); . += 0x400; stack_top = .; }
    .ramlimit 0x00200000 : { KEEP(*(.ramlimit)) }
    .romstart 0x01000000 : { KEEP(*(.romstart)) }
    .text 0x01000000 : { *(.text) }
    .rodata : { *(.rodata) }
    .rtosver 0 : { KEEP(*(.rtosver)) }
    /DISCARD/ : { *(.ARM.attributes) }
}
