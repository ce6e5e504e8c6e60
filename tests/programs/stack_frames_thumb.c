/* arm-flags: -Os -g -mthumb -march=armv5te --specs=rdimon.specs @SRCDIR@/stack_frames/frames.c */
/* stack_frames/frames.c in the Thumb code of ARMv5TE processors. */
