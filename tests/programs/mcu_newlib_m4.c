/* arm-flags: -O1 -g -mthumb -mcpu=cortex-m4 --specs=rdimon.specs @SRCDIR@/mcu_newlib/io.c */
/* mcu_newlib/io.c for Cortex-M4 (ARMv7E-M) without its floating-point unit. */
