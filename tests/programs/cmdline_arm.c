/* arm-flags: -O2 -g -marm -march=armv7-a --specs=rdimon.specs @SRCDIR@/cmdline/cmdline.c */
/* cmdline/cmdline.c in ARM code. */
