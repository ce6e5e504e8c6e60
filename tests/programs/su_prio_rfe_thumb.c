/* arm-flags: -O1 -g -mthumb -march=armv7-a -DPRIO_PORT_RFE -nostartfiles --specs=rdimon.specs -Wl,--section-start=.vectors=0 @SRCDIR@/su_prio/app.c @SRCDIR@/su_prio/kernel.c @SRCDIR@/su_prio/port.S */
/* su_prio/app.c and kernel.c in Thumb-2 code for ARMv7-A, on the SRS/RFE port (in ARM code). */
