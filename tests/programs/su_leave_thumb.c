/* arm-flags: -O1 -g -mthumb -march=armv7-a --specs=rdimon.specs @SRCDIR@/su_leave/main.c @SRCDIR@/su_leave/leave.S */
/* su_leave/main.c and leave.S in Thumb-2 code. */
