/* arm-flags: -O1 -g -mthumb -march=armv7-a -nostartfiles --specs=rdimon.specs -Wl,--section-start=.vectors=0 @SRCDIR@/su_coro/app.c @SRCDIR@/su_coro/jump.c @SRCDIR@/su_coro/coro.c @SRCDIR@/su_coro/switch.S @SRCDIR@/su_coro/start.S */
/* su_coro/app.c, jump.c and coro.c in Thumb-2 code, with the Thumb-2 switch; start.S's code is ARM code. */
