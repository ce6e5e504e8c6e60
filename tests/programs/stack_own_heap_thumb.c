/* arm-flags: -O2 -g -mthumb -march=armv4t --specs=rdimon.specs -nostartfiles -T @SRCDIR@/stack_after_bss.ld @SRCDIR@/stack_own_heap/own_heap.c @SRCDIR@/own_start/start.c */
/* stack_own_heap/own_heap.c in Thumb code of ARMv4T. */
