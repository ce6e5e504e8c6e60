/* arm-flags: -O1 -g -mthumb -march=armv7-a -nostartfiles --specs=rdimon.specs -Wl,--section-start=.vectors=0 -DMAIN_IN_SYSTEM @SRCDIR@/su_rtos/app.c @SRCDIR@/su_rtos/kernel.c @SRCDIR@/su_rtos/port.S */
/* su_rtos/app.c and kernel.c in Thumb-2 code, main in System mode after the C library's set-up in Supervisor mode; port.S's code is ARM code, but start_first_task_rfe, _movs and _subs. */
