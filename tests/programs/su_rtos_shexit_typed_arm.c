/* arm-flags: -O1 -g -marm -mcpu=arm7tdmi -nostdlib -Wl,-e,_start -DFALL_THROUGH -DTYPED_EXIT @SRCDIR@/su_rtos/shexit_main.c @SRCDIR@/su_rtos/shexit_start.S */
/* su_rtos/shexit_start.S and shexit_main.c: main returns to a nop, which falls through into the function _sh_exit. */
