/* arm-flags: -O2 -g -mthumb -march=armv7-a --specs=rdimon.specs -nostartfiles -T @SRCDIR@/stack_after_bss.ld @SRCDIR@/stack_popped/popped.c @SRCDIR@/own_start/start.c */
/* stack_popped/popped.c in Thumb-2 code. */
