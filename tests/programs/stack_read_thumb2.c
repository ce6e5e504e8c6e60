/* arm-flags: -g -mthumb -march=armv7-a -nostdlib -Wl,-e,_start -Wl,--section-start=.text=0x8000 -Wl,--section-start=.stack=0x20000 -Wl,--section-start=.other_stack=0x30000 @SRCDIR@/stack_read/stack_read.S */
/* stack_read/stack_read.S in Thumb-2 code. */
