/* arm-flags: -O2 -g -mthumb -march=armv7-a --specs=rdimon.specs @SRCDIR@/su_gnu/walk.c */
/* su_gnu/walk.c in Thumb-2 code. */
