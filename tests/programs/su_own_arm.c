/* arm-flags: -O1 -g -marm -mcpu=arm7tdmi -nostartfiles --specs=rdimon.specs @SRCDIR@/su_own/start.c */
/* su_own/start.c in ARM code. */
