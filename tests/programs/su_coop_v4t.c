/* arm-flags: -O1 -g -mthumb -mcpu=arm7tdmi -mthumb-interwork --specs=rdimon.specs @SRCDIR@/su_coop/app.c @SRCDIR@/su_coop/coop.c @SRCDIR@/su_coop/switch.S */
/* su_coop/app.c and coop.c in the Thumb code of ARMv4T; switch.S's code is ARM code. */
