/* arm-flags: -O1 -g -mthumb -march=armv4t -nostartfiles --specs=rdimon.specs -Wl,--section-start=.vectors=0 @SRCDIR@/su_isr/main.c @SRCDIR@/su_isr/start.S */
/* su_isr/main.c in the Thumb code of ARMv4T and start.S in ARM code, the IRQ handler a local label without a type. */
