/* arm-flags: -Os -g -mthumb -march=armv4t -DOWN_START_THUMB -nostartfiles --specs=rdimon.specs @SRCDIR@/su_own/start.c */
/* su_own/start.c in the Thumb code of ARMv4T, _start too. */
