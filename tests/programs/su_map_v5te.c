/* arm-flags: -Os -g -mthumb -march=armv5te --specs=rdimon.specs -Wl,-Ttext-segment=0x60 -Wl,-z,max-page-size=0x20 @SRCDIR@/su_map/tasks.c */
/* su_map/tasks.c in the Thumb code of ARMv5TE at -Os with newlib's start-up: a "$d" of libgcc's
   .debug_frame falls inside main's task creation. */
