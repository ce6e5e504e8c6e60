/* arm-flags: -O2 -g -marm -mcpu=arm7tdmi --specs=rdimon.specs @SRCDIR@/su_gnu/overrun.c */
/* su_gnu/overrun.c in ARM code. */
