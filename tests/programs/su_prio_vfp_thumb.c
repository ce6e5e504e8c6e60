/* arm-flags: -O1 -g -mthumb -march=armv7-a -mfpu=vfpv3-d16 -mfloat-abi=softfp -nostartfiles --specs=rdimon.specs -Wl,--section-start=.vectors=0 @SRCDIR@/su_prio/app.c @SRCDIR@/su_prio/kernel.c @SRCDIR@/su_prio/port.S */
/* su_prio/app.c and kernel.c in Thumb-2 code for ARMv7-A with the VFP, the ARM7/ARM9 port in ARM code: two tasks with a VFP context. */
