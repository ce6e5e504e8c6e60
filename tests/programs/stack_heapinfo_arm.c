/* arm-flags: -g -marm -mcpu=arm7tdmi -nostdlib -Wl,-e,_start -T @SRCDIR@/stack_after_bss.ld @SRCDIR@/stack_heapinfo/heapinfo_read.S */
/* stack_heapinfo/heapinfo_read.S in ARM code of ARMv4T. */
