/* arm-flags: -O1 -g -marm -mcpu=arm7tdmi -DTYPED_HANDLER -nostartfiles --specs=rdimon.specs -Wl,--section-start=.vectors=0 @SRCDIR@/su_isr/main.c @SRCDIR@/su_isr/start.S */
/* su_isr/main.c and start.S in ARM code, the IRQ handler a function symbol without a size. */
