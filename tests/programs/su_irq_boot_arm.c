/* arm-flags: -O1 -g -marm -mcpu=arm7tdmi -DRESET_BRANCH -nostartfiles --specs=rdimon.specs -Wl,--section-start=.vectors=0 @SRCDIR@/su_irq/main.c @SRCDIR@/su_irq/start.S */
/* su_irq/main.c and start.S in ARM code, the reset vector a branch to _start. */
