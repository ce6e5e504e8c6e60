/* arm-flags: -O1 -g -mthumb -march=armv4t -DOWN_START -nostartfiles --specs=rdimon.specs -Wl,-Ttext-segment=0x20 -Wl,-z,max-page-size=0x20 @SRCDIR@/su_map/tasks.c */
/* su_map/tasks.c in the Thumb code of ARMv4T at -O1 with an ARM start-up of its own: a "$d" of libgcc's
   .debug_frame falls inside task_create, between its division and its calls. */
