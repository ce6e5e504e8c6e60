/* arm-flags: -O2 -g -mthumb -mcpu=cortex-m4 -mfpu=fpv4-sp-d16 -mfloat-abi=hard --specs=rdimon.specs @SRCDIR@/vfp_fused/fused.c */
/* vfp_fused/fused.c for Cortex-M4F: FPv4-SP's fused multiply-accumulates. */
