/* arm-flags: -O2 -g -mthumb -march=armv7-a --specs=rdimon.specs @SRCDIR@/su_gnu/overrun.c */
/* su_gnu/overrun.c in Thumb-2 code. */
