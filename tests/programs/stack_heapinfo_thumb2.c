/* arm-flags: -g -mthumb -march=armv7-a -nostdlib -Wl,-e,_start -T @SRCDIR@/stack_after_bss.ld @SRCDIR@/stack_heapinfo/heapinfo_read.S */
/* stack_heapinfo/heapinfo_read.S in Thumb-2 code. */
