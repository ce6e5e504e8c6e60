/* The dtrace fixtures: code from 0x8000, then data, a stack, the
   configuration space (24 bytes) and the trace buffer, with 64 guard bytes
   right after it that nothing may write. */
ENTRY(_start)
SECTIONS
{
    .text 0x8000 : { *(.text) *(.text.*) }
    .syscall : { KEEP(*(.syscall)) }
    .rodata : { *(.rodata) *(.rodata.*) }
    .data : { *(.data) }
    .bss : { *(.bss) *(COMMON) }
    .stack (NOLOAD) : { . = ALIGN(8); . += 0x4000; stack_top = .; }
    .traceconfigspace : { KEEP(*(.traceconfigspace)) }
    .tracebuf ALIGN(8) : { KEEP(*(.tracebuf)) }
    .guard : { KEEP(*(.guard)) }
    /DISCARD/ : { *(.ARM.attributes) *(.comment) }
}
