/* arm-flags: -O1 -g -mthumb -mcpu=cortex-m4 -mfpu=fpv4-sp-d16 -mfloat-abi=hard --specs=rdimon.specs @SRCDIR@/mcu_newlib/io.c */
/* mcu_newlib/io.c for Cortex-M4F: hard float, single precision in the VFP. */
