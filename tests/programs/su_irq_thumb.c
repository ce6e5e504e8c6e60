/* arm-flags: -O1 -g -mthumb -march=armv7-a -DTHUMB2_HANDLER -nostartfiles --specs=rdimon.specs -Wl,--section-start=.vectors=0 @SRCDIR@/su_irq/main.c @SRCDIR@/su_irq/start.S */
/* su_irq/main.c in Thumb-2 code, and start.S's IRQ handler too. */
