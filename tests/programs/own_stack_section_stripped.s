@ arm-flags: -marm -mcpu=arm7tdmi -nostdlib -Wl,-e,_start -Wl,--section-start=.text=0x8000 -Wl,--section-start=.stack=0x20000 -Wl,-Tbss=0x1f000 -s @SRCDIR@/own_stack_section.s
@ own_stack_section.s without a symbol table: its start-up cannot be told
@ from newlib's, whose room its stack pointer at the .stack section's top
@ does not leave.
