/* arm-flags: -O1 -g -mthumb -mcpu=arm7tdmi --specs=rdimon.specs @SRCDIR@/sp_room/sp_room.c */
/* sp_room/sp_room.c in the Thumb code of ARMv4T. */
