/* arm-flags: -O1 -g -marm -mcpu=arm7tdmi --specs=rdimon.specs -Wl,--section-start=.far_data=0xb0000000 @SRCDIR@/sp_room/sp_room.c */
/* sp_room/sp_room.c in ARM code of ARMv4T with one more section of data,
 * at 0xb0000000: above every stack pointer it runs with, where neither its
 * stack nor its heap grows. */
unsigned far_data[4] __attribute__((section(".far_data"), used)) = {1, 2, 3, 4};
