/* arm-flags: -O2 -g -mthumb -march=armv7-a --specs=rdimon.specs @SRCDIR@/guest_limits/limits.c */
/* guest_limits/limits.c in Thumb-2 code. */
