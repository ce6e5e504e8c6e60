/* arm-flags: -O2 -g -mthumb -march=armv7-a --specs=rdimon.specs @SRCDIR@/cmdline/cmdline.c */
/* cmdline/cmdline.c in Thumb-2 code. */
