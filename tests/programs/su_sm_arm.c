/* arm-flags: -O2 -g -marm -mcpu=arm7tdmi --specs=rdimon.specs @SRCDIR@/su_sm/machine.c */
/* su_sm/machine.c in ARM code. */
