/* arm-flags: -O2 -g -marm -march=armv7-a --specs=rdimon.specs @SRCDIR@/stack_frames/frames.c */
/* stack_frames/frames.c in ARM code. */
