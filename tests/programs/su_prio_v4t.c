/* arm-flags: -O1 -g -mthumb -mcpu=arm7tdmi -mthumb-interwork -nostartfiles --specs=rdimon.specs -Wl,--section-start=.vectors=0 @SRCDIR@/su_prio/app.c @SRCDIR@/su_prio/kernel.c @SRCDIR@/su_prio/port.S */
/* su_prio/app.c and kernel.c in the Thumb code of ARMv4T, the port in ARM code. */
