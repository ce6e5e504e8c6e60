/* The entry of the bench's runs with a timer pending behind a mask: masks
   the IRQ before anything else runs, then goes on to the C library's
   start-up, so that the timer's interrupt stays pending, never taken, for
   the whole run. Built into the program in ARM or Thumb code as it is. */
    .syntax unified
    .text
    .global bench_masked_start
    .type bench_masked_start, %function
#ifdef __thumb__
    .thumb_func
#endif
bench_masked_start:
    cpsid i
    b _start
