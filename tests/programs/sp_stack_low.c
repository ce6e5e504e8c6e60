/* arm-flags: -O1 -g -marm -mcpu=arm7tdmi --specs=rdimon.specs -Wl,--section-start=.stack=0x1a000 @SRCDIR@/sp_stack_section.c */
/* sp_stack_section.c with its 64 KiB .stack at 0x1a000, close above its
 * .bss: a stack pointer low in the section leaves newlib's start-up too
 * little room above the program's data. */
