/* arm-flags: -O1 -g -marm -mcpu=arm7tdmi -nostartfiles --specs=rdimon.specs -Wl,--section-start=.vectors=0 @SRCDIR@/su_rtos/runaway.c @SRCDIR@/su_rtos/runaway_start.S */
/* su_rtos/runaway.c and runaway_start.S in ARM code. */
