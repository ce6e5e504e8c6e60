/* rom.ld with code that runs from RAM: the input sections .ramfunc* go to
 * a section of its own in RAM placed without a load address:
 * the linker gives it one in flash all the same, after .data's initial
 * values, as it follows .data in RAM, and the start-up copies it from there. */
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
  } > RAM
  __ramfunc_load = LOADADDR(.ramfunc);
  INCLUDE rom_ram.ld
}
