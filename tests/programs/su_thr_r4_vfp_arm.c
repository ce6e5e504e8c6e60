/* arm-flags: -O1 -g -marm -mcpu=cortex-r4f -mfpu=vfpv3-d16 -mfloat-abi=softfp -nostartfiles --specs=rdimon.specs -Wl,--section-start=.vectors=0 @SRCDIR@/su_thr/app.c @SRCDIR@/su_thr/kernel.c @SRCDIR@/su_thr/port.S */
/* su_thr/app.c and kernel.c in ARM code for the Cortex-R4F (cortexr4f -vfp): the port keeps the VFP registers of the threads that use them. */
