/* arm-flags: -O2 -g -mthumb -march=armv4t --specs=rdimon.specs @SRCDIR@/su_stub/main.c @SRCDIR@/su_stub/stubs.S */
/* su_stub/main.c and stubs.S in the Thumb code of ARMv4T. */
