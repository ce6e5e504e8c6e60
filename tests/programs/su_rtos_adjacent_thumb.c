/* arm-flags: -O1 -g -mthumb -march=armv7-a -nostartfiles --specs=rdimon.specs -Wl,--section-start=.vectors=0 @SRCDIR@/su_rtos/adjacent.c @SRCDIR@/su_rtos/kernel.c @SRCDIR@/su_rtos/port.S */
/* su_rtos/adjacent.c and kernel.c in Thumb-2 code; port.S's code is ARM code, but start_first_task_rfe, _movs and _subs. */
