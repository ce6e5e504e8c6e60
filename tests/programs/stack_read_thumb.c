/* arm-flags: -g -mthumb -mcpu=arm7tdmi -nostdlib -Wl,-e,_start -Wl,--section-start=.text=0x8000 -Wl,--section-start=.stack=0x20000 -Wl,--section-start=.other_stack=0x30000 @SRCDIR@/stack_read/stack_read.S */
/* stack_read/stack_read.S in Thumb code of ARMv4T. */
