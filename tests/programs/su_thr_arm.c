/* arm-flags: -O1 -g -marm -mcpu=arm926ej-s -nostartfiles --specs=rdimon.specs -Wl,--section-start=.vectors=0 @SRCDIR@/su_thr/app.c @SRCDIR@/su_thr/kernel.c @SRCDIR@/su_thr/port.S */
/* su_thr/app.c and kernel.c in ARM code for ARMv5TE (arm9e). */
