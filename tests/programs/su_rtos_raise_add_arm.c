/* arm-flags: -O1 -g -marm -mcpu=arm7tdmi -nostdlib -Wl,-e,_start -DRAISE_ADD @SRCDIR@/su_rtos/shexit_main.c @SRCDIR@/su_rtos/shexit_start.S */
/* su_rtos/shexit_start.S and shexit_main.c: the start-up raises its stack pointer by "add sp, sp, #64" and branches into main. */
