/* arm-flags: -O2 -g -marm -mcpu=cortex-a15 -mfpu=vfpv4 -mfloat-abi=hard --specs=rdimon.specs @SRCDIR@/vfp_fused/fused.c */
/* vfp_fused/fused.c for Cortex-A15 with VFPv4: the reference that qemu-arm
 * runs for the Cortex-M4F build. */
