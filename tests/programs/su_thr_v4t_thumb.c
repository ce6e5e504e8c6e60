/* arm-flags: -O1 -g -mthumb -mthumb-interwork -mcpu=arm7tdmi -nostartfiles --specs=rdimon.specs -Wl,--section-start=.vectors=0 @SRCDIR@/su_thr/app.c @SRCDIR@/su_thr/kernel.c @SRCDIR@/su_thr/port.S */
/* su_thr/app.c and kernel.c in the Thumb code of ARMv4T (arm7tm), the port in ARM code. */
