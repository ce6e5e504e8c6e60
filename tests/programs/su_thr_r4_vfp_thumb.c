/* arm-flags: -O1 -g -mthumb -mcpu=cortex-r4f -mfpu=vfpv3-d16 -mfloat-abi=hard -nostartfiles --specs=rdimon.specs -Wl,--section-start=.vectors=0 @SRCDIR@/su_thr/app.c @SRCDIR@/su_thr/kernel.c @SRCDIR@/su_thr/port.S */
/* su_thr/app.c and kernel.c in Thumb-2 code for the Cortex-R4F (cortexr4f -vfp), doubles in VFP registers: the port keeps the VFP registers of the threads that use them. */
