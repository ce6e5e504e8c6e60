@ arm-flags: -g -O1 -marm -mcpu=arm7tdmi -nostdlib -ffixed-r5 -ffixed-r6 -Wl,-e,_start -Wl,-T,@SRCDIR@/dtv.ld -Wa,-I@SRCDIR@/dtv @SRCDIR@/dtv/dtv_work.c
@ The dtrace fixture with an odd-sized trace buffer of 2051 bytes: its
@ rtrace half takes a few records only.
    .set    TRACEBUF_SIZE, 2051
    .set    ITERATIONS, 16
    .include "dtv_body.s"
