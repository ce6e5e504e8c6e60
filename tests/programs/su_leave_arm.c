/* arm-flags: -O1 -g -marm -mcpu=arm7tdmi --specs=rdimon.specs @SRCDIR@/su_leave/main.c @SRCDIR@/su_leave/leave.S */
/* su_leave/main.c and leave.S in ARM code. */
