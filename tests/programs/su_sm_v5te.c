/* arm-flags: -Os -g -mthumb -march=armv5te --specs=rdimon.specs @SRCDIR@/su_sm/machine.c */
/* su_sm/machine.c in the Thumb code of ARMv5TE (ARM9-class parts). */
