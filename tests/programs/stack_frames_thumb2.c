/* arm-flags: -O2 -g -mthumb -march=armv7-a --specs=rdimon.specs @SRCDIR@/stack_frames/frames.c */
/* stack_frames/frames.c in Thumb-2 code. */
