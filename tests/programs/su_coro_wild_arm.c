/* arm-flags: -O1 -g -marm -mcpu=arm7tdmi -nostartfiles --specs=rdimon.specs -Wl,--section-start=.vectors=0 @SRCDIR@/su_coro/wild.c @SRCDIR@/su_coro/wild_port.S */
/* su_coro/wild.c in ARM code for ARMv4T. */
