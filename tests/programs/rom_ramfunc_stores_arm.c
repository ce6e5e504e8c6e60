/* arm-flags: -O2 -g -marm -mcpu=arm7tdmi -DROM_STORES --specs=rdimon.specs -nostartfiles -L @SRCDIR@/rom_data -T @SRCDIR@/rom_data/ramfunc.ld @SRCDIR@/rom_data/crt.s @SRCDIR@/rom_data/start.c @SRCDIR@/rom_data/ramfunc.c */
/* rom_data/ramfunc.c with its stores into flash (rom_data/ramfunc.ld) in ARM code of ARMv4T. */
