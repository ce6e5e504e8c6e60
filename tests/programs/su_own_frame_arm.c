/* arm-flags: -O1 -g -marm -mcpu=arm7tdmi -DOWN_ENTRY_FRAME=9 -nostartfiles -Wl,-e,reset_handler --specs=rdimon.specs @SRCDIR@/su_own/start.c */
/* su_own/start.c in ARM code, its entry keeping 9 words before it calls main. */
