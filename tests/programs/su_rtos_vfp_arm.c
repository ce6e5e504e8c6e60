/* arm-flags: -O1 -g -marm -march=armv7-a -mfpu=vfpv3-d16 -mfloat-abi=softfp -nostartfiles --specs=rdimon.specs -Wl,--section-start=.vectors=0 -DSU_RTOS_PORT_R @SRCDIR@/su_rtos/fpu.c @SRCDIR@/su_rtos/kernel.c @SRCDIR@/su_rtos/port_r.S */
/* su_rtos/fpu.c and kernel.c in ARM code for ARMv7 with the VFP, on the Cortex-R port (port_r.S). */
