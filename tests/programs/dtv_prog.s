@ arm-flags: -g -O1 -marm -mcpu=arm7tdmi -nostdlib -ffixed-r5 -ffixed-r6 -Wl,-e,_start -Wl,-T,@SRCDIR@/dtv.ld -Wa,-I@SRCDIR@/dtv @SRCDIR@/dtv/dtv_work.c
@ A dtrace-instrumented program with a 4 MiB trace buffer.
    .set    TRACEBUF_SIZE, 0x400000
    .set    ITERATIONS, 64
    .include "dtv_body.s"
