/* arm-flags: -O1 -g -marm -march=armv7-a -DSCHED -nostartfiles --specs=rdimon.specs -Wl,--section-start=.vectors=0 @SRCDIR@/su_irq/sched.c @SRCDIR@/su_irq/start.S */
/* su_irq/sched.c and start.S in ARM code. */
