/* arm-flags: -O1 -g -marm -march=armv7-a -nostartfiles --specs=rdimon.specs -Wl,--section-start=.vectors=0 @SRCDIR@/su_rtos/app.c @SRCDIR@/su_rtos/kernel.c @SRCDIR@/su_rtos/port.S */
/* su_rtos/app.c and kernel.c in ARM code for ARMv7, which has the port's RFE start. */
