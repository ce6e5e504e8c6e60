/* arm-flags: -O2 -g -marm -mcpu=arm7tdmi --specs=rdimon.specs -nostartfiles -L @SRCDIR@/rom_data -T @SRCDIR@/rom_data/ramfunc.ld @SRCDIR@/rom_data/crt.s @SRCDIR@/rom_data/start.c @SRCDIR@/rom_data/ramfunc.c */
/* rom_data/ramfunc.c as a ROM image whose RAM code is stored in flash (rom_data/ramfunc.ld) in ARM code of ARMv4T. */
