/* arm-flags: -Os -g -mthumb -march=armv5te --specs=rdimon.specs @SRCDIR@/guest_limits/limits.c */
/* guest_limits/limits.c in the Thumb code of ARMv5TE processors. */
