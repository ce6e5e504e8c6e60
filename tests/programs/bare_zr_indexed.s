@ arm-flags: -g -marm -mcpu=arm7tdmi -nostdlib -Wl,-e,_start -Wl,--section-start=.vectors=0 -Wa,--defsym,ZR_TRACE_INDEX=1 -Wa,-I@SRCDIR@
@ The zr microkernel of bare_zr_kernel.s with its own task-trace index.
    .include "bare_zr_kernel.s"
