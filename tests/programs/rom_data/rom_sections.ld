/* The sections of the ROM images' layout up to .data (included into
 * rom.ld, ramfunc.ld and ramfunc_noat.ld): the vector table at address 0,
 * then code, constants and the constructor tables in flash; .data runs in
 * RAM but is stored in flash right after them (its load address), where
 * the start-up copies it from. */
  .vectors : { KEEP (*(.vectors)) } > FLASH
  .init : { KEEP (*(SORT_NONE(.init))) } > FLASH
  .text : { *(.text .text.* .glue_7t .glue_7 .v4_bx .vfp11_veneer) } > FLASH
  .fini : { KEEP (*(SORT_NONE(.fini))) } > FLASH
  .rodata : { *(.rodata .rodata.*) } > FLASH
  .ARM.extab : { *(.ARM.extab*) } > FLASH
  .ARM.exidx : {
    PROVIDE_HIDDEN (__exidx_start = .);
    *(.ARM.exidx*)
    PROVIDE_HIDDEN (__exidx_end = .);
  } > FLASH
  .eh_frame : { KEEP (*(.eh_frame)) } > FLASH
  /* The template of thread-local data, in flash as constants are; its
   * .bss part takes no room, and .data's load address follows .tdata. */
  .tdata : {
    __tdata_start = .;
    *(.tdata .tdata.*)
    __tdata_end = .;
  } > FLASH
  .tbss : {
    __tbss_start = .;
    *(.tbss .tbss.* .tcommon)
    __tbss_end = .;
  } > FLASH
  .preinit_array : {
    PROVIDE_HIDDEN (__preinit_array_start = .);
    KEEP (*(.preinit_array))
    PROVIDE_HIDDEN (__preinit_array_end = .);
  } > FLASH
  .init_array : {
    PROVIDE_HIDDEN (__init_array_start = .);
    KEEP (*(SORT_BY_INIT_PRIORITY(.init_array.*)))
    KEEP (*(.init_array))
    PROVIDE_HIDDEN (__init_array_end = .);
  } > FLASH
  .fini_array : {
    PROVIDE_HIDDEN (__fini_array_start = .);
    KEEP (*(SORT_BY_INIT_PRIORITY(.fini_array.*)))
    KEEP (*(.fini_array))
    PROVIDE_HIDDEN (__fini_array_end = .);
  } > FLASH
  .data : {
    . = ALIGN(4);
    __data_start = .;
    *(.data .data.*)
    . = ALIGN(4);
    __data_end = .;
  } > RAM AT > FLASH
  __data_load = LOADADDR(.data);
