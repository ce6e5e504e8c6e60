/* arm-flags: -Os -g -mthumb -march=armv7-a -DOWN_START_THUMB -nostartfiles -Wl,-e,Reset_Handler --specs=rdimon.specs -Wl,-Ttext-segment=0x60 -Wl,-z,max-page-size=0x20 @SRCDIR@/su_map/tasks.c */
/* su_map/tasks.c in Thumb-2 code at -Os with a Thumb-2 Reset_Handler of its own: a "$d" of libgcc's
   .debug_frame falls inside main's task creation. */
