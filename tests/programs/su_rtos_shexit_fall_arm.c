/* arm-flags: -O1 -g -marm -mcpu=arm7tdmi -nostdlib -Wl,-e,_start -DFALL_INTO_TYPED @SRCDIR@/su_rtos/shexit_main.c @SRCDIR@/su_rtos/shexit_start.S */
/* su_rtos/shexit_start.S and shexit_main.c: the start-up runs on into the function _sh_exit two instructions past main's return. */
