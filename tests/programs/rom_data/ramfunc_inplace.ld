/* rom.ld with code that runs from RAM where it is loaded: the input
 * sections .ramfunc* go to a section of its own in RAM whose load address
 * is its address there (AT > RAM), as a program loaded into RAM has its
 * code. The start-up's copy of it writes the section onto itself. */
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
  } > RAM AT > RAM
  __ramfunc_load = LOADADDR(.ramfunc);
  INCLUDE rom_ram.ld
}
