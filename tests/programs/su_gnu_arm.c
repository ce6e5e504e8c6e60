/* arm-flags: -O2 -g -marm -mcpu=arm7tdmi --specs=rdimon.specs @SRCDIR@/su_gnu/walk.c */
/* su_gnu/walk.c in ARM code. */
