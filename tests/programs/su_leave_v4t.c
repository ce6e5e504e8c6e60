/* arm-flags: -O1 -g -mthumb -march=armv4t --specs=rdimon.specs @SRCDIR@/su_leave/main.c @SRCDIR@/su_leave/leave.S */
/* su_leave/main.c and leave.S in the Thumb code of ARMv4T. */
