/* arm-flags: -O2 -g -mthumb -march=armv4t -mtp=soft --specs=rdimon.specs -nostartfiles -L @SRCDIR@/rom_data -T @SRCDIR@/rom_data/rom.ld @SRCDIR@/rom_data/crt.s @SRCDIR@/rom_data/start.c @SRCDIR@/rom_data/tls.c */
/* rom_data/tls.c as a ROM image (rom_data/rom.ld) in Thumb code of ARMv4T. */
