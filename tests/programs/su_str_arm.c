/* arm-flags: -O2 -g -marm -mcpu=arm7tdmi --specs=rdimon.specs @SRCDIR@/su_gnu/strings.c */
/* su_gnu/strings.c in ARM code. */
