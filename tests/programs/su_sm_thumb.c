/* arm-flags: -O2 -g -mthumb -march=armv7-a --specs=rdimon.specs @SRCDIR@/su_sm/machine.c */
/* su_sm/machine.c in Thumb-2 code. */
