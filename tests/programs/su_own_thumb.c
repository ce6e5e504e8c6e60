/* arm-flags: -O2 -g -mthumb -march=armv7-a -DOWN_START_THUMB -nostartfiles --specs=rdimon.specs @SRCDIR@/su_own/start.c */
/* su_own/start.c in Thumb-2 code, _start too. */
