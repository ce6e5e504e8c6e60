@ arm-flags: -g -O1 -marm -mcpu=arm7tdmi -nostdlib -ffixed-r5 -ffixed-r6 -Wl,-e,_start -Wl,-T,@SRCDIR@/dtv.ld -Wa,-I@SRCDIR@/dtv @SRCDIR@/dtv/dtv_work.c
@ The dtrace fixture with a trace buffer of 36 bytes, too small for any
@ register snapshot.
    .set    TRACEBUF_SIZE, 36
    .set    ITERATIONS, 2
    .include "dtv_body.s"
