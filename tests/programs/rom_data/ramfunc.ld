/* rom.ld with code that runs from RAM: the input sections .ramfunc* go to
 * a section of its own in RAM, stored in flash after .data's
 * initial values (its load address), where the start-up copies it from. */
ENTRY(_start)
MEMORY
{
  FLASH (rx) : ORIGIN = 0x00000000, LENGTH = 1M
  RAM (rwx) : ORIGIN = 0x20000000, LENGTH = 1M
}
SECTIONS
{
  INCLUDE rom_sections.ld
  .ramfunc : {
    . = ALIGN(4);
    __ramfunc_start = .;
    *(.ramfunc .ramfunc.*)
    . = ALIGN(4);
    __ramfunc_end = .;
  } > RAM AT > FLASH
  __ramfunc_load = LOADADDR(.ramfunc);
  INCLUDE rom_ram.ld
}
