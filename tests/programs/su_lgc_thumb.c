/* arm-flags: -O2 -g -mthumb -march=armv7-a --specs=rdimon.specs @SRCDIR@/su_gnu/libgcc.c */
/* su_gnu/libgcc.c in Thumb-2 code. */
