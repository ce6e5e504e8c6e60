// arm-flags: -O2 -g -mthumb -march=armv7-a --specs=rdimon.specs -nostartfiles -L @SRCDIR@/rom_data -T @SRCDIR@/rom_data/rom.ld @SRCDIR@/rom_data/crt.s @SRCDIR@/rom_data/start.c @SRCDIR@/rom_data/greeting.cpp
// rom_data/greeting.cpp as a ROM image (rom_data/rom.ld) in Thumb-2 code.
