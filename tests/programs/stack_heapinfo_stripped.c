/* arm-flags: -marm -mcpu=arm7tdmi -nostdlib -Wl,-e,_start -s -T @SRCDIR@/stack_after_bss.ld @SRCDIR@/stack_heapinfo/heapinfo_read.S */
/* stack_heapinfo/heapinfo_read.S in ARM code of ARMv4T, without a symbol
 * table: its start-up cannot be told from newlib's. */
