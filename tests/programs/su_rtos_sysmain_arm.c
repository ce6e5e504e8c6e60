/* arm-flags: -O1 -g -marm -mcpu=arm7tdmi -nostartfiles --specs=rdimon.specs -Wl,--section-start=.vectors=0 -DMAIN_IN_SYSTEM @SRCDIR@/su_rtos/app.c @SRCDIR@/su_rtos/kernel.c @SRCDIR@/su_rtos/port.S */
/* su_rtos/app.c and kernel.c in ARM code for ARMv4T, main in System mode after the C library's set-up in Supervisor mode. */
