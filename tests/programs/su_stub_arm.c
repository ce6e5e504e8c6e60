/* arm-flags: -O2 -g -marm -mcpu=arm7tdmi --specs=rdimon.specs @SRCDIR@/su_stub/main.c @SRCDIR@/su_stub/stubs.S */
/* su_stub/main.c and stubs.S in ARM code. */
