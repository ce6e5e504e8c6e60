/* arm-flags: -O1 -g -marm -mcpu=arm7tdmi -nostartfiles --specs=rdimon.specs -Wl,--section-start=.vectors=0 @SRCDIR@/su_rtos/adjacent.c @SRCDIR@/su_rtos/kernel.c @SRCDIR@/su_rtos/port.S */
/* su_rtos/adjacent.c and kernel.c in ARM code. */
