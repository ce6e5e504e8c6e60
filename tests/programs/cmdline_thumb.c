/* arm-flags: -Os -g -mthumb -march=armv5te --specs=rdimon.specs @SRCDIR@/cmdline/cmdline.c */
/* cmdline/cmdline.c in the Thumb code of ARMv5TE processors. */
