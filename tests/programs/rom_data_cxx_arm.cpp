// arm-flags: -O2 -g -marm -mcpu=arm7tdmi --specs=rdimon.specs -nostartfiles -L @SRCDIR@/rom_data -T @SRCDIR@/rom_data/rom.ld @SRCDIR@/rom_data/crt.s @SRCDIR@/rom_data/start.c @SRCDIR@/rom_data/greeting.cpp
// rom_data/greeting.cpp as a ROM image (rom_data/rom.ld) in ARM code of ARMv4T.
