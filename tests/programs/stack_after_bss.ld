/* A linker script of the kind firmware projects write: code at 0x8000,
 * data and .bss behind it, newlib's "end" at the end of .bss, and a stack
 * section of 64 KiB that takes no room in the file right after it. */
ENTRY(_start)
SECTIONS
{
  . = 0x8000;
  .init : { KEEP (*(SORT_NONE(.init))) }
  .text : { *(.text .text.* .glue_7t .glue_7 .v4_bx) }
  .fini : { KEEP (*(SORT_NONE(.fini))) }
  .rodata : { *(.rodata .rodata.*) }
  .ARM.extab : { *(.ARM.extab*) }
  .ARM.exidx : {
    PROVIDE_HIDDEN (__exidx_start = .);
    *(.ARM.exidx*)
    PROVIDE_HIDDEN (__exidx_end = .);
  }
  .eh_frame : { KEEP (*(.eh_frame)) }
  . = ALIGN(0x1000) + (. & 0xFFF);
  .preinit_array : {
    PROVIDE_HIDDEN (__preinit_array_start = .);
    KEEP (*(.preinit_array))
    PROVIDE_HIDDEN (__preinit_array_end = .);
  }
  .init_array : {
    PROVIDE_HIDDEN (__init_array_start = .);
    KEEP (*(SORT_BY_INIT_PRIORITY(.init_array.*)))
    KEEP (*(.init_array))
    PROVIDE_HIDDEN (__init_array_end = .);
  }
  .fini_array : {
    PROVIDE_HIDDEN (__fini_array_start = .);
    KEEP (*(SORT_BY_INIT_PRIORITY(.fini_array.*)))
    KEEP (*(.fini_array))
    PROVIDE_HIDDEN (__fini_array_end = .);
  }
  .data : { __data_start = .; *(.data .data.*) }
  _edata = .; PROVIDE (edata = .);
  __bss_start = .; __bss_start__ = .;
  .bss : { *(.bss .bss.* COMMON) . = ALIGN(4); }
  _bss_end__ = .; __bss_end__ = .;
  __end__ = .; _end = .; PROVIDE (end = .);
  .stack (NOLOAD) : { _stack = .; . = . + 0x10000; __stack_top = .; }
}
