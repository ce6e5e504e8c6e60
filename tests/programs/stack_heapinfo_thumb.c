/* arm-flags: -g -mthumb -mcpu=arm7tdmi -nostdlib -Wl,-e,_start -T @SRCDIR@/stack_after_bss.ld @SRCDIR@/stack_heapinfo/heapinfo_read.S */
/* stack_heapinfo/heapinfo_read.S in Thumb code of ARMv4T. */
