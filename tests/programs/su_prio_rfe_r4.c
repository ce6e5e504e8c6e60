/* arm-flags: -O1 -g -mthumb -mcpu=cortex-r4 -DPRIO_PORT_RFE -nostartfiles --specs=rdimon.specs -Wl,--section-start=.vectors=0 @SRCDIR@/su_prio/app.c @SRCDIR@/su_prio/kernel.c @SRCDIR@/su_prio/port.S */
/* su_prio/app.c and kernel.c in Thumb-2 code for the Cortex-R4 (ARMv7-R), on the SRS/RFE port (in ARM code). */
