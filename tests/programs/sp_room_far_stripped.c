/* arm-flags: -O1 -marm -mcpu=arm7tdmi --specs=rdimon.specs -s -Wl,--section-start=.far_data=0xb0000000 @SRCDIR@/sp_room/sp_room.c @SRCDIR@/sp_room_far.c */
/* sp_room_far.c without a symbol table. */
