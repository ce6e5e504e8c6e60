/* arm-flags: -O1 -g -marm -mcpu=arm7tdmi -nostartfiles --specs=rdimon.specs -Wl,--section-start=.vectors=0 @SRCDIR@/su_prio/app.c @SRCDIR@/su_prio/kernel.c @SRCDIR@/su_prio/port.S */
/* su_prio/app.c and kernel.c in ARM code for ARMv4T, on the ARM7/ARM9 port. */
