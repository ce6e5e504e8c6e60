/* arm-flags: -O1 -g -marm -mcpu=arm7tdmi -nostartfiles --specs=rdimon.specs -Wl,--section-start=.vectors=0 @SRCDIR@/su_coro/app.c @SRCDIR@/su_coro/jump.c @SRCDIR@/su_coro/coro.c @SRCDIR@/su_coro/switch.S @SRCDIR@/su_coro/start.S */
/* su_coro/app.c, jump.c and coro.c in ARM code for ARMv4T, with the ARM switch. */
