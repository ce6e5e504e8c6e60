/* arm-flags: -O2 -g -mthumb -march=armv7-a --specs=rdimon.specs @SRCDIR@/su_gnu/strings.c */
/* su_gnu/strings.c in Thumb-2 code. */
