/* arm-flags: -O1 -g -mthumb -march=armv7-a --specs=rdimon.specs @SRCDIR@/su_coop/app.c @SRCDIR@/su_coop/coop.c @SRCDIR@/su_coop/switch.S */
/* su_coop/app.c and coop.c in Thumb-2 code; switch.S's code is ARM code. */
