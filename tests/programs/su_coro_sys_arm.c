/* arm-flags: -O1 -g -marm -march=armv7-a -nostartfiles --specs=rdimon.specs -Wl,--section-start=.vectors=0 @SRCDIR@/su_coro/preempt.c @SRCDIR@/su_coro/preempt_port.S */
/* su_coro/preempt.c and its port in ARM code for ARMv7-A, tasks in System mode. */
