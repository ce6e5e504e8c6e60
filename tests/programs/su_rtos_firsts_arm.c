/* arm-flags: -Os -g -marm -mcpu=arm7tdmi -nostartfiles --specs=rdimon.specs -Wl,--section-start=.vectors=0 @SRCDIR@/su_rtos/firsts.c @SRCDIR@/su_rtos/firsts.S @SRCDIR@/su_rtos/kernel.c @SRCDIR@/su_rtos/port.S */
/* su_rtos/firsts.c and kernel.c in ARM code for ARMv4T, at -Os: a task's last call is a tail call. */
