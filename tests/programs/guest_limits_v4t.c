/* arm-flags: -O1 -g -mthumb -mcpu=arm7tdmi --specs=rdimon.specs @SRCDIR@/guest_limits/limits.c */
/* guest_limits/limits.c in the Thumb code of ARMv4T processors. */
