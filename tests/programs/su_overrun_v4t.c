/* arm-flags: -O1 -g -mthumb -march=armv4t --specs=rdimon.specs @SRCDIR@/su_gnu/overrun.c */
/* su_gnu/overrun.c in the Thumb code of ARMv4T (ARM7TDMI-class parts). */
