/* arm-flags: -O2 -g -mthumb -march=armv4t --specs=rdimon.specs @SRCDIR@/su_gnu/walk.c */
/* su_gnu/walk.c in the Thumb code of ARMv4T at -O2, which calls through
   a pointer by a BL to a "bx r3" inside the caller. */
