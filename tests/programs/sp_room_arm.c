/* arm-flags: -O1 -g -marm -mcpu=arm7tdmi --specs=rdimon.specs @SRCDIR@/sp_room/sp_room.c */
/* sp_room/sp_room.c in ARM code of ARMv4T. */
