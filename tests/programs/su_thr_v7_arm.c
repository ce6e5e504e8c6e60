/* arm-flags: -O1 -g -DTHR_PORT_V7 -marm -mcpu=cortex-r4 -nostartfiles --specs=rdimon.specs -Wl,--section-start=.vectors=0 @SRCDIR@/su_thr/app.c @SRCDIR@/su_thr/kernel.c @SRCDIR@/su_thr/port.S */
/* su_thr/app.c and kernel.c in ARM code for the Cortex-R4 (cortexr4), the port's ARMv7 form: SRS and CPS at the IRQ, RFE into an interrupted thread. */
