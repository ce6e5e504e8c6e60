/* arm-flags: -mbig-endian -O1 -g -marm -mcpu=arm7tdmi -nostdlib -Wl,-e,_start -Wl,--section-start=.dbgdata=0x30000 -Wl,--section-start=.dbgconst=0x31000 */
/* The memory program built for a big-endian target. */
#include "dbg_memory.c"
