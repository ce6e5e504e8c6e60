/* arm-flags: -O1 -g -mthumb -mcpu=arm7tdmi -mthumb-interwork -nostartfiles --specs=rdimon.specs -Wl,--section-start=.vectors=0 @SRCDIR@/su_coro/app.c @SRCDIR@/su_coro/jump.c @SRCDIR@/su_coro/coro.c @SRCDIR@/su_coro/switch.S @SRCDIR@/su_coro/start.S */
/* su_coro/app.c, jump.c and coro.c in the Thumb code of ARMv4T, with the switch in that code; start.S's code is ARM code. */
