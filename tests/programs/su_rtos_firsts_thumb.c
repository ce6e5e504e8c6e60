/* arm-flags: -Os -g -mthumb -march=armv7-a -nostartfiles --specs=rdimon.specs -Wl,--section-start=.vectors=0 @SRCDIR@/su_rtos/firsts.c @SRCDIR@/su_rtos/firsts.S @SRCDIR@/su_rtos/kernel.c @SRCDIR@/su_rtos/port.S */
/* su_rtos/firsts.c and kernel.c in Thumb-2 code, at -Os: a task's last call is a tail call; port.S's code is ARM code, but start_first_task_rfe, _movs and _subs. */
