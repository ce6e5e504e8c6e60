/* arm-flags: -O2 -g -marm -mcpu=arm7tdmi --specs=rdimon.specs @SRCDIR@/su_gnu/libgcc.c */
/* su_gnu/libgcc.c in ARM code. */
