/* arm-flags: -O1 -g -marm -mcpu=cortex-r4f -mfpu=vfpv3-d16 -mfloat-abi=softfp -DPRIO_PORT_RFE -nostartfiles --specs=rdimon.specs -Wl,--section-start=.vectors=0 @SRCDIR@/su_prio/app.c @SRCDIR@/su_prio/kernel.c @SRCDIR@/su_prio/port.S */
/* su_prio/app.c and kernel.c in ARM code for the Cortex-R4F (ARMv7-R) with the VFP, on the SRS/RFE port: two tasks with a VFP context. */
