/* arm-flags: -O1 -g -mthumb -march=armv7-a -DSCHED -nostartfiles --specs=rdimon.specs -Wl,--section-start=.vectors=0 @SRCDIR@/su_irq/sched.c @SRCDIR@/su_irq/start.S */
/* su_irq/sched.c in Thumb-2 code; start.S's code is ARM code. */
