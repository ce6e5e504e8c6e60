/* arm-flags: -O2 -g -marm -march=armv4t --specs=rdimon.specs -nostartfiles -T @SRCDIR@/stack_after_bss.ld @SRCDIR@/stack_popped/popped.c @SRCDIR@/own_start/start.c */
/* stack_popped/popped.c in ARM code of ARMv4T. */
