/* arm-flags: -O2 -g -mthumb -march=armv7-a --specs=rdimon.specs @SRCDIR@/su_stub/main.c @SRCDIR@/su_stub/stubs.S */
/* su_stub/main.c and stubs.S in Thumb-2 code. */
