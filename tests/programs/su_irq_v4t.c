/* arm-flags: -O1 -g -mthumb -march=armv4t -nostartfiles --specs=rdimon.specs -Wl,--section-start=.vectors=0 @SRCDIR@/su_irq/main.c @SRCDIR@/su_irq/start.S */
/* su_irq/main.c in the Thumb code of ARMv4T; start.S's code is ARM code. */
