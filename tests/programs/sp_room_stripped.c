/* arm-flags: -O1 -marm -mcpu=arm7tdmi --specs=rdimon.specs -s @SRCDIR@/sp_room/sp_room.c */
/* sp_room/sp_room.c in ARM code of ARMv4T, without a symbol table. */
