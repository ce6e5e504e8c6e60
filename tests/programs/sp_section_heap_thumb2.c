/* arm-flags: -O1 -g -mthumb -march=armv7-a --specs=rdimon.specs -T @SRCDIR@/stack_after_bss.ld @SRCDIR@/sp_section_heap/section_heap.c */
/* sp_section_heap/section_heap.c in Thumb-2 code. */
