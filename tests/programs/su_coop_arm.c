/* arm-flags: -O1 -g -marm -mcpu=arm7tdmi --specs=rdimon.specs @SRCDIR@/su_coop/app.c @SRCDIR@/su_coop/coop.c @SRCDIR@/su_coop/switch.S */
/* su_coop/app.c and coop.c in ARM code for ARMv4T. */
