/* A ROM image's layout, as firmware for a board with flash and RAM has it:
 * the vector table at address 0, then code, constants and the constructor
 * tables in flash; .data runs in RAM but is stored in flash right after
 * them (its load address), where the start-up copies it from; .bss and a
 * 64 KiB stack section follow .data in RAM and take no room in the file.
 * The sections are those of rom_sections.ld and rom_ram.ld, which the
 * program's flags find with -L. */
ENTRY(_start)
MEMORY
{
  FLASH (rx) : ORIGIN = 0x00000000, LENGTH = 1M
  RAM (rwx) : ORIGIN = 0x20000000, LENGTH = 1M
}
SECTIONS
{
  INCLUDE rom_sections.ld
  INCLUDE rom_ram.ld
}
