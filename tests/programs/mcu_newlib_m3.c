/* arm-flags: -O1 -g -mthumb -mcpu=cortex-m3 --specs=rdimon.specs @SRCDIR@/mcu_newlib/io.c */
/* mcu_newlib/io.c for Cortex-M3 (ARMv7-M), which calls the host with BKPT 0xAB. */
