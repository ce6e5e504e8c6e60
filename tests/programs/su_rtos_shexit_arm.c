/* arm-flags: -O1 -g -marm -mcpu=arm7tdmi -nostdlib -Wl,-e,_start @SRCDIR@/su_rtos/shexit_main.c @SRCDIR@/su_rtos/shexit_start.S */
/* su_rtos/shexit_start.S and shexit_main.c: main's return lands on _sh_exit. */
