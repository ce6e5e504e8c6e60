/* arm-flags: -O1 -g -mthumb -mcpu=cortex-a9 -mfpu=vfpv3-d16 -mfloat-abi=hard --specs=rdimon.specs @SRCDIR@/mcu_newlib/io.c */
/* mcu_newlib/io.c for Cortex-A9 with hard float: the reference that
 * qemu-arm runs for the microcontroller builds. */
