/* arm-flags: -O2 -g -mthumb -march=armv4t --specs=rdimon.specs @SRCDIR@/su_sm/machine.c */
/* su_sm/machine.c in the Thumb code of ARMv4T at -O2. */
