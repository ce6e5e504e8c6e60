/* arm-flags: -O1 -g -marm -mcpu=arm7tdmi --specs=rdimon.specs -T @SRCDIR@/stack_after_bss.ld @SRCDIR@/sp_section_heap/section_heap.c */
/* sp_section_heap/section_heap.c in ARM code of ARMv4T. */
