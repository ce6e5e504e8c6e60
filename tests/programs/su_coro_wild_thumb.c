/* arm-flags: -O1 -g -mthumb -march=armv7-a -nostartfiles --specs=rdimon.specs -Wl,--section-start=.vectors=0 @SRCDIR@/su_coro/wild.c @SRCDIR@/su_coro/wild_port.S */
/* su_coro/wild.c in Thumb-2 code; wild_port.S's code is ARM code. */
