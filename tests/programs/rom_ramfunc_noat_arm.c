/* arm-flags: -O2 -g -marm -mcpu=arm7tdmi --specs=rdimon.specs -nostartfiles -L @SRCDIR@/rom_data -T @SRCDIR@/rom_data/ramfunc_noat.ld @SRCDIR@/rom_data/crt.s @SRCDIR@/rom_data/start.c @SRCDIR@/rom_data/ramfunc.c */
/* rom_data/ramfunc.c as a ROM image whose RAM code has no load address of its own in the script (rom_data/ramfunc_noat.ld) in ARM code of ARMv4T. */
