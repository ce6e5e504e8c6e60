/* arm-flags: -O2 -g -marm -march=armv7-a --specs=rdimon.specs @SRCDIR@/guest_limits/limits.c */
/* guest_limits/limits.c in ARM code. */
