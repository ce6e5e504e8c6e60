/* arm-flags: -Os -g -mthumb -march=armv4t -DOWN_START_THUMB -DOWN_ENTRY_FRAME=9 -nostartfiles -Wl,-e,reset_handler --specs=rdimon.specs @SRCDIR@/su_own/start.c */
/* su_own/start.c in the Thumb code of ARMv4T, its entry keeping 9 words before it calls main. */
