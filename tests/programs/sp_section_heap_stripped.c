/* arm-flags: -O1 -marm -mcpu=arm7tdmi --specs=rdimon.specs -s -T @SRCDIR@/stack_after_bss.ld @SRCDIR@/sp_section_heap/section_heap.c */
/* sp_section_heap/section_heap.c in ARM code of ARMv4T, without a symbol
 * table: its start-up cannot be seen before the run. */
