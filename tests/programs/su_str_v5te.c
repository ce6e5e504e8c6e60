/* arm-flags: -Os -g -mthumb -march=armv5te --specs=rdimon.specs @SRCDIR@/su_gnu/strings.c */
/* su_gnu/strings.c in the Thumb code of ARMv5TE (ARM9-class parts). */
