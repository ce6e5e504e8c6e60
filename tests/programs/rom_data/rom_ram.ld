/* The sections of the ROM images' layout after .data and what RAM code
 * there is: .bss and a 64 KiB stack section, which take no room in the
 * file. */
  .bss : {
    __bss_start__ = .;
    *(.bss .bss.* COMMON)
    . = ALIGN(4);
    __bss_end__ = .;
  } > RAM
  __end__ = .; _end = .; PROVIDE (end = .);
  .stack (NOLOAD) : { . = ALIGN(8); . = . + 0x10000; __stack_top = .; } > RAM
